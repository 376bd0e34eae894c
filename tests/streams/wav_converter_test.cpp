#include "media/AudioFrame.h"
#include "media/Image.h"
#include "streams/converters/AFrameWAVConverter.h"
#include "support/ExpectCode.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace Quadrel;
using Q = Quadrel::ulong;

namespace {

using scenora_test::codeOf;

// The derived fields follow from the three arguments: 2 channels of 16 bits give a block of 2 * 16
// / 8 = 4 bytes, and at 44100 Hz 176400 bytes per second. The braces zero the rest, so cbSize is
// 0.
WAVEFORMATEX pcm(WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// A wave block holding the given bytes.
std::unique_ptr<_waveAudioFrame> wave(const WAVEFORMATEX& format, Q sampleCount,
                                      const std::vector<std::uint8_t>& bytes) {
    // The block is sized from the format and the sample count, and the copy is not checked against
    // that size, so bytes must not be longer. An empty vector leaves the data as allocated, for
    // cases where the format alone matters.
    auto block = allocateWaveBlock(sampleCount, format);
    if (!bytes.empty()) {
        std::memcpy(block->data.get(), bytes.data(), bytes.size());
    }
    return block;
}

// sampleCount is per channel: 2 samples of 16-bit stereo are 2 * 2 * 16 / 8 = 8 bytes. The format
// is dereferenced, so it must be present.
std::size_t dataBytes(const _waveAudioFrame& w) {
    return static_cast<std::size_t>(w.sampleCount) * w.format->nChannels *
           w.format->wBitsPerSample / 8;
}

std::vector<std::uint8_t> bytesOf(const _waveAudioFrame& w) {
    return {w.data.get(), w.data.get() + dataBytes(w)};
}

// The values come interleaved over all channels, so 2 stereo samples give 4 values.
template <class T> std::vector<T> samplesOf(const AudioFrame<T>& frame) {
    const auto& s = frame.samples();
    return {s.data(), s.data() + s.length()};
}

template <class T> void fillRamp(PcmAudioFrame<T>& frame, unsigned step) {
    auto& s = frame.writableSamples();
    for (Q i = 0; i < s.length(); ++i) {
        // The cast lets the ramp wrap at the width of T. With step 7, byte 36 is 255 and byte 37
        // is 262 - 256 = 6.
        s[i] = static_cast<T>(i * step + 3);
    }
}

// An audio frame whose samples are not plain PCM.
class CompressedFrame : public AudioFrame<uchar> {
public:
    // Its element type is one the converter otherwise accepts, so the compressed flag is the
    // reason for a refusal.
    CompressedFrame() : AudioFrame<uchar>(4, 1, 8) {}
    bool isCompressed() const override { return true; }
};

} // namespace

TEST(AFrameWAVConverterSetup, ConstructionAndSettersAcceptOnlyPcmOf8Or16Bits) {
    const WAVEFORMATEX pcm16 = pcm(2, 44100, 16), pcm24 = pcm(2, 44100, 24);
    WAVEFORMATEX alaw = pcm(1, 8000, 8);
    alaw.wFormatTag = WAVE_FORMAT_ALAW;
    EXPECT_NO_THROW(AFrameWAVConverter(nullptr, 0, typeid(uchar)));
    EXPECT_NO_THROW(AFrameWAVConverter(&pcm16, 0, typeid(ushort)));
    struct Case {
        const char* what;
        const WAVEFORMATEX* format;
        int mode;
        std::type_index type;
    } cases[] = {{"mode 1", nullptr, 1, typeid(uchar)},
                 {"32-bit samples", nullptr, 0, typeid(std::uint32_t)},
                 {"A-law", &alaw, 0, typeid(uchar)},
                 {"24 bits", &pcm24, 0, typeid(uchar)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf([&] { AFrameWAVConverter(c.format, c.mode, c.type); }),
                  invalidPreferredFormat);
    }
    AFrameWAVConverter converter;
    EXPECT_NO_THROW(converter.setElementType(typeid(ushort)));
    EXPECT_EQ(codeOf([&] { converter.setElementType(typeid(float)); }), invalidPreferredFormat);
    EXPECT_EQ(converter.elementType(), std::type_index(typeid(ushort)));
    EXPECT_NO_THROW(converter.setPreferredFormat(&pcm16));
    // The same pointer comes back, so the converter refers to the caller's structure, which has to
    // stay alive while it is in use. A refused setter leaves the earlier setting in place, as the
    // checks after both failures show.
    EXPECT_EQ(converter.preferredFormat(), &pcm16);
    EXPECT_EQ(codeOf([&] { converter.setPreferredFormat(&alaw); }), invalidPreferredFormat);
    EXPECT_EQ(converter.preferredFormat(), &pcm16);
}

TEST(AFrameWAVConverter, WaveBlocksBecomeFramesOfTheirWidthAndChannels) {
    AFrameWAVConverter converter;
    // 8-bit mono, 3 samples.
    const auto mono8 = converter.toFrame(*wave(pcm(1, 8000, 8), 3, {0, 128, 255}));
    const auto* bytes = dynamic_cast<const PcmAudioFrame<uchar>*>(mono8.get());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->sampleCount(), 3u);
    EXPECT_EQ(bytes->channels(), 1u);
    // The frame counts whole samples per millisecond: 8000 / 1000 = 8. For 44100 Hz the division
    // gives 44 and the remainder is dropped.
    EXPECT_EQ(bytes->samplesPerMs(), 8u);
    EXPECT_EQ(samplesOf(*bytes), (std::vector<uchar>{0, 128, 255}));

