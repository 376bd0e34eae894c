// The order H.264 pictures are shown in, read from their headers, is the order libavcodec's
// decoder puts them out in; the pictures called droppable are referred to by no other: leaving
// them out changes no other picture. Streams whose order cannot be read say so.
#include "avi_test_util.h"
#include "platform/avi/ffmpeg_util.h"
#include "platform/avi/h264_order.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace avitest;

namespace {

struct OrderCase {
    const char* file;
    bool known;     // the order of every picture is read
    bool droppable; // some pictures are no reference
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c) {
    return os << c.file;
}

const OrderCase kOrderCases[] = {
    {"h264-open-gop.avi", true, true},       // a pyramid of B-frames, groups open
    {"h264-bframes.avi", true, true},        // B-frames that are no references
    {"h264-strict-pyramid.avi", true, true}, // references among the B-frames
    {"h264-weighted-slices.avi", true, true},
    {"h264-no-bframes.avi", true, false}, // counts of type 2: shown as stored
    {"h264-interlaced.avi", false, false},
};

struct Chunks {
    std::vector<std::uint8_t> extra;
    std::vector<std::vector<std::uint8_t>> data;
};

Chunks readChunks(const std::string& path) {
    Chunks c;
    FilePtr f = openFile(path);
    StreamPtr s = f ? getStream(f.get(), streamtypeVIDEO, 0) : nullptr;
    if (!s) {
        return c;
    }
    LONG formatSize = 0;
    AVIStreamReadFormat(s.get(), 0, nullptr, &formatSize);
    std::vector<std::uint8_t> format(static_cast<std::size_t>(std::max<LONG>(formatSize, 0)));
    AVIStreamReadFormat(s.get(), 0, format.data(), &formatSize);
    if (format.size() > sizeof(BITMAPINFOHEADER)) {
        c.extra.assign(format.begin() + sizeof(BITMAPINFOHEADER), format.end());
    }
    for (LONG i = 0; i < AVIStreamLength(s.get()); ++i) {
        LONG bytes = 0, samples = 0;
        AVIStreamRead(s.get(), i, 1, nullptr, 0, &bytes, &samples);
        std::vector<std::uint8_t> d(static_cast<std::size_t>(bytes));
        AVIStreamRead(s.get(), i, 1, d.data(), bytes, &bytes, &samples);
        c.data.push_back(std::move(d));
    }
    return c;
}

// Decodes the chunks except those left out on one thread: the chunk number of each picture in
// the order put out, and each picture's planes by chunk number.
std::vector<int> decode(const Chunks& c, const std::vector<bool>& leaveOut,
                        std::map<int, std::vector<std::uint8_t>>& pictures) {
    std::vector<int> order;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        return order;
    }
    FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            const int n = int(frame->pts);
            order.push_back(n);
            std::vector<std::uint8_t>& planes = pictures[n];
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? frame->height : (frame->height + 1) / 2;
                const int width = p == 0 ? frame->width : (frame->width + 1) / 2;
                for (int y = 0; y < rows; ++y) {
                    const std::uint8_t* row =
                        frame->data[p] + std::ptrdiff_t(frame->linesize[p]) * y;
                    planes.insert(planes.end(), row, row + width);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    for (std::size_t i = 0; i < c.data.size(); ++i) {
        if (leaveOut[i] || c.data[i].empty()) {
            continue;
        }
        PacketPtr pkt(av_packet_alloc());
        av_new_packet(pkt.get(), int(c.data[i].size()));
        std::copy(c.data[i].begin(), c.data[i].end(), pkt->data);
        pkt->pts = pkt->dts = std::int64_t(i);
        avcodec_send_packet(ctx.get(), pkt.get());
        drain();
    }
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    return order;
}

class ShownOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ShownOrder, IsTheDecodersAndDroppablePicturesAreNoReferences) {
    const OrderCase& oc = GetParam();
    const Chunks c = readChunks(fixture(oc.file));
    ASSERT_FALSE(c.data.empty());
    h264::OrderReader reader(c.extra.data(), c.extra.size());
    std::vector<h264::PictureHeaders> headers;
    for (const auto& d : c.data) {
        headers.push_back(reader.next(d.data(), d.size()));
    }
    std::map<int, std::vector<std::uint8_t>> full;
    const std::vector<int> shown = decode(c, std::vector<bool>(c.data.size(), false), full);
    ASSERT_EQ(shown.size(), c.data.size());
    if (!oc.known) {
        EXPECT_TRUE(
            std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.known; }));
        return;
    }
    std::vector<int> sorted(c.data.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    for (int n : sorted) {
        ASSERT_TRUE(headers[std::size_t(n)].known) << "chunk " << n;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        return headers[std::size_t(a)].order < headers[std::size_t(b)].order;
    });
    EXPECT_EQ(sorted, shown);

    // Decoding again without the droppable pictures changes none of the others.
    std::vector<bool> leaveOut;
    for (const auto& h : headers) {
        leaveOut.push_back(h.droppable);
    }
    const auto dropped = std::count(leaveOut.begin(), leaveOut.end(), true);
    EXPECT_EQ(dropped > 0, oc.droppable);
    std::map<int, std::vector<std::uint8_t>> without;
    const std::vector<int> rest = decode(c, leaveOut, without);
    EXPECT_EQ(rest.size(), c.data.size() - std::size_t(dropped));
    for (int n : rest) {
        EXPECT_FALSE(leaveOut[std::size_t(n)]);
        EXPECT_TRUE(without[n] == full[n]) << "chunk " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ShownOrder, testing::ValuesIn(kOrderCases));

