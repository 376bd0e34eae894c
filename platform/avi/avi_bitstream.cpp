#include "platform/avi/avi_bitstream.h"

#include "platform/avi/avi_reader.h"
#include "platform/avi/ffmpeg_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include <cstring>

namespace avi {

namespace {

struct BsfDeleter {
    void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;

BsfPtr openUnpacker(const std::vector<std::uint8_t>& extradata) {
    quietFfmpegLogs();
    const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
    AVBSFContext* raw = nullptr;
    if (!filter || av_bsf_alloc(filter, &raw) < 0)
        return nullptr;
    BsfPtr ctx(raw);
    ctx->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->par_in->codec_id = AV_CODEC_ID_MPEG4;
    if (!extradata.empty()) {
        ctx->par_in->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->par_in->extradata)
            return nullptr;
        std::memcpy(ctx->par_in->extradata, extradata.data(), extradata.size());
        ctx->par_in->extradata_size = static_cast<int>(extradata.size());
    }
    if (av_bsf_init(ctx.get()) < 0)
        return nullptr;
    return ctx;
}

bool sendPacket(AVBSFContext* ctx, const std::uint8_t* data, std::size_t size) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt || av_new_packet(pkt.get(), static_cast<int>(size)) < 0)
        return false;
    if (size)
        std::memcpy(pkt->data, data, size);
    return av_bsf_send_packet(ctx, pkt.get()) >= 0;
}

// Start of the next start code prefix (00 00 01) at or after i, or size.
std::size_t nextStartCode(const std::uint8_t* d, std::size_t size, std::size_t i) {
    for (; i + 2 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return size;
}

} // namespace

int countVops(const std::uint8_t* d, std::size_t size) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6)
            ++n;
    return n;
}

bool hasPackedMark(const std::uint8_t* d, std::size_t size) {
    auto digits = [&](std::size_t& i) {
        const std::size_t from = i;
        while (i < size && d[i] >= '0' && d[i] <= '9')
            ++i;
        return i > from;
    };
    for (std::size_t i = 0; i + 4 < size; ++i) {
        if (std::memcmp(d + i, "DivX", 4) != 0)
            continue;
        std::size_t at = i + 4;
        if (!digits(at))
            continue;
        if (at + 5 <= size && std::memcmp(d + at, "Build", 5) == 0)
            at += 5;
        else if (at < size && d[at] == 'b')
            ++at;
        else
            continue;
        if (digits(at) && at < size && d[at] == 'p')
            return true;
    }
    return false;
}

struct Mpeg4Unpacker::Impl {
    BsfPtr bsf = openUnpacker({});
    PacketPtr pkt{av_packet_alloc()};
};

Mpeg4Unpacker::Mpeg4Unpacker() : impl_(new Impl) {}
Mpeg4Unpacker::~Mpeg4Unpacker() = default;

void Mpeg4Unpacker::reset() {
    if (impl_->bsf)
        av_bsf_flush(impl_->bsf.get());
}

bool Mpeg4Unpacker::push(const std::uint8_t* chunk, std::size_t size,
                         std::vector<std::uint8_t>& out) {
    if (!impl_->bsf || !impl_->pkt || !sendPacket(impl_->bsf.get(), chunk, size))
        return false;
    const int r = av_bsf_receive_packet(impl_->bsf.get(), impl_->pkt.get());
    if (r == AVERROR(EAGAIN)) {
        // A lone placeholder the filter drops: kept, as decoders skip it the same way.
        out.assign(chunk, chunk + size);
        return true;
    }
    if (r < 0)
        return false;
    out.assign(impl_->pkt->data, impl_->pkt->data + impl_->pkt->size);
    av_packet_unref(impl_->pkt.get());
    return true;
}

std::vector<std::uint8_t> unpackedMpeg4Extradata(const std::vector<std::uint8_t>& extradata) {
    BsfPtr ctx = openUnpacker(extradata);
    if (!ctx || !ctx->par_out->extradata)
        return extradata;
    return std::vector<std::uint8_t>(ctx->par_out->extradata,
                                     ctx->par_out->extradata + ctx->par_out->extradata_size);
}

std::vector<int> h264NalTypes(const std::uint8_t* d, std::size_t size) {
    std::vector<int> types;
    if (size < 4 || nextStartCode(d, size, 0) > 1)
        return types;
    for (std::size_t i = nextStartCode(d, size, 0); i < size; i = nextStartCode(d, size, i + 3))
        if (i + 3 < size)
            types.push_back(d[i + 3] & 0x1F);
    return types;
}

std::vector<std::uint8_t> h264ParameterSets(const std::uint8_t* d, std::size_t size) {
    std::vector<std::uint8_t> out;
    const std::uint8_t startCode[4] = {0, 0, 0, 1};
    for (std::size_t i = nextStartCode(d, size, 0); i < size;) {
        const std::size_t next = nextStartCode(d, size, i + 3);
        std::size_t end = next;
        while (end > i + 3 && d[end - 1] == 0) // the zero of a four-byte start code
            --end;
        if (i + 3 < size && ((d[i + 3] & 0x1F) == 7 || (d[i + 3] & 0x1F) == 8)) {
            out.insert(out.end(), startCode, startCode + 4);
            out.insert(out.end(), d + i + 3, d + end);
        }
        i = next;
    }
    return out;
}