    // 16-bit stereo, little-endian words interleaved left, right.
    const auto stereo16 = converter.toFrame(
        *wave(pcm(2, 44100, 16), 2, {0x01, 0x02, 0x03, 0x04, 0xFF, 0x7F, 0x00, 0x80}));
    // The wave block was a temporary and is gone by now, so the values read below must be the
    // frame's own copy. The bytes 0x01, 0x02 form the word 0x0201, and sample(1, 1) is the right
    // channel of the second sample.
    const auto* words = dynamic_cast<const PcmAudioFrame<ushort>*>(stereo16.get());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->channels(), 2u);
    EXPECT_EQ(words->sampleCount(), 2u);
    EXPECT_EQ(words->samplesPerMs(), 44u);
    EXPECT_EQ(samplesOf(*words), (std::vector<ushort>{0x0201, 0x0403, 0x7FFF, 0x8000}));
    EXPECT_EQ(words->sample(1, 1), 0x8000);
}

TEST(AFrameWAVConverter, FramesBecomePcmWaveBlocks) {
    PcmAudioFrame<ushort> frame(2, 2, 44);
    // Gives the words 0x0003, 0x1114, 0x2225 and 0x3336, which appear below with their low byte
    // first.
    fillRamp(frame, 0x1111);
    const auto block = AFrameWAVConverter().toDisplayFormat(frame);
    const WAVEFORMATEX& f = *block->format;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44000u); // 44100 Hz material comes out at 44000 Hz
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    // 44 samples per millisecond become 44000 Hz, and 44000 * 4 bytes per block make 176000.
    EXPECT_EQ(f.nAvgBytesPerSec, 176000u);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(block->sampleCount, 2u);
    EXPECT_EQ(bytesOf(*block),
              (std::vector<std::uint8_t>{0x03, 0x00, 0x14, 0x11, 0x25, 0x22, 0x36, 0x33}));
}

TEST(AFrameWAVConverter, SameWidthRoundTripsKeepSamplesChannelsAndRate) {
    AFrameWAVConverter converter;
    for (Q channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // Rates of 8 and 48 samples per millisecond are whole thousands of hertz, so they survive
        // the trip. In stereo the ramp has 74 values and wraps, which brings in both ends of the
        // sample range.
        PcmAudioFrame<uchar> bytes(37, channels, 8);
        fillRamp(bytes, 7);
        const auto back8 = converter.toFrame(*converter.toDisplayFormat(bytes));
        // A cast to a reference throws when the type is wrong, which fails the test before a
        // sample is read.
        const auto& b8 = dynamic_cast<const PcmAudioFrame<uchar>&>(*back8);
        EXPECT_EQ(samplesOf(b8), samplesOf(bytes));
        EXPECT_EQ(b8.channels(), channels);
        EXPECT_EQ(b8.samplesPerMs(), 8u);

        PcmAudioFrame<ushort> words(37, channels, 48);
        fillRamp(words, 1777);
        const auto back16 = converter.toFrame(*converter.toDisplayFormat(words));
        const auto& b16 = dynamic_cast<const PcmAudioFrame<ushort>&>(*back16);
        EXPECT_EQ(samplesOf(b16), samplesOf(words));
        EXPECT_EQ(b16.channels(), channels);
        EXPECT_EQ(b16.samplesPerMs(), 48u);
    }
}

