// The audio converter: compressed (or other PCM) blocks to interleaved 8- or 16-bit PCM through
// libavcodec and libswresample. A conversion stream keeps its decoder between calls, so
// consecutive blocks decode with their history (MP3 bit reservoir); ACM_STREAMCONVERTF_START
// starts afresh, ACM_STREAMCONVERTF_END drains the resampler. Output that does not fit the
// destination buffer is dropped. WAVE_FORMAT_EXTENSIBLE sources decode by their SubFormat and
// speaker mask; libswresample mixes them to the destination's channels.
#include "platform/avi/avi_internal.h"
#include "platform/avi/ffmpeg_util.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The 14 bytes after the tag of every SubFormat GUID on the base of the wave format tags
// (tttt0000-0000-0010-8000-00AA00389B71).
constexpr std::uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A source format as the decoder sees it: a WAVE_FORMAT_EXTENSIBLE header stands for the tag its
// SubFormat carries (samples in containers of wBitsPerSample) and names its speakers.
struct SourceFormat {
    // Tag and cbSize are rewritten by resolveSource: for PCM and extensible sources cbSize is 0,
    // whatever the caller's header says.
    WAVEFORMATEX wave{};
    std::uint32_t channelMask = 0; // 0: the usual order for the channel count
};

// False for an extensible header that is cut short or whose SubFormat is not a wave tag.
// The caller guarantees the cbSize bytes after the header.
bool resolveSource(const WAVEFORMATEX* f, SourceFormat& out) {
    // A PCM header may end after 16 bytes, so cbSize is not read from it; the other tags have the
    // full structure.
    std::memcpy(&out.wave, f, f->wFormatTag == WAVE_FORMAT_PCM ? 16 : sizeof(WAVEFORMATEX));
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        out.wave.cbSize = 0;
    }
    out.channelMask = 0;
    if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return true;
    }
    // The extension is 2 bytes of sample information, a 4-byte speaker mask and a 16-byte GUID, 22
    // in all.
    if (f->cbSize < 22) {
        return false;
    }
    const auto* ext = reinterpret_cast<const std::uint8_t*>(f) + sizeof(WAVEFORMATEX);
    const std::uint8_t* guid = ext + 6;
    if (std::memcmp(guid + 2, kSubFormatBase, sizeof kSubFormatBase) != 0) {
        return false;
    }
    // The tag is the GUID's first two bytes, low byte first: 01 00 gives 1, plain PCM.
    out.wave.wFormatTag = WORD(guid[0] | guid[1] << 8);
    out.wave.cbSize = 0; // the extension describes the layout, it is no codec data
    std::uint32_t mask = 0;
    std::memcpy(&mask, ext + 2, 4);
    // A mask counts only if it names one speaker per channel. 0x3F has six bits set, so it is
    // taken for 6 channels but ignored for 2, where the mask stays 0.
    if (std::popcount(mask) == f->nChannels) {
        out.channelMask = mask;
    }
    // An extensible header that names the extensible tag again would leave no real format to
    // decode, so it is refused.
    return out.wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE;
}

// PCM is chosen by container size: 8-bit samples are unsigned, wider ones signed little-endian.
// Float is 64-bit if the header says so and 32-bit otherwise. Other tags go through libavformat's
// RIFF table; an unknown one yields AV_CODEC_ID_NONE, for which sourceUsable finds no decoder.
AVCodecID codecOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        switch (f.wBitsPerSample) {
        case 8:
            return AV_CODEC_ID_PCM_U8;
        case 16:
            return AV_CODEC_ID_PCM_S16LE;
        case 24:
            return AV_CODEC_ID_PCM_S24LE;
        case 32:
            return AV_CODEC_ID_PCM_S32LE;
        default:
            return AV_CODEC_ID_NONE;
        }
    }
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        return f.wBitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    }
    const AVCodecTag* tags[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tags, f.wFormatTag);
}

// The non-zero rate matters beyond decoding, because acmStreamSize divides by it. nBlockAlign and
// nAvgBytesPerSec are not tested here, so code that divides by them has to guard against 0.
bool sourceUsable(const SourceFormat& s) {
    const WAVEFORMATEX& f = s.wave;
    return f.nChannels > 0 && f.nChannels <= 16 && f.nSamplesPerSec > 0 &&
           f.nSamplesPerSec <= 1000000 && avcodec_find_decoder(codecOf(f)) != nullptr;
}