struct H264Order::Impl {
    std::unique_ptr<AVCodecParserContext, ParserDeleter> parser;
    CodecContextPtr ctx;
    std::vector<std::uint8_t> buffer;
};

H264Order::H264Order(const std::vector<std::uint8_t>& extradata) : impl_(new Impl) {
    quietFfmpegLogs();
    impl_->parser.reset(av_parser_init(AV_CODEC_ID_H264));
    impl_->ctx.reset(avcodec_alloc_context3(nullptr));
    if (!impl_->parser || !impl_->ctx)
        return;
    impl_->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    if (!extradata.empty()) {
        impl_->ctx->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (impl_->ctx->extradata) {
            std::memcpy(impl_->ctx->extradata, extradata.data(), extradata.size());
            impl_->ctx->extradata_size = static_cast<int>(extradata.size());
        }
    }
}

H264Order::~H264Order() = default;

bool H264Order::next(const std::uint8_t* data, std::size_t size, int& poc) {
    if (!impl_->parser || !impl_->ctx || size == 0)
        return false;
    impl_->buffer.assign(data, data + size);
    impl_->buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t* out = nullptr;
    int outSize = 0;
    impl_->parser->pict_type = AV_PICTURE_TYPE_NONE;
    av_parser_parse2(impl_->parser.get(), impl_->ctx.get(), &out, &outSize, impl_->buffer.data(),
                     static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize <= 0 || impl_->parser->pict_type == AV_PICTURE_TYPE_NONE)
        return false;
    poc = impl_->parser->output_picture_number;
    return true;
}

// ---- Key frames judged from the data --------------------------------------------------------

// Key frames of a table rebuilt without an index, judged from the data.
bool sampleLooksKey(const AviByteSource& src, DWORD codec, const AviSample& s, bool firstFrame) {
    auto upper = [](DWORD c) {
        DWORD r = 0;
        for (int i = 0; i < 4; ++i) {
            int ch = int((c >> (8 * i)) & 0xFF);
            if (ch >= 'a' && ch <= 'z') {
                ch -= 32;
            }
            r |= DWORD(ch) << (8 * i);
        }
        return r;
    };
    DWORD c = upper(codec);
    if (s.size == 0) {
        return false;
    }
    std::size_t n = std::min<std::size_t>(s.size, 4096);
    std::vector<std::uint8_t> b(n);
    if (!src.readAt(s.offset, b.data(), n)) {
        return false;
    }
    static const DWORD mpeg4[] = {mmioFOURCC('X', 'V', 'I', 'D'), mmioFOURCC('D', 'I', 'V', 'X'),
                                  mmioFOURCC('D', 'X', '5', '0'), mmioFOURCC('F', 'M', 'P', '4'),
                                  mmioFOURCC('M', 'P', '4', 'V')};
    if (std::find(std::begin(mpeg4), std::end(mpeg4), c) != std::end(mpeg4)) {
        for (std::size_t i = 0; i + 4 < n; ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB6) {
                return (b[i + 4] >> 6) == 0;
            }
        }
        return false;
    }
    static const DWORD h264[] = {mmioFOURCC('H', '2', '6', '4'), mmioFOURCC('X', '2', '6', '4'),
                                 mmioFOURCC('A', 'V', 'C', '1')};
    if (std::find(std::begin(h264), std::end(h264), c) != std::end(h264)) {
        for (std::size_t i = 0; i + 3 < n; ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) {
                return true;
            }
        }
        return false;
    }
    static const DWORD intra[] = {0,
                                  mmioFOURCC('M', 'J', 'P', 'G'),
                                  mmioFOURCC('D', 'V', 'S', 'D'),
                                  mmioFOURCC('D', 'V', 'H', 'D'),
                                  mmioFOURCC('D', 'V', 'S', 'L'),
                                  mmioFOURCC('H', 'F', 'Y', 'U'),
                                  mmioFOURCC('F', 'F', 'V', 'H'),
                                  mmioFOURCC('A', 'V', 'R', 'N'),
                                  mmioFOURCC('L', 'J', 'P', 'G')};
    if (std::find(std::begin(intra), std::end(intra), c) != std::end(intra)) {
        return true;
    }
    return firstFrame; // unknown codec: only the first frame is safe to start from
}

// Cinepak frames flagged as key frames in the index are often inter-coded; a real one codes
// every strip intra with full codebooks.
bool cinepakIntra(const AviByteSource& src, const AviSample& s) {
    std::size_t n = std::min<std::size_t>(s.size, 1 << 16);
    std::vector<std::uint8_t> b(n);
    if (n < 10 || !src.readAt(s.offset, b.data(), n)) {
        return false;
    }
    std::size_t strips = std::size_t(b[8]) << 8 | b[9];
    std::size_t p = 10;
    for (std::size_t i = 0; i < strips; ++i) {
        if (p + 12 > n) {
            return false;
        }
        std::size_t stripSize = std::size_t(b[p + 2]) << 8 | b[p + 3];
        if (b[p] != 0x10 || stripSize < 12) {
            return false;
        }
        for (std::size_t q = p + 12; q + 4 <= std::min(p + stripSize, n);) {
            std::size_t chunkSize = std::size_t(b[q + 2]) << 8 | b[q + 3];
            if (b[q] & 0x01) {
                return false; // partial codebook update or inter vectors
            }
            if (chunkSize < 4) {
                break;
            }
            q += chunkSize;
        }
        p += stripSize;
    }
    return true;
}

} // namespace avi
