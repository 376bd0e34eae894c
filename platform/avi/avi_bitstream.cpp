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
    if (!filter || av_bsf_alloc(filter, &raw) < 0) {
        return nullptr;
    }
    BsfPtr ctx(raw);
    ctx->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->par_in->codec_id = AV_CODEC_ID_MPEG4;
    if (!extradata.empty()) {
        ctx->par_in->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->par_in->extradata) {
            return nullptr;
        }
        std::memcpy(ctx->par_in->extradata, extradata.data(), extradata.size());
        ctx->par_in->extradata_size = static_cast<int>(extradata.size());
    }
    if (av_bsf_init(ctx.get()) < 0) {
        return nullptr;
    }
    return ctx;
}

bool sendPacket(AVBSFContext* ctx, const std::uint8_t* data, std::size_t size) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt || av_new_packet(pkt.get(), static_cast<int>(size)) < 0) {
        return false;
    }
    if (size) {
        std::memcpy(pkt->data, data, size);
    }
    return av_bsf_send_packet(ctx, pkt.get()) >= 0;
}

// Start of the next start code prefix (00 00 01) at or after i, or size.
std::size_t nextStartCode(const std::uint8_t* d, std::size_t size, std::size_t i) {
    for (; i + 2 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

} // namespace

int countVops(const std::uint8_t* d, std::size_t size) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) {
            ++n;
        }
    }
    return n;
}

bool hasPackedMark(const std::uint8_t* d, std::size_t size) {
    auto digits = [&](std::size_t& i) {
        const std::size_t from = i;
        while (i < size && d[i] >= '0' && d[i] <= '9') {
            ++i;
        }
        return i > from;
    };
    for (std::size_t i = 0; i + 4 < size; ++i) {
        if (std::memcmp(d + i, "DivX", 4) != 0) {
            continue;
        }
        std::size_t at = i + 4;
        if (!digits(at)) {
            continue;
        }
        if (at + 5 <= size && std::memcmp(d + at, "Build", 5) == 0) {
            at += 5;
        } else if (at < size && d[at] == 'b') {
            ++at;
        } else {
            continue;
        }
        if (digits(at) && at < size && d[at] == 'p') {
            return true;
        }
    }
    return false;
}

struct Mpeg4Unpacker::Impl {
    BsfPtr bsf = openUnpacker({});
    PacketPtr pkt{av_packet_alloc()};
};

Mpeg4Unpacker::Mpeg4Unpacker() : m_impl(new Impl) {}
Mpeg4Unpacker::~Mpeg4Unpacker() = default;

void Mpeg4Unpacker::reset() {
    if (m_impl->bsf) {
        av_bsf_flush(m_impl->bsf.get());
    }
}

bool Mpeg4Unpacker::push(const std::uint8_t* chunk, std::size_t size,
                         std::vector<std::uint8_t>& out) {
    if (!m_impl->bsf || !m_impl->pkt || !sendPacket(m_impl->bsf.get(), chunk, size)) {
        return false;
    }
    const int r = av_bsf_receive_packet(m_impl->bsf.get(), m_impl->pkt.get());
    if (r == AVERROR(EAGAIN)) {
        // A lone placeholder the filter drops: kept, as decoders skip it the same way.
        out.assign(chunk, chunk + size);
        return true;
    }
    if (r < 0) {
        return false;
    }
    out.assign(m_impl->pkt->data, m_impl->pkt->data + m_impl->pkt->size);
    av_packet_unref(m_impl->pkt.get());
    return true;
}

std::vector<std::uint8_t> unpackedMpeg4Extradata(const std::vector<std::uint8_t>& extradata) {
    BsfPtr ctx = openUnpacker(extradata);
    if (!ctx || !ctx->par_out->extradata) {
        return extradata;
    }
    return std::vector<std::uint8_t>(ctx->par_out->extradata,
                                     ctx->par_out->extradata + ctx->par_out->extradata_size);
}

std::vector<int> h264NalTypes(const std::uint8_t* d, std::size_t size) {
    std::vector<int> types;
    if (size < 4 || nextStartCode(d, size, 0) > 1) {
        return types;
    }
    for (std::size_t i = nextStartCode(d, size, 0); i < size; i = nextStartCode(d, size, i + 3)) {
        if (i + 3 < size) {
            types.push_back(d[i + 3] & 0x1F);
        }
    }
    return types;
}

std::vector<std::uint8_t> h264ParameterSets(const std::uint8_t* d, std::size_t size) {
    std::vector<std::uint8_t> out;
    const std::uint8_t startCode[4] = {0, 0, 0, 1};
    for (std::size_t i = nextStartCode(d, size, 0); i < size;) {
        const std::size_t next = nextStartCode(d, size, i + 3);
        std::size_t end = next;
        while (end > i + 3 && d[end - 1] == 0) { // the zero of a four-byte start code
            --end;
        }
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
    // Never opened as a decoder; it only hands the extra data to the parser.
    CodecContextPtr ctx;
    std::vector<std::uint8_t> buffer;
};

H264Order::H264Order(const std::vector<std::uint8_t>& extradata) : m_impl(new Impl) {
    quietFfmpegLogs();
    m_impl->parser.reset(av_parser_init(AV_CODEC_ID_H264));
    m_impl->ctx.reset(avcodec_alloc_context3(nullptr));
    if (!m_impl->parser || !m_impl->ctx) {
        return;
    }
    m_impl->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    if (!extradata.empty()) {
        m_impl->ctx->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_impl->ctx->extradata) {
            std::memcpy(m_impl->ctx->extradata, extradata.data(), extradata.size());
            m_impl->ctx->extradata_size = static_cast<int>(extradata.size());
        }
    }
}

H264Order::~H264Order() = default;

bool H264Order::next(const std::uint8_t* data, std::size_t size, int& poc) {
    if (!m_impl->parser || !m_impl->ctx || size == 0) {
        return false;
    }
    m_impl->buffer.assign(data, data + size);
    m_impl->buffer.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t* out = nullptr;
    int outSize = 0;
    m_impl->parser->pict_type = AV_PICTURE_TYPE_NONE;
    av_parser_parse2(m_impl->parser.get(), m_impl->ctx.get(), &out, &outSize, m_impl->buffer.data(),
                     static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize <= 0 || m_impl->parser->pict_type == AV_PICTURE_TYPE_NONE) {
        return false;
    }
    poc = m_impl->parser->output_picture_number;
    return true;
}

// ---- Key frames judged from the data --------------------------------------------------------

// Key frames of a table rebuilt without an index, judged from the data.
bool sampleLooksKey(const AviByteSource& src, DWORD codec, const AviSample& s, bool firstFrame) {
    if (s.size == 0) {
        return false;
    }
    std::size_t n = std::min<std::size_t>(s.size, 4096);
    std::vector<std::uint8_t> b(n);
    if (!src.readAt(s.offset, b.data(), n)) {
        return false;
    }
    if (isMpeg4Part2(codec)) {
        for (std::size_t i = 0; i + 4 < n; ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB6) {
                return (b[i + 4] >> 6) == 0;
            }
        }
        return false;
    }
    if (isH264(codec)) {
        for (std::size_t i = 0; i + 3 < n; ++i) {
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) {
                return true;
            }
        }
        return false;
    }
    if (isIntraOnly(codec)) {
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