// Damaged and cut headers give unknown pictures, not a wrong order or a read past the data.
TEST(ShownOrderDamage, CutOrGarbledHeadersAreUnknown) {
    const Chunks c = readChunks(fixture("h264-bframes.avi"));
    ASSERT_GT(c.data.size(), 3u);
    h264::OrderReader reader(c.extra.data(), c.extra.size());
    ASSERT_TRUE(reader.next(c.data[0].data(), c.data[0].size()).known);
    const std::vector<std::uint8_t>& second = c.data[1];
    for (std::size_t keep : {std::size_t(0), std::size_t(4), std::size_t(5), std::size_t(6)}) {
        const std::vector<std::uint8_t> cut(
            second.begin(), second.begin() + std::ptrdiff_t(std::min(keep, second.size())));
        EXPECT_FALSE(reader.next(cut.data(), cut.size()).known) << keep << " bytes";
    }
    // A slice naming a picture parameter set that was never given.
    h264::OrderReader bare(nullptr, 0);
    EXPECT_FALSE(bare.next(second.data(), second.size()).known);
}

// IDR pictures are told from key frames that are none: a run of frames may end before an IDR
// picture only, where every picture stored before it is shown before it.
TEST(ShownOrderIdr, IdrPicturesAreToldFromOtherKeyFrames) {
    const struct {
        const char* file;
        int idr; // IDR pictures in the stream
    } cases[] = {
        {"h264-long.avi", 10},         // 300 frames, an IDR picture every 30
        {"h264-long-open-gop.avi", 1}, // later key frames are no IDR pictures
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Chunks chunks = readChunks(fixture(c.file));
        ASSERT_FALSE(chunks.data.empty());
        h264::OrderReader reader(chunks.extra.data(), chunks.extra.size());
        int idr = 0;
        for (const auto& d : chunks.data) {
            const h264::PictureHeaders h = reader.next(d.data(), d.size());
            ASSERT_TRUE(h.known);
            EXPECT_EQ(h.showsPrior, h.idr); // no encoder here drops the pictures before one
            idr += h.idr;
        }
        EXPECT_EQ(idr, c.idr);
    }
}

} // namespace