// The block size must agree with channels and sample size, for instance 2 * 16 / 8 = 4, because
// drain, convert and acmStreamSize divide by it and use it to turn sample counts into bytes.
bool pcmOutput(const WAVEFORMATEX* f) {
    return f && f->wFormatTag == WAVE_FORMAT_PCM &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nChannels > 0 &&
           f->nChannels <= 16 && f->nSamplesPerSec > 0 && f->nSamplesPerSec <= 1000000 &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

// PCM samples in one source block of the block-aligned ADPCM formats; 0 for other formats.
DWORD samplesPerBlock(const WAVEFORMATEX& f) {
    int ch = f.nChannels;
    // Each channel has a 7-byte header that already holds two samples; the remaining bytes hold
    // 4-bit samples. A mono block of 256 bytes gives (256 - 7) * 8 / 4 + 2 = 500.
    if (f.wFormatTag == WAVE_FORMAT_ADPCM && f.nBlockAlign > 7 * ch) {
        return DWORD((f.nBlockAlign - 7 * ch) * 8 / (4 * ch) + 2);
    }
    // Here the header is 4 bytes per channel and holds one sample. A stereo block of 1024 bytes
    // gives 1016 * 8 / 8 + 1 = 1017.
    if (f.wFormatTag == WAVE_FORMAT_IMA_ADPCM && f.nBlockAlign > 4 * ch) {
        return DWORD((f.nBlockAlign - 4 * ch) * 8 / (4 * ch) + 1);
    }
    return 0;
}

} // namespace

// The object behind an HACMSTREAM. acmStreamOpen fills src, dst and channelMask and then calls
// open; after that each convert call cuts its input into packets, sendPacket feeds them to the
// decoder, and drain resamples the decoded frames into the destination. Decoder, parser and
// resampler keep their state from one call to the next.
class AcmStream {
public:
    WAVEFORMATEX src{};
    WAVEFORMATEX dst{};
    std::uint32_t channelMask = 0; // speakers of an extensible source, 0 when not named
    std::vector<std::uint8_t> srcExtra;
    bool packetised = false; // MP3, AC-3 …: frames found by a parser
    CodecContextPtr ctx;
    // Holds the unfinished frame between calls. Stays null for formats that are not packetised and
    // for codecs libavcodec has no parser for.
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser;
    // Created by drain from the first decoded frame, since the decoder's output format is known
    // only then. Null means that the next frame builds a new one.
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    FramePtr frame;
    PacketPtr pkt;
    // This and the next two fields describe the frames swr was built for; drain compares every
    // frame with them.
    int swrFormat = -1;
    int swrRate = 0;
    int swrChannels = 0;
    // A member so that its memory is reused from one convert call to the next.
    std::vector<std::uint8_t> padded;

