// Audio frames to wave blocks (PCM bytes described by a WAVEFORMATEX) and back.
#pragma once

#include "platform/wintypes.h"
#include "streams/converters/MFrameDisplayConverter.h"

#include <cstdint>
#include <memory>

namespace Quadrel {

// A block of PCM bytes, interleaved by channel: 1 byte per sample for 8 bits (unsigned), 2 bytes
// little-endian for 16 bits (signed).
struct _waveAudioFrame {
    std::unique_ptr<std::uint8_t[]> data;
    ulong sampleCount = 0; // samples per channel
    // 18 + cbSize bytes (std::malloc'ed), the base structure first.
    std::unique_ptr<WAVEFORMATEX, FreeBlock> format;
};

// A wave block for sampleCount samples in the given format: data holds the bits rounded up to
// whole bytes (zeroed), format a copy of the 18-byte base plus cbSize zero bytes. A sample count
// of 0 raises 4; allocation failure 2 (nothing stays allocated).
std::unique_ptr<_waveAudioFrame> allocateWaveBlock(ulong sampleCount, const WAVEFORMATEX& format);

template <class T> class AFrameDispConverter : public MFrameDisplayConverter<T> {
protected:
    using MFrameDisplayConverter<T>::MFrameDisplayConverter;
};

class AFrameWAVConverter : public AFrameDispConverter<_waveAudioFrame> {
public:
    // Any failure raises 46: mode not 0; an element type other than 8- or 16-bit; a preferred
    // format that is not 8- or 16-bit PCM. The preferred format is borrowed and only validated.
    AFrameWAVConverter(const WAVEFORMATEX* preferredFormat = nullptr, int mode = 0,
                       std::type_index elementType = typeid(uchar));

    // The 8-bit or the 16-bit sample type, else 46.
    void setElementType(std::type_index type) override;
    // Validated as in the constructor (46); null clears it.
    void setPreferredFormat(const WAVEFORMATEX* format);

    // Frame tests (35): not audio, samples neither 8- nor 16-bit, or compressed. Wave tests (43):
    // no format, not PCM, not 8 or 16 bits, not mono or stereo, channels or sample count
    // differing from the frame's, no data. Samples of another width are converted between
    // unsigned 8-bit and signed 16-bit PCM.
    void fillDisplayFormat(const MediaFrame& frame, _waveAudioFrame& wave) override;
    // A new PCM wave block of the frame's channels and width at samplesPerMs x 1000 Hz. 35 as
    // above; 43 for a rate that no wave header can hold; 2 out of memory.
    std::unique_ptr<_waveAudioFrame> toDisplayFormat(const MediaFrame& frame) override;
    // As fillDisplayFormat the other way; a read-only frame raises 7 after the other tests.
    void fillFrame(const _waveAudioFrame& wave, MediaFrame& frame) override;
    // A new PcmAudioFrame<uchar> (8 bits) or <ushort> (16 bits). 43 as above; 4 for a rate
    // under 1000 Hz or no samples; 2 out of memory.
    std::unique_ptr<MediaFrame> toFrame(const _waveAudioFrame& wave) override;

    const WAVEFORMATEX* preferredFormat() const noexcept { return m_preferredFormat; }

private:
    const WAVEFORMATEX* m_preferredFormat = nullptr;
};

} // namespace Quadrel