TEST(AFrameWAVConverter, MixedWidthsConvertBetweenUnsignedAndSignedPcm) {
    AFrameWAVConverter converter;
    // Unsigned 8-bit silence is 128; signed 16-bit silence is 0.
    PcmAudioFrame<uchar> bytes(4, 1, 8);
    const uchar in8[] = {0, 127, 128, 255};
    for (Q i = 0; i < 4; ++i) {
        bytes.setSample(i, 0, in8[i]);
    }
    auto block16 = allocateWaveBlock(4, pcm(1, 8000, 16));
    // Going to 16 bits, 128 is subtracted and the result becomes the high byte: 0 gives 0x8000,
    // 127 gives 0xFF00 and 255 gives 0x7F00. The low byte is zero, so the way back loses nothing.
    converter.fillDisplayFormat(bytes, *block16);
    EXPECT_EQ(bytesOf(*block16),
              (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x7F}));
    // Back to 8 bits without loss.
    PcmAudioFrame<uchar> again(4, 1, 8);
    converter.fillFrame(*block16, again);
    EXPECT_EQ(samplesOf(again), samplesOf(bytes));

    // 16-bit samples keep their high byte, re-centred.
    PcmAudioFrame<ushort> words(5, 1, 8);
    const ushort in16[] = {0x8000, 0xFFFF, 0x0000, 0x00FF, 0x7FFF};
    for (Q i = 0; i < 5; ++i) {
        words.setSample(i, 0, in16[i]);
    }
    auto block8 = allocateWaveBlock(5, pcm(1, 8000, 8));
    // The high byte is moved by 128 modulo 256: 0xFFFF gives 0xFF + 0x80 = 0x17F, cut to 127, and
    // 0x7FFF gives 255. The low byte is dropped, so 0x00FF becomes plain silence and 0x7FFF
    // returns as 0x7F00 in the second conversion.
    converter.fillDisplayFormat(words, *block8);
    EXPECT_EQ(bytesOf(*block8), (std::vector<std::uint8_t>{0, 127, 128, 128, 255}));
    PcmAudioFrame<ushort> wide(5, 1, 8);
    converter.fillFrame(*block8, wide);
    EXPECT_EQ(samplesOf(wide), (std::vector<ushort>{0x8000, 0xFF00, 0x0000, 0x0000, 0x7F00}));
}

TEST(AFrameWAVConverter, FramesThatAreNotPlainByteOrWordAudioGive35) {
    AFrameWAVConverter converter;
    RgbImage<uchar> image(2, 2);
    CompressedFrame compressed;
    PcmAudioFrame<std::uint32_t> deep(4, 1, 8);
    // The block is plain 8-bit mono with four samples, so what gets refused is the frame.
    auto block = allocateWaveBlock(4, pcm(1, 8000, 8));
    const MediaFrame* frames[] = {&image, &compressed, &deep};
    for (const MediaFrame* frame : frames) {
        EXPECT_EQ(codeOf([&] { converter.toDisplayFormat(*frame); }), notAnAudioFrame);
        EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(*frame, *block); }), notAnAudioFrame);
        // fillFrame takes a frame it may write to. The three objects are not const themselves, so
        // the cast is valid.
        EXPECT_EQ(codeOf([&] { converter.fillFrame(*block, const_cast<MediaFrame&>(*frame)); }),
                  notAnAudioFrame);
    }
}

TEST(AFrameWAVConverter, MismatchingWaveBlocksGive43AndTouchNothing) {
    AFrameWAVConverter converter;
    PcmAudioFrame<ushort> frame(4, 1, 8);
    fillRamp(frame, 5);
    const auto original = samplesOf(frame);
    struct Case {
        const char* what;
        // Damages one property of a block that otherwise fits the frame.
        std::function<void(_waveAudioFrame&)> spoil;
    } cases[] = {
        {"no format", [](_waveAudioFrame& w) { w.format.reset(); }},
        {"not PCM", [](_waveAudioFrame& w) { w.format->wFormatTag = WAVE_FORMAT_ALAW; }},
        {"24 bits", [](_waveAudioFrame& w) { w.format->wBitsPerSample = 24; }},
        {"stereo against mono", [](_waveAudioFrame& w) { w.format->nChannels = 2; }},
        {"three channels", [](_waveAudioFrame& w) { w.format->nChannels = 3; }},
        {"no channels", [](_waveAudioFrame& w) { w.format->nChannels = 0; }},
        {"fewer samples", [](_waveAudioFrame& w) { w.sampleCount = 3; }},
        {"more samples", [](_waveAudioFrame& w) { w.sampleCount = 5; }},
        {"no data", [](_waveAudioFrame& w) { w.data.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for the largest spoiled layout, filled with a marker.
        auto block = allocateWaveBlock(8, pcm(2, 8000, 16));
        // Eight stereo samples of 16 bits take 32 bytes, more than any row describes. The block is
        // then relabelled as four mono samples, so a row changes the description and not the
        // memory, and a stray write would show up in the marker.
        std::memset(block->data.get(), 0x5A, 32);
        block->sampleCount = 4;
        block->format->nChannels = 1;
        c.spoil(*block);
        EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(frame, *block); }),
                  invalidDisplayFormat);
        // The row without data has no bytes left to compare.
        if (block->data) {
            EXPECT_TRUE(std::all_of(block->data.get(), block->data.get() + 32,
                                    [](std::uint8_t b) { return b == 0x5A; }));
        }
        // The same spoiled block is used in the other direction, where the frame is the
        // destination and must keep its ramp.
        EXPECT_EQ(codeOf([&] { converter.fillFrame(*block, frame); }), invalidDisplayFormat);
        EXPECT_EQ(samplesOf(frame), original);
    }
    // A mono frame against a stereo wave, the other way round.
    PcmAudioFrame<ushort> stereo(4, 2, 8);
    auto mono = allocateWaveBlock(4, pcm(1, 8000, 16));
    EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(stereo, *mono); }), invalidDisplayFormat);
    // A frame of more than two channels is neither mono nor stereo: a mono block is too small
    // for its samples.
    PcmAudioFrame<uchar> surround(4, 6, 8);
    auto monoBytes = allocateWaveBlock(4, pcm(1, 8000, 8));
    EXPECT_EQ(codeOf([&] { converter.fillDisplayFormat(surround, *monoBytes); }),
              invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.fillFrame(*monoBytes, surround); }), invalidDisplayFormat);
}