    // Needs src, dst and channelMask to be set. source is the caller's own header, passed as well
    // because the codec data lies behind it. After false the object is unusable and can only be
    // destroyed.
    bool open(const WAVEFORMATEX* source) {
        quietFfmpegLogs();
        AVCodecID id = codecOf(src);
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec) {
            return false;
        }
        ctx.reset(avcodec_alloc_context3(codec));
        frame.reset(av_frame_alloc());
        pkt.reset(av_packet_alloc());
        if (!ctx || !frame || !pkt) {
            return false;
        }
        // Raw blocks carry no stream header, so the decoder has to learn rate, layout, block size
        // and bit depth from these fields before avcodec_open2.
        ctx->sample_rate = int(src.nSamplesPerSec);
        // Without a mask, or with one that libavutil refuses, the usual speaker order for the
        // channel count applies.
        if (channelMask == 0 || av_channel_layout_from_mask(&ctx->ch_layout, channelMask) < 0) {
            av_channel_layout_default(&ctx->ch_layout, src.nChannels);
        }
        ctx->block_align = src.nBlockAlign;
        ctx->bit_rate = std::int64_t(src.nAvgBytesPerSec) * 8;
        ctx->bits_per_coded_sample = src.wBitsPerSample;
        // The bytes after an extensible header describe the layout and are not codec data; for
        // PCM, cbSize itself may not exist.
        if (source->wFormatTag != WAVE_FORMAT_PCM && source->wFormatTag != WAVE_FORMAT_EXTENSIBLE &&
            source->cbSize > 0) {
            srcExtra.assign(reinterpret_cast<const std::uint8_t*>(source) + sizeof(WAVEFORMATEX),
                            reinterpret_cast<const std::uint8_t*>(source) + sizeof(WAVEFORMATEX) +
                                source->cbSize);
            // The context frees its extradata with libavutil's allocator, so the block must come
            // from there. The zeroed padding is required because decoders may read past the end of
            // the data.
            ctx->extradata = static_cast<std::uint8_t*>(
                av_mallocz(srcExtra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!ctx->extradata) {
                return false;
            }
            std::memcpy(ctx->extradata, srcExtra.data(), srcExtra.size());
            ctx->extradata_size = int(srcExtra.size());
        }
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
            return false;
        }
        // What is left after the fixed-block ADPCM formats and the formats that can be cut at any
        // sample has frames whose borders must be found in the data.
        packetised = samplesPerBlock(src) == 0 && src.wFormatTag != WAVE_FORMAT_PCM &&
                     src.wFormatTag != WAVE_FORMAT_IEEE_FLOAT &&
                     src.wFormatTag != WAVE_FORMAT_ALAW && src.wFormatTag != WAVE_FORMAT_MULAW;
        if (packetised) {
            parser.reset(av_parser_init(id));
        }
        return true;
    }

    // An ADPCM block goes to the decoder alone. Sample formats are grouped into the largest
    // multiple of the block size within 4096: size 6 gives 682 * 6 = 4092. A block above 4096
    // makes that product 0, and max then returns the block itself. Packetised sources get 0, and
    // convert does not use it for them.
    DWORD packetBytes() const {
        if (!packetised) {
            DWORD align = std::max<DWORD>(src.nBlockAlign, 1);
            return samplesPerBlock(src) ? align : std::max<DWORD>(align, 4096 / align * align);
        }
        return 0;
    }

    // Forgets all history. The parser may hold part of an old frame, so it is replaced by a new
    // one.
    void reset() {
        avcodec_flush_buffers(ctx.get());
        swr.reset(); // a new start keeps no samples of the old one
        if (parser) {
            parser.reset(av_parser_init(ctx->codec_id));
        }
    }

    // Converts the frames the decoder has ready, appending to dst up to its capacity.
    bool drain(std::uint8_t* out, DWORD capacity, DWORD& used) {
        // One packet may yield several frames or none, so the loop runs until the decoder asks for
        // more input or reports its end.
        for (;;) {
            int r = avcodec_receive_frame(ctx.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return true;
            }
            if (r < 0) {
                return false;
            }
            // True for the first frame, after reset or a finished conversion, and when the stream
            // changes its format midway.
            if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate ||
                swrChannels != frame->ch_layout.nb_channels) {
                SwrContext* s = nullptr;
                // Both layouts start empty: av_channel_layout_copy frees what its target holds.
                AVChannelLayout outLayout{};
                av_channel_layout_default(&outLayout, dst.nChannels);
                AVChannelLayout inLayout{};
                int ok = 0;
                // A layout that gives only a channel count says nothing about speakers, so the
                // default order for that count is used for mixing.
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                    av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
                } else {
                    ok = av_channel_layout_copy(&inLayout, &frame->ch_layout);
                }
                if (ok >= 0) {
                    ok = swr_alloc_set_opts2(
                        &s, &outLayout,
                        dst.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                        int(dst.nSamplesPerSec), &inLayout, AVSampleFormat(frame->format),
                        frame->sample_rate, 0, nullptr);
                }
                av_channel_layout_uninit(&inLayout);
                av_channel_layout_uninit(&outLayout);
                // s may still be null here if the layout copy or the allocation failed; swr_free
                // accepts that.
                if (ok < 0 || swr_init(s) < 0) {
                    swr_free(&s);
                    av_frame_unref(frame.get());
                    return false;
                }
                swr.reset(s);
                swrFormat = frame->format;
                swrRate = frame->sample_rate;
                swrChannels = frame->ch_layout.nb_channels;
            }
            // Space left, in samples per channel. capacity and used are both multiples of the
            // block size, so nothing is lost in the division.
            int room = int((capacity - used) / dst.nBlockAlign);
            // An upper bound that includes samples the resampler still holds from earlier frames.
            int outSamples = swr_get_out_samples(swr.get(), frame->nb_samples);
            std::vector<std::uint8_t> tmp;
            std::uint8_t* target = out + used;
            // If the result might not fit, it goes to a temporary buffer first. Offering
            // swr_convert just the room left would make it keep the surplus and deliver it in a
            // later call.
            if (outSamples > room) {
                tmp.resize(std::size_t(outSamples) * dst.nBlockAlign);
                target = tmp.data();
            }
            std::uint8_t* planes[1] = {target};
            // The count matches the chosen target: room when writing directly, outSamples when
            // writing to tmp.
            int got = swr_convert(swr.get(), planes, std::max(outSamples, room),
                                  const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            av_frame_unref(frame.get());
            if (got < 0) {
                return false;
            }
            DWORD bytes = DWORD(got) * dst.nBlockAlign;
            if (target != out + used) {
                // Cuts off what does not fit: 1152 samples of 4 bytes with room for 1000 copy 4000
                // of the 4608 bytes.
                bytes = std::min<DWORD>(bytes, DWORD(room) * dst.nBlockAlign);
                std::memcpy(out + used, target, bytes);
            }
            used += bytes;
        }
    }

    bool sendPacket(const std::uint8_t* data, int size, std::uint8_t* out, DWORD capacity,
                    DWORD& used) {
        // The packet gets its own buffer with the padding libavcodec demands, which the caller's
        // source buffer need not have.
        if (av_new_packet(pkt.get(), size) < 0) {
            return false;
        }
        std::memcpy(pkt->data, data, std::size_t(size));
        int r = avcodec_send_packet(ctx.get(), pkt.get());
        av_packet_unref(pkt.get());
        // The decoder takes no input until its finished frames are collected. They are drained and
        // the same data is sent again from the start, as this packet was not accepted.
        if (r == AVERROR(EAGAIN)) {
            if (!drain(out, capacity, used)) {
                return false;
            }
            return sendPacket(data, size, out, capacity, used);
        }
        // A damaged block is skipped; the rest still converts.
        return (r >= 0 || r == AVERROR_INVALIDDATA) && drain(out, capacity, used);
    }

    // On an error return the used lengths stay 0, as acmStreamConvert set them, and the done flag
    // stays clear, even if some output was already written.
    MMRESULT convert(ACMSTREAMHEADER& h, DWORD flags) {
        if (flags & ACM_STREAMCONVERTF_START) {
            reset();
        }
        DWORD length = h.cbSrcLength;
        DWORD packet = packetBytes();
        // An incomplete last block is left to the caller, who sees it in cbSrcLengthUsed: 1000
        // bytes with a block size of 256 use 768.
        if ((flags & ACM_STREAMCONVERTF_BLOCKALIGN) && src.nBlockAlign > 1 && !packetised) {
            length -= length % src.nBlockAlign;
        }
        // Rounded down to whole output samples, so 1002 bytes at 4 per sample count as 1000.
        DWORD capacity = h.cbDstLength - h.cbDstLength % dst.nBlockAlign;
        DWORD used = 0;
        DWORD pos = 0;
        if (packetised) {
            // Without a parser the whole buffer is sent as one packet, so the caller's blocks must
            // match the codec's frames. The parse loop below is then not entered.
            if (!parser) {
                if (length > 0 && !sendPacket(h.pbSrc, int(length), h.pbDst, capacity, used)) {
                    return MMSYSERR_ERROR;
                }
                pos = length;
            }
            // Parsers read past the end of their input: they get a padded copy.
            padded.assign(h.pbSrc, h.pbSrc + length);
            padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            bool flushed = false;
            while (parser && !flushed) {
                std::uint8_t* outData = nullptr;
                int outSize = 0;
                int left = int(length - pos);
                // All input is with the parser, which keeps an incomplete frame for the next call.
                // With the end flag the loop goes on and passes empty input, which makes the
                // parser hand out what it holds.
                if (left == 0 && !(flags & ACM_STREAMCONVERTF_END)) {
                    break;
                }
                int n = av_parser_parse2(parser.get(), ctx.get(), &outData, &outSize,
                                         left > 0 ? padded.data() + pos : nullptr, left,
                                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (n < 0) {
                    return MMSYSERR_ERROR;
                }
                // The parser may consume bytes without completing a frame, or return a frame it
                // began in an earlier call, so pos and outSize are handled separately.
                pos += DWORD(n);
                if (outSize > 0 && !sendPacket(outData, outSize, h.pbDst, capacity, used)) {
                    return MMSYSERR_ERROR;
                }
                // A frame cut off by the end of the block waits for the next block, unless
                // this is the last one.
                if (left == 0 && (outSize == 0 || !(flags & ACM_STREAMCONVERTF_END))) {
                    flushed = true;
                }
            }
        } else {
            while (pos < length) {
                // The last packet may be shorter: 1000 bytes in packets of 256 go as 256, 256, 256
                // and 232.
                DWORD n = std::min(packet, length - pos);
                if (!sendPacket(h.pbSrc + pos, int(n), h.pbDst, capacity, used)) {
                    return MMSYSERR_ERROR;
                }
                pos += n;
            }
        }
        // The resampler holds back the last few samples until told that no more input comes.
        if ((flags & ACM_STREAMCONVERTF_END) && swr) {
            int room = int((capacity - used) / dst.nBlockAlign);
            std::uint8_t* planes[1] = {h.pbDst + used};
            // Null input asks the resampler for its remaining samples. With no room left they are
            // discarded together with the resampler.
            int got = room > 0 ? swr_convert(swr.get(), planes, room, nullptr, 0) : 0;
            if (got > 0) {
                used += DWORD(got) * dst.nBlockAlign;
            }
            // A flushed resampler is not continued; the next decoded frame builds a new one.
            swr.reset();
        }
        // For packetised sources this includes bytes of an unfinished frame the parser keeps, so
        // the caller must not send them again.
        h.cbSrcLengthUsed = pos;
        h.cbDstLengthUsed = used;
        h.fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    }
};

