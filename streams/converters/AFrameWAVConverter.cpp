#include "streams/converters/AFrameWAVConverter.h"

#include "media/AudioFrame.h"
#include "media/allocate.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Quadrel {
namespace {

bool isPcm8Or16(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
}

bool isSampleType(std::type_index type) {
    return type == typeid(uchar) || type == typeid(ushort);
}

// Gives null when the frame holds another sample type, which is how callers find out whether a
// frame is 8-bit or 16-bit.
template <class T> const AudioFrame<T>* audioOf(const MediaFrame& frame) {
    return dynamic_cast<const AudioFrame<T>*>(&frame);
}

// The frame tests shared by every copy: an uncompressed 8- or 16-bit audio frame, else 35.
void checkAudioFrame(const MediaFrame& frame) {
    if (!frame.isAudio() || !isSampleType(frame.elementType())) {
        throw notAnAudioFrame;
    }
    const auto* bytes = audioOf<uchar>(frame);
    const auto* words = audioOf<ushort>(frame);
    // The casts confirm what elementType reported, and exactly one of them succeeds for a usable
    // frame, so the compression test reads the non-null one.
    if ((bytes == nullptr && words == nullptr) ||
        (bytes != nullptr ? bytes->isCompressed() : words->isCompressed())) {
        throw notAnAudioFrame;
    }
}

// A header that names mono or stereo PCM of 8 or 16 bits, else 43. Other channel counts would
// make the copy misread the interleaving.
void checkWaveFormat(const _waveAudioFrame& wave) {
    if (!wave.format || !isPcm8Or16(*wave.format) ||
        (wave.format->nChannels != 1 && wave.format->nChannels != 2)) {
        throw invalidDisplayFormat;
    }
}

template <class T> void checkWaveAgainst(const _waveAudioFrame& wave, const AudioFrame<T>& frame) {
    checkWaveFormat(wave);
    // Compared exactly: a frame of more channels than the block is neither mono nor stereo.
    if (wave.format->nChannels != frame.channels() || wave.sampleCount != frame.sampleCount() ||
        !wave.data) {
        throw invalidDisplayFormat;
    }
}

// Unsigned 8-bit PCM is centred on 128, signed 16-bit on 0.
std::uint16_t widen(std::uint8_t value) {
    // Examples: 128 gives 0, 255 gives 127 * 256 = 32512, and 0 gives -32768, stored as 0x8000.
    return static_cast<std::uint16_t>((value - 128) * 256);
}
std::uint8_t narrow(std::uint16_t value) {
    // The cast restores the sign before the shift: 0x8000 becomes -32768, then -128, then 0, and
    // 0x7FFF becomes 127, then 255. The low byte is dropped, so widening a value and narrowing it
    // again returns the original.
    return static_cast<std::uint8_t>((static_cast<std::int16_t>(value) >> 8) + 128);
}

template <class T> void frameToWave(const AudioFrame<T>& frame, _waveAudioFrame& wave) {
    // Counts single values rather than sample groups: 480 samples in stereo are 960 values. The
    // caller must have run checkWaveAgainst, since nothing here tests the size of the block.
    const std::size_t count = static_cast<std::size_t>(frame.sampleCount()) * frame.channels();
    const T* in = frame.samples().data();
    std::uint8_t* out = wave.data.get();
    const bool wide = wave.format->wBitsPerSample == 16;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t value;
        if constexpr (sizeof(T) == 1) {
            if (!wide) {
                out[i] = in[i];
                continue;
            }
            value = widen(in[i]);
        } else {
            if (!wide) {
                out[i] = narrow(in[i]);
                continue;
            }
            value = in[i];
        }
        // The low byte is written first, as PCM wave data requires, whatever the byte order of the
        // machine: 0x1234 is stored as 0x34, 0x12.
        out[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

template <class T> void waveToFrame(const _waveAudioFrame& wave, AudioFrame<T>& frame) {
    const std::size_t count = static_cast<std::size_t>(frame.sampleCount()) * frame.channels();
    const std::uint8_t* in = wave.data.get();
    T* out = frame.writableSamples().data();
    const bool wide = wave.format->wBitsPerSample == 16;
    for (std::size_t i = 0; i < count; ++i) {
        if (!wide) {
            if constexpr (sizeof(T) == 1) {
                out[i] = in[i];
            } else {
                out[i] = widen(in[i]);
            }
            continue;
        }
        // Puts the value together from its low and high byte, the reverse of frameToWave.
        const auto value = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        if constexpr (sizeof(T) == 1) {
            out[i] = narrow(value);
        } else {
            out[i] = value;
        }
    }
}

template <class T>
std::unique_ptr<MediaFrame> newFrameFrom(const _waveAudioFrame& wave, ulong channels) {
    std::unique_ptr<PcmAudioFrame<T>> frame =
        makeOwned<PcmAudioFrame<T>>(wave.sampleCount, channels, wave.format->nSamplesPerSec / 1000);
    checkWaveAgainst(wave, *frame);
    waveToFrame(wave, *frame);
    return frame;
}

} // namespace

std::unique_ptr<_waveAudioFrame> allocateWaveBlock(ulong sampleCount, const WAVEFORMATEX& format) {
    if (sampleCount == 0) {
        throw nullValue;
    }
    // The first factor is widened so that the product is computed in 64 bits.
    const std::uint64_t bits =
        std::uint64_t{format.wBitsPerSample} * format.nChannels * sampleCount;
    // Rounds up to whole bytes: 3 mono samples of 12 bits are 36 bits, and (35 >> 3) + 1 = 5. Zero
    // is handled apart because 0 - 1 would wrap around.
    const std::uint64_t bytes = bits == 0 ? 0 : ((bits - 1) >> 3) + 1;
    try {
        auto wave = std::make_unique<_waveAudioFrame>();
        if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
            throw notEnoughMemory;
        }
        // At least one byte is allocated, and the trailing parentheses zero the data.
        wave->data.reset(new std::uint8_t[bytes == 0 ? 1 : bytes]());
        wave->sampleCount = sampleCount;
        // Room for cbSize extra bytes is reserved, but only the fixed header is copied, so those
        // bytes remain zero.
        auto* block =
            static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + format.cbSize));
        if (block == nullptr) {
            throw notEnoughMemory;
        }
        std::memcpy(block, &format, sizeof(WAVEFORMATEX));
        wave->format.reset(block);
        return wave;
    } catch (const std::bad_alloc&) {
        throw notEnoughMemory;
    }
}

