// Video and audio encoders for saving, on libavcodec. Video takes the frame decoder's output
// (24-bit bottom-up BGR rows padded to 4 bytes), audio takes interleaved 16-bit PCM.
#pragma once

#include "platform/avi/vfw.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace avi {

// fccHandler of a save options record that asks for the stored data to be copied as it is
// (the source codec's own FOURCC asks for the same unless the record sets a quality, a key-frame
// interval or a data rate). For audio, a null lpFormat or one asking for the source's format,
// rate and channels copies.
constexpr FOURCC kDirectStreamCopy = 0;
constexpr FOURCC kUncompressed = mmioFOURCC('D', 'I', 'B', ' ');
// The data rate in the options of a video stream opened from a file: with the default quality
// and no key-frame interval it asks for nothing, so the source's own codec with it copies.
constexpr DWORD kOpeningBytesPerSecond = 614400;

// Settings of an options record that an encoder honours.
enum EncoderSetting : unsigned {
    kSettingQuality = 1,   // dwQuality
    kSettingKeyFrames = 2, // dwKeyFrameEvery (intra-only codecs make every frame a key frame)
    kSettingDataRate = 4,  // dwBytesPerSecond (lossless codecs take what the picture needs)
};

struct EncoderChoice {
    FOURCC fccType;    // streamtypeVIDEO or streamtypeAUDIO
    FOURCC fccHandler; // video: the FOURCC to pass in AVICOMPRESSOPTIONS
    WORD formatTag;    // audio: the WAVEFORMATEX tag to pass in lpFormat
    const char* label;
    unsigned settings = 0; // EncoderSetting bits
};

// The choices that really work on this machine, direct stream copy first for each type.
const std::vector<EncoderChoice>& availableEncoders();
bool isVideoEncoderAvailable(FOURCC fccHandler);

struct EncodedPacket {
    std::vector<std::uint8_t> data;
    bool key = false;
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    // Encodes one frame (rows as described above); finished packets are appended to out.
    virtual HRESULT encode(const std::uint8_t* bits, std::vector<EncodedPacket>& out) = 0;
    // Drains the encoder at the end of the stream.
    virtual HRESULT flush(std::vector<EncodedPacket>& out) = 0;
    // The stream format to write (BITMAPINFOHEADER followed by codec extra data).
    virtual const std::vector<std::uint8_t>& format() const = 0;
    virtual FOURCC handler() const = 0;
};

struct VideoEncoderSetup {
    FOURCC fccHandler = 0;
    LONG width = 0, height = 0;
    DWORD rate = 25, scale = 1;
    DWORD quality = ICQUALITY_DEFAULT; // 0..10000
    DWORD keyFrameEvery = 0;           // 0: the codec's default
    DWORD bytesPerSecond = 0;          // 0: quality based
    int maxBFrames = 0;
};

// Null (and hr set) when the codec is unknown (AVIERR_NOCOMPRESSOR) or refuses the setup
// (AVIERR_COMPRESSOR).
std::unique_ptr<VideoEncoder> createVideoEncoder(const VideoEncoderSetup& setup, HRESULT& hr);
// The options record as an encoder setup for frames of the given size and rate.
VideoEncoderSetup videoSetupFromOptions(const AVICOMPRESSOPTIONS& options, LONG width, LONG height,
                                        DWORD rate, DWORD scale);

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Interleaved PCM in the format given at creation; finished packets are appended.
    virtual HRESULT encode(const std::uint8_t* pcm, std::size_t bytes,
                           std::vector<EncodedPacket>& out) = 0;
    virtual HRESULT flush(std::vector<EncodedPacket>& out) = 0;
    virtual const std::vector<std::uint8_t>& format() const = 0; // WAVEFORMATEX…
    // Stream header fields for the packets produced.
    virtual DWORD scale() const = 0;
    virtual DWORD rate() const = 0;
    virtual DWORD sampleSize() const = 0;
    // Stream samples in one packet of size bytes.
    virtual DWORD samplesIn(std::size_t bytes) const = 0;
    // Samples a decoder gives before the first one fed in (the codec's priming).
    virtual int delay() const { return 0; }
};

// target: the wanted format (tag PCM or MPEGLAYER3). input: the PCM fed to encode(), which
// must have the target's rate and channels (and for PCM its sample size too; MP3 takes 16-bit).
std::unique_ptr<AudioEncoder> createAudioEncoder(const WAVEFORMATEX& target,
                                                 const WAVEFORMATEX& input, HRESULT& hr);

// An encoder of sound in a compressed source's own format (MP3, AC-3 or MS ADPCM: the source's
// tag, rate, channels, data rate and block size; VBR MP3 stays VBR), from 16-bit PCM at the
// source's rate and channels. Its packets fit a stream with the source's header; format() is
// the source's. Null with hr AVIERR_NOCOMPRESSOR for other formats or a missing encoder.
std::unique_ptr<AudioEncoder> createSourceFormatEncoder(const std::vector<std::uint8_t>& format,
                                                        HRESULT& hr);

} // namespace avi