// Proposes the PCM format to convert to: the source's rate, at most two channels, and 16 bits
// unless the source is 8-bit PCM. Nothing is written to dest on failure.
MMRESULT acmFormatSuggest(const void* /*driver*/, const WAVEFORMATEX* source, WAVEFORMATEX* dest,
                          DWORD destSize, DWORD flags) {
    if (!source || !dest || destSize < 16) {
        return MMSYSERR_INVALPARAM;
    }
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dest->wFormatTag != WAVE_FORMAT_PCM) {
        return ACMERR_NOTPOSSIBLE;
    }
    SourceFormat resolved;
    if (!resolveSource(source, resolved) || !sourceUsable(resolved)) {
        return ACMERR_NOTPOSSIBLE;
    }
    const WAVEFORMATEX& in = resolved.wave;
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    // Audio frames and the player hold mono or stereo: more channels are mixed down.
    out.nChannels = std::min<WORD>(in.nChannels, 2);
    out.nSamplesPerSec = in.nSamplesPerSec;
    out.wBitsPerSample = in.wFormatTag == WAVE_FORMAT_PCM && in.wBitsPerSample == 8 ? 8 : 16;
    out.nBlockAlign = WORD(out.nChannels * out.wBitsPerSample / 8);
    // For example 44100 * 4 = 176400 bytes per second for 16-bit stereo.
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
    out.cbSize = 0;
    // A caller with a 16-byte structure gets the fields without cbSize.
    std::memcpy(dest, &out, std::min<std::size_t>(destSize, sizeof out));
    return MMSYSERR_NOERROR;
}