TEST(AFrameWAVConverter, FillFrameNeedsAWritableFrameAfterTheWaveTests) {
    AFrameWAVConverter converter;
    std::vector<uchar> store(4, 9);
    // The frame works on the vector's memory, so a write through it would show in store.
    PcmAudioFrame<uchar> borrowed(4, 1, 8, store.data(), borrowedStore);
    const auto longer = wave(pcm(1, 8000, 8), 5, {1, 2, 3, 4, 5});
    const auto matching = wave(pcm(1, 8000, 8), 4, {1, 2, 3, 4});
    // This block is too long and the frame is also read-only. The wave error is reported, so the
    // block is checked first. The matching block leaves the read-only frame as the one reason to
    // refuse.
    EXPECT_EQ(codeOf([&] { converter.fillFrame(*longer, borrowed); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.fillFrame(*matching, borrowed); }), readOnlyFrame);
    EXPECT_EQ(store, (std::vector<uchar>{9, 9, 9, 9}));
    // A read-only frame can still be written out.
    auto out = allocateWaveBlock(4, pcm(1, 8000, 8));
    converter.fillDisplayFormat(borrowed, *out);
    EXPECT_EQ(bytesOf(*out), (std::vector<std::uint8_t>{9, 9, 9, 9}));
}

TEST(AFrameWAVConverter, ToFrameRefusesWhatNoFrameCanHold) {
    AFrameWAVConverter converter;
    // 999 / 1000 is 0 samples per millisecond, a rate that no frame can have.
    EXPECT_EQ(codeOf([&] { converter.toFrame(*wave(pcm(1, 999, 8), 3, {1, 2, 3})); }), nullValue);
    auto noFormat = wave(pcm(1, 8000, 8), 3, {1, 2, 3});
    noFormat->format.reset();
    EXPECT_EQ(codeOf([&] { converter.toFrame(*noFormat); }), invalidDisplayFormat);
    EXPECT_EQ(codeOf([&] { converter.toFrame(*wave(pcm(1, 8000, 24), 3, {})); }),
              invalidDisplayFormat);
    auto noData = wave(pcm(1, 8000, 8), 3, {1, 2, 3});
    noData->data.reset();
    EXPECT_EQ(codeOf([&] { converter.toFrame(*noData); }), invalidDisplayFormat);
    auto empty = wave(pcm(1, 8000, 8), 3, {1, 2, 3});
    // Set after the allocation, because allocateWaveBlock itself refuses a count of 0.
    empty->sampleCount = 0;
    EXPECT_EQ(codeOf([&] { converter.toFrame(*empty); }), nullValue);
}

TEST(AFrameWAVConverter, WaveBlocksHoldTheBitsRoundedUpAndTheWholeFormat) {
    EXPECT_EQ(codeOf([] { allocateWaveBlock(0, pcm(1, 8000, 8)); }), nullValue);
    WAVEFORMATEX extended = pcm(2, 22050, 16);
    extended.cbSize = 6;
    const auto block = allocateWaveBlock(3, extended);
    // The comparison covers cbSize as well, so the block has to record that six more bytes follow
    // the structure.
    EXPECT_EQ(std::memcmp(block->format.get(), &extended, sizeof(WAVEFORMATEX)), 0);
    // The extra bytes after the base structure exist (ASan would catch a short block).
    const auto* extra = reinterpret_cast<const std::uint8_t*>(block->format.get()) + 18;
    EXPECT_TRUE(std::all_of(extra, extra + 6, [](std::uint8_t b) { return b == 0; }));
    // Three stereo samples of 16 bits are 3 * 2 * 2 = 12 bytes, and a new block starts with all of
    // them zero.
    EXPECT_TRUE(std::all_of(block->data.get(), block->data.get() + 12,
                            [](std::uint8_t b) { return b == 0; }));
}