AFrameWAVConverter::AFrameWAVConverter(const WAVEFORMATEX* preferredFormat, int mode,
                                       std::type_index elementType)
    : AFrameDispConverter(mode, elementType) {
    if (mode != 0 || !isSampleType(elementType)) {
        throw invalidPreferredFormat;
    }
    setPreferredFormat(preferredFormat);
}

void AFrameWAVConverter::setElementType(std::type_index type) {
    if (!isSampleType(type)) {
        throw invalidPreferredFormat;
    }
    AFrameDispConverter::setElementType(type);
}

void AFrameWAVConverter::setPreferredFormat(const WAVEFORMATEX* format) {
    if (format != nullptr && !isPcm8Or16(*format)) {
        throw invalidPreferredFormat;
    }
    m_preferredFormat = format;
}

void AFrameWAVConverter::fillDisplayFormat(const MediaFrame& frame, _waveAudioFrame& wave) {
    checkAudioFrame(frame);
    if (const auto* bytes = audioOf<uchar>(frame)) {
        checkWaveAgainst(wave, *bytes);
        frameToWave(*bytes, wave);
    } else {
        const auto& words = *audioOf<ushort>(frame);
        checkWaveAgainst(wave, words);
        frameToWave(words, wave);
    }
}

// Builds a block in the frame's own width, so the copy involves no conversion. For 48 samples per
// millisecond in 16-bit stereo the header says 48000 Hz, 4 bytes per sample group and 192000 bytes
// per second.
std::unique_ptr<_waveAudioFrame> AFrameWAVConverter::toDisplayFormat(const MediaFrame& frame) {
    checkAudioFrame(frame);
    const bool wide = frame.elementType() == typeid(ushort);
    const ulong channels =
        wide ? audioOf<ushort>(frame)->channels() : audioOf<uchar>(frame)->channels();
    const ulong samplesPerMs =
        wide ? audioOf<ushort>(frame)->samplesPerMs() : audioOf<uchar>(frame)->samplesPerMs();
    const ulong sampleCount =
        wide ? audioOf<ushort>(frame)->sampleCount() : audioOf<uchar>(frame)->sampleCount();
    const std::uint64_t rate = std::uint64_t{samplesPerMs} * 1000;
    const std::uint64_t blockAlign = std::uint64_t{channels} * (wide ? 2 : 1);
    // Tested on the 64-bit values, because the casts below would silently cut off a byte rate that
    // does not fit a DWORD.
    if (rate * blockAlign > std::numeric_limits<DWORD>::max() || channels > 2) {
        throw invalidDisplayFormat;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = wide ? 16 : 8;
    format.nBlockAlign = static_cast<WORD>(blockAlign);
    format.nAvgBytesPerSec = static_cast<DWORD>(rate * blockAlign);
    format.cbSize = 0;
    std::unique_ptr<_waveAudioFrame> wave = allocateWaveBlock(sampleCount, format);
    fillDisplayFormat(frame, *wave);
    return wave;
}

void AFrameWAVConverter::fillFrame(const _waveAudioFrame& wave, MediaFrame& frame) {
    checkAudioFrame(frame);
    if (const auto* bytes = audioOf<uchar>(frame)) {
        checkWaveAgainst(wave, *bytes);
        // audioOf hands out const pointers only. Casting const away is legitimate here because the
        // caller passed frame as writable.
        waveToFrame(wave, const_cast<AudioFrame<uchar>&>(*bytes));
    } else {
        const auto& words = *audioOf<ushort>(frame);
        checkWaveAgainst(wave, words);
        waveToFrame(wave, const_cast<AudioFrame<ushort>&>(words));
    }
}

std::unique_ptr<MediaFrame> AFrameWAVConverter::toFrame(const _waveAudioFrame& wave) {
    checkWaveFormat(wave);
    if (!wave.data) {
        throw invalidDisplayFormat;
    }
    const ulong channels = wave.format->nChannels == 2 ? 2 : 1;
    // The header check has left only 8 and 16 bits, so everything that is not 8 is 16. The bit
    // depth of the block decides the sample type of the new frame.
    return wave.format->wBitsPerSample == 8 ? newFrameFrom<uchar>(wave, channels)
                                            : newFrameFrom<ushort>(wave, channels);
}

} // namespace Quadrel