// On success the caller owns the stream and ends it with acmStreamClose; on failure the handle
// stays null. Filters are not supported, so a non-null one is refused.
MMRESULT acmStreamOpen(HACMSTREAM* stream, const void* /*driver*/, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* dest, const void* filter, std::uintptr_t /*callback*/,
                       std::uintptr_t /*instance*/, DWORD /*flags*/) {
    if (!stream) {
        return MMSYSERR_INVALPARAM;
    }
    *stream = nullptr;
    if (!source || !dest || filter) {
        return MMSYSERR_INVALPARAM;
    }
    // PCM formats are often the 16-byte WAVEFORMAT without cbSize.
    SourceFormat resolved;
    if (!resolveSource(source, resolved) || !sourceUsable(resolved) || !pcmOutput(dest)) {
        return ACMERR_NOTPOSSIBLE;
    }
    auto s = std::make_unique<AcmStream>();
    s->src = resolved.wave;
    s->channelMask = resolved.channelMask;
    // Just the 16 bytes that a PCM header is sure to have are read, and cbSize is set by hand.
    std::memcpy(&s->dst, dest, 16);
    s->dst.cbSize = 0;
    // open reads src and channelMask, so it has to follow the assignments above.
    if (!s->open(source)) {
        return ACMERR_NOTPOSSIBLE;
    }
    *stream = s.release();
    return MMSYSERR_NOERROR;
}

