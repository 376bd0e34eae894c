#include "streams/jpeg/ImgJPEGIO.h"

#include "media/Image.h"
#include "media/allocate.h"
#include "streams/jpeg/JpegCodec.h"

#include <cmath>
#include <cstdio>

namespace Quadrel {
namespace {

bool isPercentage(float value) {
    return value >= 0.0f && value <= 100.0f; // false for NaN
}

void checkJpegExtension(const std::string& fileName) {
    // Letter case is ignored but the spelling is not: "scan.JPG" passes and "scan.jpeg" is
    // refused.
    if (!hasExtension(fileName, ".jpg")) {
        throw invalidFileExtension;
    }
}

// The 8-bit image behind a frame, else 29.
const Image<uchar>& asByteImage(const MediaFrame& frame) {
    const auto* image = frame.isAudio() || frame.elementType() != typeid(uchar)
                            ? nullptr
                            : dynamic_cast<const Image<uchar>*>(&frame);
    if (image == nullptr) {
        throw notAnImage;
    }
    return *image;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle openForReading(const std::string& fileName) {
    FileHandle file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        throw diskOpenError;
    }
    return file;
}

// Runs one decompression in a context of its own and closes the file before the context is
// given back. The buffer of a new image, if any, is handed to the caller.
jpeg::ReadOutcome runRead(FileHandle file, std::uint8_t* target, const jpeg::ReadResult& expected,
                          jpeg::ReadResult& result, std::unique_ptr<std::uint8_t[]>& buffer) {
    jpeg::ContextLease lease;
    jpeg::JpegContext& context = lease.context();
    // Null when read wants a new image; the expected sizes are then those of a default ReadResult.
    context.cursor = target;
    context.expectedWidth = expected.width;
    context.expectedHeight = expected.height;
    context.expectedComponents = expected.components;
    const jpeg::ReadOutcome outcome = jpeg::decompressImage(context, file.get(), result);
    // Ownership moves to the caller whatever the outcome, so a buffer left by a failed run is
    // freed too. Clearing the context's pointer keeps the leased context from holding on to memory
    // it no longer owns.
    buffer.reset(context.buffer);
    context.buffer = nullptr;
    file.reset();
    return outcome;
}

} // namespace

ImgJPEGIO::ImgJPEGIO(float quality, float smoothing, int colorModel, std::type_index elementType)
    : ImageIO(colorModel, elementType), m_quality(quality), m_smoothing(smoothing) {
    if (!isPercentage(quality) || !isPercentage(smoothing)) {
        throw percentageOutOfRange;
    }
}

void ImgJPEGIO::setElementType(std::type_index type) {
    if (type != typeid(uchar)) {
        throw invalidPreferredFormat;
    }
    ImageIO::setElementType(type);
}

void ImgJPEGIO::setColorModel(int colorModel) {
    if (colorModel != colorModelRgb && colorModel != colorModelGray) {
        throw invalidPreferredFormat;
    }
    ImageIO::setColorModel(colorModel);
}

void ImgJPEGIO::write(const std::string& fileName, const MediaObject& frame) {
    const MediaFrame& mediaFrame = asMediaFrame(frame);
    const Image<uchar>& image = asByteImage(mediaFrame);
    checkJpegExtension(fileName);
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        throw diskCreateError;
    }
    const std::string comment = jpeg::commentText();
    const jpeg::WriteJob job{
        image.pixels().data(),
        image.width(),
        image.height(),
        image.isGrayScale() ? 1u : 3u,
        static_cast<int>(std::trunc(m_quality)),
        static_cast<int>(std::trunc(m_smoothing)),
        reinterpret_cast<const std::uint8_t*>(comment.data()),
        comment.size(),
    };
    bool written = false;
    {
        jpeg::ContextLease lease;
        written = jpeg::compressImage(lease.context(), file, job);
        // A failed close loses buffered bytes: the write failed as well.
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        throw diskWriteError;
    }
}

void ImgJPEGIO::readInto(const std::string& fileName, MediaFrame& frame) {
    ImageIO::readInto(fileName, frame);
    const Image<uchar>& image = asByteImage(frame);
    if (!frame.writable()) {
        throw readOnlyFrame;
    }
    checkJpegExtension(fileName);
    FileHandle file = openForReading(fileName);
    // The frame itself was passed as non-const; only asByteImage's return type added const.
    auto& target = const_cast<Image<uchar>&>(image);
    const jpeg::ReadResult expected{image.width(), image.height(), image.isGrayScale() ? 1u : 3u};
    jpeg::ReadResult result;
    std::unique_ptr<std::uint8_t[]> unused;
    const jpeg::ReadOutcome outcome =
        runRead(std::move(file), target.writablePixels().data(), expected, result, unused);
    // Every failure ends in the same error here, including the memory and size outcomes that read
    // reports as 2.
    if (outcome != jpeg::ReadOutcome::ok) {
        throw diskReadError;
    }
}

std::unique_ptr<MediaFrame> ImgJPEGIO::read(const std::string& fileName) {
    checkJpegExtension(fileName);
    FileHandle file = openForReading(fileName);
    jpeg::ReadResult result;
    std::unique_ptr<std::uint8_t[]> buffer;
    switch (runRead(std::move(file), nullptr, jpeg::ReadResult{}, result, buffer)) {
    case jpeg::ReadOutcome::ok:
        break;
    case jpeg::ReadOutcome::tooLarge:
    case jpeg::ReadOutcome::noMemory:
        throw notEnoughMemory;
    default:
        throw diskReadError;
    }

    std::unique_ptr<Image<uchar>> image;
    if (result.components == 1) {
        image = makeOwned<GrayScaleImage<uchar>>(result.width, result.height, std::move(buffer));
    } else if (result.components == 3) {
        image = makeOwned<RgbImage<uchar>>(result.width, result.height, std::move(buffer));
    }
    if (!image) {
        throw invalidFileFormat;
    }
    if (image->elementType() != elementType()) {
        throw invalidFileFormat;
    }
    const bool grey = image->isGrayScale();
    if ((colorModel() == colorModelGray && grey) || (colorModel() == colorModelRgb && !grey)) {
        return image;
    }
    if (colorModel() == colorModelRgb) {
        return static_cast<const GrayScaleImage<uchar>&>(*image).toRgb();
    }
    if (colorModel() == colorModelGray) {
        return static_cast<const RgbImage<uchar>&>(*image).toGrayScale();
    }
    throw invalidPreferredFormat;
}

std::string ImgJPEGIO::commentText() {
    return jpeg::commentText();
}

void ImgJPEGIO::clearCommentText() {
    jpeg::clearComment();
}

} // namespace Quadrel
