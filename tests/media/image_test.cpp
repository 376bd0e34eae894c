#include "fakeStream.h"
#include "media/AudioFrame.h"
#include "media/Image.h"
#include "support/ExpectCode.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace Quadrel;
using Grey = GrayScaleImage<uchar>;
using Rgb = RgbImage<uchar>;

namespace {

// A colour image whose every sample is distinct enough to show misplaced copies.
std::unique_ptr<Rgb> patterned(Quadrel::ulong width, Quadrel::ulong height) {
    auto image = std::make_unique<Rgb>(width, height);
    for (Quadrel::ulong r = 0; r < height; ++r) {
        for (Quadrel::ulong c = 0; c < width; ++c) {
            // In a 5 by 4 image this component runs from 1 to 1 + 3 * 16 + 4 = 53 with no value
            // twice, as long as a row has at most 16 pixels. No component is 0 at these sizes, so
            // a copied sample differs from the zeros of a new image.
            image->setSample(r, c, 0, static_cast<uchar>(1 + r * 16 + c));
            image->setSample(r, c, 1, static_cast<uchar>(100 + r));
            image->setSample(r, c, 2, static_cast<uchar>(200 + c));
        }
    }
    return image;
}

// Tells whether a failed operation left its target untouched, relying on new images and audio
// frames starting out as zeros. The object is tried first as an 8-bit image, then as an 8-bit
// audio frame.
bool allZero(const MediaObject& object) {
    const auto* image = dynamic_cast<const Image<uchar>*>(&object);
    if (image == nullptr) {
        const auto* audio = dynamic_cast<const AudioFrame<uchar>*>(&object);
        if (audio == nullptr) {
            // Objects of other kinds, such as the fake stream or a 16-bit image, have no 8-bit
            // samples to look at and count as zero.
            return true;
        }
        for (Quadrel::ulong i = 0; i < audio->samples().length(); ++i) {
            if (audio->samples()[i] != 0) {
                return false;
            }
        }
        return true;
    }
    const auto& pixels = image->pixels();
    for (std::size_t i = 0; i < pixels.elementCount(); ++i) {
        if (pixels.data()[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(ToGrayScale, WeightsRedGreenBlueAndTruncates) {
    struct Case {
        uchar r, g, b, grey;
    };
    // The weights are 11, 16 and 5 out of 32, and the shift drops the fraction. Pure red gives 11
    // * 255 = 2805, and 2805 >> 5 is 87, where rounding would give 88. Red 3 gives 33 >> 5 = 1,
    // while red 2 gives 22 >> 5 = 0, which shows both sides of the first step.
    const Case
        cases[] =
            {
                {255, 255, 255, 255}, {255, 0, 0, 87}, {0, 255, 0, 127}, {0, 0, 255, 39},
                {1, 1, 1, 1},         {0, 0, 0, 0},    {3, 0, 0, 1},     {2, 0, 0, 0},
                {10, 20, 30, 18}, // (110 + 320 + 150) >> 5 = 580 >> 5
            };
    const auto n = static_cast<Quadrel::ulong>(std::size(cases));
    Rgb colour(n, 2); // two rows: the walk covers the whole store, not just one row
    for (Quadrel::ulong i = 0; i < n; ++i) {
        for (Quadrel::ulong row = 0; row < 2; ++row) {
            colour.setSample(row, i, 0, cases[i].r);
            colour.setSample(row, i, 1, cases[i].g);
            colour.setSample(row, i, 2, cases[i].b);
        }
    }
    const auto grey = colour.toGrayScale();
    ASSERT_EQ(grey->width(), n);
    ASSERT_EQ(grey->height(), 2u);
    EXPECT_TRUE(grey->writable());
    EXPECT_EQ(grey->colorMap(), nullptr);
    for (Quadrel::ulong i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(grey->sample(0, i), cases[i].grey);
        EXPECT_EQ(grey->sample(1, i), cases[i].grey);
    }
}

TEST(ToGrayScale, IntoAnExistingImageChecksBeforeWriting) {
    const auto colour = patterned(5, 4);
    Grey target(5, 4);
    colour->toGrayScale(target);
    EXPECT_EQ(target.sample(3, 4), colour->toGrayScale()->sample(3, 4));

    // One column short of the source: the size must be refused before any row is converted, or the
    // target would be left half filled.
    Grey narrow(4, 4);
    EXPECT_CODE(colour->toGrayScale(narrow), invalidDestinationViewport);
    EXPECT_TRUE(allZero(narrow));

    // 5 * 4 bytes for a grey image of the right size, so the read-only state is the only reason to
    // refuse. The value 9 would show any write.
    std::vector<uchar> store(20, 9);
    Grey readOnly(5, 4, store.data(), borrowedStore);
    EXPECT_CODE(colour->toGrayScale(readOnly), readOnlyFrame);
    EXPECT_EQ(store, std::vector<uchar>(20, 9));
}

TEST(ToRgb, CopiesGreyOrLooksUpTheColourMap) {
    Grey grey(3, 2);
    grey.setSample(0, 0, 0, 0);
    grey.setSample(0, 1, 0, 7);
    grey.setSample(1, 2, 0, 255);
    const auto plain = grey.toRgb();
    for (Quadrel::ulong c = 0; c < 3; ++c) {
        EXPECT_EQ(plain->sample(0, 1, c), 7);
        EXPECT_EQ(plain->sample(1, 2, c), 255);
    }

    ColorMap map(256, 1);
    for (Quadrel::ulong i = 0; i < 256; ++i) {
        // A reversed ramp makes the lookup visible: grey 0 becomes 255, 7 becomes 248 and 255
        // becomes 0. Without the map the samples would come out unchanged, as in the first half of
        // the test.
        map.entry(i)[0] = static_cast<uchar>(255 - i);
        map.entry(i)[1] = 1; // only the first byte is the grey value
    }
    grey.setColorMap(&map);
    const auto mapped = grey.toRgb();
    for (Quadrel::ulong c = 0; c < 3; ++c) {
        EXPECT_EQ(mapped->sample(0, 0, c), 255);
        EXPECT_EQ(mapped->sample(0, 1, c), 248);
        EXPECT_EQ(mapped->sample(1, 2, c), 0);
    }
}

TEST(ToRgb, IndexPastTheMapIsRefusedBeforeWriting) {
    GrayScaleImage<ushort> grey(2, 1);
    // With 16-bit samples a grey value can exceed a map of 256 entries. The first pixel stays at
    // index 0, which is valid, and only the second one is past the end, so the whole image must be
    // checked before the first pixel is written.
    grey.setSample(0, 1, 0, 300);
    ColorMap map(256, 1);
    grey.setColorMap(&map);
    RgbImage<ushort> target(2, 1);
    EXPECT_CODE(grey.toRgb(target), invalidIndex);
    EXPECT_EQ(target.sample(0, 0, 0), 0);
}

// One destination or source per row; each row fails at exactly one step while every later step
// would fail too, so the row shows which test comes first.
struct CopyCase {
    const char* name;
    // Factories instead of finished objects: the table can hold different classes, and each object
    // is made only when its row runs.
    std::function<std::unique_ptr<MediaObject>()> destination;
    std::function<std::unique_ptr<Viewport>()> region;
    exceptionCode expected;
};

std::unique_ptr<Viewport> rect(Quadrel::ulong top, Quadrel::ulong left, Quadrel::ulong w,
                               Quadrel::ulong h) {
    return std::make_unique<ImageViewport>(top, left, w, h);
}
// A region in frames of a stream, which no image operation accepts. The tables pass it as the
// region wherever an earlier check is meant to fail, so that a wrong order shows up as a viewport
// code.
std::unique_ptr<Viewport> frames() {
    return std::make_unique<FrameSViewport>(0, 1);
}

TEST(CopyTo, ChecksInOrderAndWritesNothingOnFailure) {
    // 2 * 2 pixels of 3 samples. The store is declared outside the table because the read-only
    // image only borrows it, and it is compared once more after the last row.
    std::vector<uchar> readOnlyStore(2 * 2 * 3, 0);
    const CopyCase cases[] = {
        {"stream destination", [] { return std::make_unique<FakeStream>(); }, frames,
         mediaObjectTypeMismatch},
        {"audio destination", [] { return std::make_unique<PcmAudioFrame<uchar>>(4, 1, 8); },
         frames, mediaFrameTypeMismatch},
        {"16-bit destination", [] { return std::make_unique<RgbImage<ushort>>(2, 2); }, frames,
         mediaFrameTypeMismatch},
        {"read-only destination",
         [&] { return std::make_unique<Rgb>(2, 2, readOnlyStore.data(), borrowedStore); }, frames,
         readOnlyFrame},
        {"grey destination", [] { return std::make_unique<Grey>(2, 2); }, frames,
         imageTypeMismatch},
        {"stream region", [] { return std::make_unique<Rgb>(2, 2); }, frames,
         invalidSourceViewport},
        {"right past the width", [] { return std::make_unique<Rgb>(2, 2); },
         [] { return rect(0, 3, 2, 2); }, invalidSourceViewport},
        {"bottom past the height", [] { return std::make_unique<Rgb>(2, 2); },
         [] { return rect(2, 0, 2, 2); }, invalidSourceViewport},
        {"destination one pixel too narrow", [] { return std::make_unique<Rgb>(1, 2); },
         [] { return rect(0, 0, 2, 2); }, invalidSourceViewport},
        {"destination one row too short", [] { return std::make_unique<Rgb>(2, 1); },
         [] { return rect(0, 0, 2, 2); }, invalidSourceViewport},
    };
    const auto source = patterned(4, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto destination = c.destination();
        // The order shown by the table is: stream, kind of frame and sample type, read-only state,
        // kind of image, and last the region with its fit into source and destination. The source
        // is 4 by 3, so a region at column 3 with width 2 ends at column 4, one past the last.
        EXPECT_CODE(source->copyTo(*c.region(), *destination), c.expected);
        EXPECT_TRUE(allZero(*destination));
    }
    EXPECT_EQ(readOnlyStore, std::vector<uchar>(12, 0));
}

TEST(CopyTo, CopiesTheRegionPixelByPixel) {
    const auto source = patterned(5, 4);
    Rgb one(1, 1);
    source->copyTo(ImageViewport(0, 0, 1, 1), one);
    for (Quadrel::ulong c = 0; c < 3; ++c) {
        EXPECT_EQ(one.sample(0, 0, c), source->sample(0, 0, c));
    }
    Rgb part(3, 2);
    // Top 2, left 2, width 3, height 2 covers rows 2 to 3 and columns 2 to 4 of the 5 by 4 source,
    // so an inclusive bound taken one too small loses the edge.
    source->copyTo(ImageViewport(2, 2, 3, 2), part); // reaches the last row and column
    for (Quadrel::ulong r = 0; r < 2; ++r) {
        for (Quadrel::ulong col = 0; col < 3; ++col) {
            for (Quadrel::ulong s = 0; s < 3; ++s) {
                EXPECT_EQ(part.sample(r, col, s), source->sample(r + 2, col + 2, s));
            }
        }
    }
}

TEST(Extract, MakesANewImageOfTheRegion) {
    const auto source = patterned(5, 4);
    const auto one = source->extract(ImageViewport(0, 0, 1, 1));
    const auto* image = dynamic_cast<const Rgb*>(one.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 1u);
    EXPECT_EQ(image->sample(0, 0, 2), source->sample(0, 0, 2));

    // Top 1, left 3, width 2, height 3: the last pixel of the new image, row 2 and column 1, comes
    // from row 3 and column 4 of the source.
    const auto tail = source->extract(ImageViewport(1, 3, 2, 3));
    const auto* tailImage = dynamic_cast<const Rgb*>(tail.get());
    ASSERT_NE(tailImage, nullptr);
    EXPECT_EQ(tailImage->sample(2, 1, 0), source->sample(3, 4, 0));

    EXPECT_CODE(source->extract(ImageViewport(0, 0, 6, 1)), invalidSourceViewport);
    // Row 4 is the first one below a source of 4 rows, so even a single pixel there is outside.
    EXPECT_CODE(source->extract(ImageViewport(4, 0, 1, 1)), invalidSourceViewport);
    EXPECT_CODE(source->extract(FrameSViewport(0, 1)), invalidSourceViewport);

    ColorMap map(256);
    Grey grey(2, 2, &map);
    const auto greyPart = grey.extract(ImageViewport(1, 1, 1, 1));
    // The part refers to the very same map and not to a copy, so the map has to outlive both
    // images.
    EXPECT_EQ(dynamic_cast<const Grey&>(*greyPart).colorMap(), &map);
}

// As in CopyCase, each row names the first check that must fail. There are two regions here, and
// the one in the target is tested before the one in the source.
struct PasteCase {
    const char* name;
    std::function<std::unique_ptr<Image<uchar>>()> target;
    std::function<std::unique_ptr<MediaObject>()> source;
    std::function<std::unique_ptr<Viewport>()> to;
    std::function<std::unique_ptr<Viewport>()> from;
    exceptionCode expected;
};

TEST(Paste, ChecksInOrderAndWritesNothingOnFailure) {
    std::vector<uchar> readOnlyStore(4 * 3 * 3, 0);
    auto target = [] { return std::make_unique<Rgb>(4, 3); };
    auto colour = [] { return patterned(3, 3); };
    // The read-only row also has a grey source, which would be a type mismatch by itself; getting
    // readOnlyFrame proves that the target's state is tested first. In the last row both regions
    // fit their images, 2 by 2 and 2 by 3, so only their different sizes are left to refuse.
    const PasteCase cases[] = {
        {"stream source", target, [] { return std::make_unique<FakeStream>(); }, frames, frames,
         mediaObjectTypeMismatch},
        {"audio source", target, [] { return std::make_unique<PcmAudioFrame<uchar>>(4, 1, 8); },
         frames, frames, mediaFrameTypeMismatch},
        {"16-bit source", target, [] { return std::make_unique<RgbImage<ushort>>(2, 2); }, frames,
         frames, mediaFrameTypeMismatch},
        {"read-only target",
         [&] { return std::make_unique<Rgb>(4, 3, readOnlyStore.data(), borrowedStore); },
         [] { return std::make_unique<Grey>(2, 2); }, frames, frames, readOnlyFrame},
        {"grey source", target, [] { return std::make_unique<Grey>(2, 2); }, frames, frames,
         imageTypeMismatch},
        {"stream destination region", target, colour, frames, frames, invalidDestinationViewport},
        {"destination past the width", target, colour, [] { return rect(0, 3, 2, 1); }, frames,
         invalidDestinationViewport},
        {"destination past the height", target, colour, [] { return rect(2, 0, 1, 2); }, frames,
         invalidDestinationViewport},
        {"stream source region", target, colour, [] { return rect(0, 0, 2, 2); }, frames,
         invalidSourceViewport},
        {"source past its width", target, colour, [] { return rect(0, 0, 2, 2); },
         [] { return rect(0, 2, 2, 2); }, invalidSourceViewport},
        {"regions of different size", target, colour, [] { return rect(0, 0, 2, 2); },
         [] { return rect(0, 0, 2, 3); }, viewportTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto into = c.target();
        auto from = c.source();
        EXPECT_CODE(into->paste(*c.to(), *c.from(), *from), c.expected);
        EXPECT_TRUE(allZero(*into));
    }
}

TEST(Paste, CopiesToTheSameRelativePlace) {
    const auto source = patterned(4, 3);
    Rgb whole(4, 3);
    whole.paste(ImageViewport(0, 0, 4, 3), ImageViewport(0, 0, 4, 3), *source);
    EXPECT_EQ(whole.sample(2, 3, 0), source->sample(2, 3, 0)); // last row and column
    EXPECT_EQ(whole.sample(2, 3, 2), source->sample(2, 3, 2));

    Rgb target(4, 3);
    // A single pixel goes to the last row and column. The first pixel must stay 0, which shows
    // that the target's offset is used and not the source's.
    target.paste(ImageViewport(2, 3, 1, 1), ImageViewport(0, 0, 1, 1), *source);
    EXPECT_EQ(target.sample(2, 3, 0), source->sample(0, 0, 0));
    EXPECT_EQ(target.sample(0, 0, 0), 0);
}

TEST(Paste, OverlappingRegionsOfOneImageCopyTheOriginalPixels) {
    auto image = patterned(4, 4);
    const auto original = patterned(4, 4);
    // Source and target share four pixels. Copied forward in place, pixel (1, 1) would first take
    // the value 1 from (0, 0), and (2, 2) would then receive that 1 instead of the original 18.
    // The result must look as if the source had been read completely before the first write.
    image->paste(ImageViewport(1, 1, 3, 3), ImageViewport(0, 0, 3, 3), *image);
    for (Quadrel::ulong r = 0; r < 3; ++r) {
        for (Quadrel::ulong c = 0; c < 3; ++c) {
            EXPECT_EQ(image->sample(r + 1, c + 1, 0), original->sample(r, c, 0));
        }
    }
}

TEST(ReadOnlyImage, RefusesEveryWriteAndLeavesItsStore) {
    std::vector<uchar> store(3 * 2 * 3);
    for (std::size_t i = 0; i < store.size(); ++i) {
        store[i] = static_cast<uchar>(i);
    }
    const std::vector<uchar> before = store;
    {
        // The frame lives in its own block so that it is destroyed before the store is compared: a
        // borrowed store must neither be changed nor freed by the frame.
        Rgb view(3, 2, store.data(), borrowedStore);
        EXPECT_FALSE(view.writable());
        // Samples lie row by row with three per pixel, so this one is at (1 * 3 + 2) * 3 + 2 = 17,
        // and each byte holds its own index.
        EXPECT_EQ(view.sample(1, 2, 2), 17);
        EXPECT_CODE(view.setSample(0, 0, 0, 1), readOnlyFrame);
        EXPECT_CODE(view.setSample(5, 0, 0, 1), invalidIndex); // index checks come first
        EXPECT_CODE(view.writableRow(0), readOnlyFrame);
        EXPECT_CODE(view.writablePixels(), readOnlyFrame);
        const auto colour = patterned(3, 2);
        EXPECT_CODE(view.paste(ImageViewport(0, 0, 1, 1), ImageViewport(0, 0, 1, 1), *colour),
                    readOnlyFrame);
        EXPECT_CODE(colour->copyTo(ImageViewport(0, 0, 3, 2), view), readOnlyFrame);
        // Reading is allowed: a read-only frame is a valid source.
        const auto copy = view.extract(ImageViewport(0, 0, 3, 2));
        // Read-only belongs to the borrowing frame and not to the pixels: the extracted image has
        // its own store and can be written.
        EXPECT_TRUE(dynamic_cast<const Rgb&>(*copy).writable());
    }
    EXPECT_EQ(store, before); // and the borrowed store outlives the frame untouched

    CubicMatrix<uchar> shared(2, 2, 1);
    shared.at(1, 1, 0) = 42;
    {
        Grey overMatrix(shared, borrowedStore);
        EXPECT_FALSE(overMatrix.writable());
        EXPECT_EQ(overMatrix.sample(1, 1), 42);
    }
    EXPECT_EQ(shared.at(1, 1, 0), 42);
    // The matrix has one component per pixel and a colour image needs three, so it is refused
    // whatever the ownership.
    EXPECT_CODE(Rgb(shared, borrowedStore), imageTypeMismatch);
}

TEST(Images, ConstructionAndAccessChecks) {
    EXPECT_CODE(Grey(0, 5), nullValue);
    EXPECT_CODE(Rgb(5, 0), nullValue);
    EXPECT_CODE(Rgb(2, 2, std::unique_ptr<uchar[]>()), nullPointer);
    Grey grey(3, 2);
    EXPECT_CODE(grey.sample(2, 0), invalidIndex);
    EXPECT_CODE(grey.sample(0, 3), invalidIndex);
    EXPECT_CODE(grey.sample(0, 0, 1), invalidIndex);
    EXPECT_TRUE(grey.isGrayScale());
    EXPECT_FALSE(grey.isAudio());
    EXPECT_FALSE(grey.isStream());
    // The element type follows the sample type and not the image class: grey and colour agree for
    // uchar, while two colour images of different sample types do not.
    EXPECT_EQ(grey.elementType(), Rgb(1, 1).elementType());
    EXPECT_NE(grey.elementType(), RgbImage<ushort>(1, 1).elementType());

    auto data = std::make_unique<uchar[]>(6 * 3);
    data[17] = 5;
    Rgb adopted(3, 2, std::move(data));
    EXPECT_TRUE(adopted.writable());
    EXPECT_EQ(adopted.sample(1, 2, 2), 5);
}

TEST(NewMediaObject, ZeroDimensionRaises27OnEveryImageClass) {
    ColorMap map(256);
    const Grey grey(2, 2, &map);
    const Rgb colour(2, 2);
    // The casts give both pointers one type, without which the braced list could not be deduced. A
    // zero size raises invalidDimensions here, whereas the constructors raise nullValue for it.
    for (const Image<uchar>* image :
         {static_cast<const Image<uchar>*>(&grey), static_cast<const Image<uchar>*>(&colour)}) {
        EXPECT_CODE(image->newMediaObject(0, 5), invalidDimensions);
        EXPECT_CODE(image->newMediaObject(5, 0), invalidDimensions);
    }
    const auto newGrey = grey.newMediaObject(7, 3);
    const auto& g = dynamic_cast<const Grey&>(*newGrey);
    EXPECT_EQ(g.width(), 7u);
    EXPECT_EQ(g.height(), 3u);
    EXPECT_EQ(g.colorMap(), &map);
    const auto newColour = colour.newMediaObject(4, 1);
    EXPECT_TRUE(dynamic_cast<const Rgb&>(*newColour).writable());
}

TEST(ColorMaps, GreyImagesAcceptOnlyOneComponentAnd256Colours) {
    Grey grey(2, 2);
    ColorMap short255(255);
    ColorMap wide(256, 2);
    ColorMap good(256, 1);
    EXPECT_CODE(grey.setColorMap(&short255), invalidColorMap);
    EXPECT_CODE(grey.setColorMap(&wide), invalidColorMap);
    // The refused maps must not have replaced the current one, which is still null. Passing
    // nullptr later is the valid way to take a map off again.
    EXPECT_EQ(grey.colorMap(), nullptr);
    grey.setColorMap(&good);
    EXPECT_EQ(grey.colorMap(), &good);
    grey.setColorMap(nullptr);
    EXPECT_EQ(grey.colorMap(), nullptr);
    EXPECT_CODE(Grey(2, 2, &wide), invalidColorMap);
    EXPECT_CODE(ColorMap(0), nullValue);
    EXPECT_CODE(good.entry(256), invalidIndex);
}

TEST(Stores, MatrixRowsLieBackToBack) {
    Matrix<ushort> matrix(5, 3);
    EXPECT_EQ(matrix.rowPointers().size(), 3u);
    // Row 2 of a matrix 5 wide starts at element 2 * 5 = 10, and column 4 of it is element 14.
    // Code that walks data() as one run depends on there being no gaps between rows.
    EXPECT_EQ(matrix.row(2), matrix.data() + 10);
    matrix.at(2, 4) = 7;
    EXPECT_EQ(matrix.data()[14], 7);
    EXPECT_CODE(matrix.at(3, 0), invalidIndex);
    EXPECT_CODE(matrix.row(3), invalidIndex);
    EXPECT_CODE(Matrix<uchar>(0, 1), nullValue);
    EXPECT_CODE(Matrix<uchar>(1, 0), nullValue);

    Vector<Quadrel::ulong> vector(256);
    EXPECT_EQ(vector.at(255), 0u);
    EXPECT_CODE(vector.at(256), invalidIndex);
    EXPECT_CODE(Vector<uchar>(0), nullValue);
    ColorMap map(255);
    EXPECT_CODE(vector.setColorMap(&map), invalidColorMap);
}

TEST(Stores, PointerContainersOwnNothing) {
    // The pointers lead to local variables, so a container that deleted its entries would corrupt
    // the program instead of passing.
    int a = 1, b = 2, c = 3;
    ArrayOfPtrs<int> array;
    array.add(&a);
    array.add(&c);
    array.insertAt(1, &b);
    EXPECT_EQ(array.at(1), &b);
    // After the insertion the order is a, b, c, so 3 is the first index past the end. Removing
    // index 0 moves b to the front.
    EXPECT_CODE(array.at(3), invalidIndex);
    array.removeAt(0);
    EXPECT_EQ(*array.at(0), 2);

    ListOfPtrs<int> list;
    list.addTail(&b);
    list.addHead(&a);
    list.addTail(&c);
    EXPECT_EQ(list.head(), &a);
    EXPECT_EQ(list.tail(), &c);
    EXPECT_EQ(list.at(1), &b);
    EXPECT_TRUE(list.remove(&b));
    // The entry is already gone, which is reported as false and not as an exception.
    EXPECT_FALSE(list.remove(&b));
    EXPECT_EQ(list.size(), 2u);
    list.removeAll();
    EXPECT_CODE(list.head(), invalidIndex);
}

} // namespace