// Estimates one buffer size from the other without touching the decoder. flags must equal one of
// the two constants exactly; other values are refused.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags) {
    if (!stream || !output) {
        return MMSYSERR_INVALPARAM;
    }
    const WAVEFORMATEX& s = stream->src;
    const WAVEFORMATEX& d = stream->dst;
    double ratio = double(d.nSamplesPerSec) / s.nSamplesPerSec;
    DWORD spb = samplesPerBlock(s);
    std::uint64_t result = 0;
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        if (s.wFormatTag == WAVE_FORMAT_PCM || s.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
            s.wFormatTag == WAVE_FORMAT_ALAW || s.wFormatTag == WAVE_FORMAT_MULAW) {
            // The added 1 covers the fraction. 4000 bytes of 16-bit stereo are 1000 samples; from
            // 44100 to 48000 Hz they become 1089, or 4356 bytes with the same sample layout.
            std::uint64_t samples = input / std::max<WORD>(s.nBlockAlign, 1);
            result = std::uint64_t(samples * ratio + 1) * d.nBlockAlign;
        } else if (spb) {
            // A started block counts as a full one.
            std::uint64_t blocks = (std::uint64_t(input) + s.nBlockAlign - 1) / s.nBlockAlign;
            result = std::uint64_t(blocks * spb * ratio + 1) * d.nBlockAlign;
        } else {
            // Packet codecs: bounded by the average rate with room for one long frame.
            double seconds = double(input) / std::max<DWORD>(s.nAvgBytesPerSec, 1000);
            // At 16000 bytes per second, 16000 bytes last 1 second; for 44100 Hz that gives 88200
            // + 4608 = 92808 samples. The floor of 1000 in the divisor covers headers with an
            // average rate of 0.
            result = std::uint64_t((seconds * 2 * d.nSamplesPerSec) + 4608) * d.nBlockAlign;
        }
    } else if (flags == ACM_STREAMSIZEF_DESTINATION) {
        std::uint64_t samples = input / d.nBlockAlign;
        if (s.wFormatTag == WAVE_FORMAT_PCM || s.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
            s.wFormatTag == WAVE_FORMAT_ALAW || s.wFormatTag == WAVE_FORMAT_MULAW) {
            // Rounds down to whole source samples, so that the converted input stays within the
            // destination.
            result = std::uint64_t(samples / ratio) * std::max<WORD>(s.nBlockAlign, 1);
        } else if (spb) {
            std::uint64_t blocks =
                std::max<std::uint64_t>(1, (std::uint64_t(samples / ratio) + spb - 1) / spb);
            result = blocks * s.nBlockAlign;
        } else {
            double seconds = double(samples) / d.nSamplesPerSec;
            result = std::uint64_t(seconds * s.nAvgBytesPerSec) + 4096;
        }
    } else {
        return MMSYSERR_INVALPARAM;
    }
    // The same limit acmStreamConvert puts on a source buffer, so sizes stay within a signed
    // 32-bit integer.
    if (result > 0x7FFFFFFF) {
        return ACMERR_NOTPOSSIBLE;
    }
    *output = DWORD(result);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD /*flags*/) {
    // A null buffer is accepted if its length is 0, which allows a final call that just drains the
    // stream.
    if (!stream || !header || header->cbStruct < sizeof(ACMSTREAMHEADER) - 40 ||
        (header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst)) {
        return MMSYSERR_INVALPARAM;
    }
    // Preparing pins or allocates nothing; the flag is what acmStreamConvert asks for.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags) {
    if (!stream || !header || !(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) {
        return MMSYSERR_INVALPARAM;
    }
    // The results of an earlier use are cleared first, so a header can be converted repeatedly
    // without preparing it again.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    // Lengths are handed to libavcodec as int, so larger values would turn negative.
    if (header->cbSrcLength > 0x7FFFFFFF) {
        return MMSYSERR_INVALPARAM;
    }
    return stream->convert(*header, flags);
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD /*flags*/) {
    if (!stream || !header) {
        return MMSYSERR_INVALPARAM;
    }
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD /*flags*/) {
    if (!stream) {
        return MMSYSERR_INVALPARAM;
    }
    // The members' deleters free decoder, parser and resampler. Samples still held are lost unless
    // a convert call with the end flag came before.
    delete stream;
    return MMSYSERR_NOERROR;
}
