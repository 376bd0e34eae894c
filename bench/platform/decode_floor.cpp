// The floor under any reader of every frame built on libavcodec: decodes a movie's first video
// stream with libavformat and libavcodec alone, converting nothing (or, FLOOR_GREY, only what a
// detection run needs), and prints how many pictures came out: those inside their runs' spans
// and all decoded. bench/decode-floor.sh times it as a whole process against ffmpeg.
//
//   decode_floor FILE            one decoder, one more frame thread than the cores (at most
//                                16, as ffmpeg chooses)
//   decode_floor FILE LANES      LANES decoders side by side on runs of frames that start at
//                                key frames at least 96 frames apart; run k goes to decoder
//                                k mod LANES, which seeks to its key frame. Each takes its share
//                                of the threads one decoder would have, at least 2
//   FLOOR_THREADS=N              frame threads of each decoder instead
//   FLOOR_GREY=1                 each picture, as it comes out, is also converted on its
//                                decoder's thread as a detection run reads it (PictureConverter:
//                                grey levels and their counts, no rows), then let go: the floor
//                                of a scan that keeps nothing of a frame but its counts
//
// The decoders side by side take no heed of the order a reader wants the frames in, and nothing
// is kept: a reader that must give the frames in order (and hold what later runs decode until
// it is read) does no better.
//
// A run decodes on past its end until a picture at or past the next run's key frame comes out,
// as a reader must for B-frames stored after that key frame; pictures shown before a run's key
// frame (an open group's) are left to the run before. libavformat guesses the timestamps of AVI's
// B-frames, which ends a run up to two pictures early: of the 1080p footage's 800, 784 (MPEG-4)
// and 793 (H.264) are decoded side by side. The floor is that much lower than a whole decode's.
#include "platform/avi/ffmpeg_util.h"
#include "platform/avi/picture_converter.h"
#include "platform/threadbudget.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

constexpr std::int64_t kRunFrames = 96;
constexpr std::int64_t kNoEnd = INT64_MAX;

struct Run {
    std::int64_t start; // stream timestamps [start, end)
    std::int64_t end;
};

struct Input {
    InputPtr format;
    int stream = -1;
};

Input open(const char* path) {
    Input in;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path, nullptr, nullptr) < 0) {
        return in;
    }
    in.format.reset(f);
    if (avformat_find_stream_info(f, nullptr) < 0) {
        in.format.reset();
        return in;
    }
    in.stream = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return in;
}

// Runs from the demuxer's index: each starts at a key frame kRunFrames or more past the start
// of the one before.
std::vector<Run> runsOf(AVStream* st) {
    std::vector<Run> runs{{INT64_MIN, kNoEnd}};
    const std::int64_t span =
        st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
            ? av_rescale_q(kRunFrames, av_inv_q(st->avg_frame_rate), st->time_base)
            : kRunFrames;
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!(e->flags & AVINDEX_KEYFRAME)) {
            continue;
        }
        if (runs.front().start == INT64_MIN) {
            runs.front().start = e->timestamp;
        } else if (e->timestamp >= runs.back().start + span) {
            runs.back().end = e->timestamp;
            runs.push_back({e->timestamp, kNoEnd});
        }
    }
    return runs;
}

CodecContextPtr openDecoder(const AVStream* st, int threads) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr c(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!c || avcodec_parameters_to_context(c.get(), st->codecpar) < 0) {
        return nullptr;
    }
    c->thread_count = threads;
    c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    return avcodec_open2(c.get(), codec, nullptr) < 0 ? nullptr : std::move(c);
}

// Decodes the runs of one lane; counts the pictures each run gives inside its own span. grey:
// every picture decoded is converted as a detection run's reads convert it.
bool decodeLane(const char* path, const std::vector<Run>& runs, std::size_t lane, std::size_t lanes,
                int threads, bool grey, std::atomic<long>& pictures, std::atomic<long>& decoded) {
    Input in = open(path);
    if (!in.format || in.stream < 0) {
        return false;
    }
    AVStream* st = in.format->streams[in.stream];
    CodecContextPtr c = openDecoder(st, threads);
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!c || !pkt || !frame) {
        return false;
    }
    PictureConverter converter;
    std::vector<std::uint8_t> block;
    const BITMAPINFOHEADER target = bgr24Header(st->codecpar->width, st->codecpar->height);
    long counted = 0, all = 0;
    for (std::size_t k = lane; k < runs.size(); k += lanes) {
        const Run& run = runs[k];
        if (run.start != INT64_MIN && (k > 0 || lanes > 1)) {
            if (av_seek_frame(in.format.get(), in.stream, run.start, AVSEEK_FLAG_BACKWARD) < 0) {
                return false;
            }
            avcodec_flush_buffers(c.get());
        }
        bool done = false;
        bool converted = true;
        auto take = [&] {
            while (avcodec_receive_frame(c.get(), frame.get()) == 0) {
                const std::int64_t t = frame->best_effort_timestamp;
                counted += t >= run.start && t < run.end;
                ++all;
                bool withGrey = false;
                converted = converted && (!grey || converter.convert(frame.get(), target, block, 0,
                                                                     true, &withGrey, false));
                done = done || (run.end != kNoEnd && t >= run.end);
                av_frame_unref(frame.get());
            }
        };
        while (!done && av_read_frame(in.format.get(), pkt.get()) >= 0) {
            if (pkt->stream_index == in.stream) {
                avcodec_send_packet(c.get(), pkt.get());
                take();
            }
            av_packet_unref(pkt.get());
        }
        if (!done) {
            avcodec_send_packet(c.get(), nullptr);
            take();
        }
        if (!converted) {
            return false;
        }
    }
    pictures += counted;
    decoded += all;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [LANES]\n", argv[0]);
        return 2;
    }
    quietFfmpegLogs();
    const std::size_t lanes = argc == 3 ? std::size_t(std::max(std::atoi(argv[2]), 1)) : 1;
    Input in = open(argv[1]);
    if (!in.format || in.stream < 0) {
        std::fprintf(stderr, "%s: no video stream\n", argv[1]);
        return 1;
    }
    const std::vector<Run> runs =
        lanes > 1 ? runsOf(in.format->streams[in.stream]) : std::vector<Run>{{INT64_MIN, kNoEnd}};
    in.format.reset();
    const std::size_t wanted = std::min<std::size_t>(platform::usableCores() + 1, 16);
    const char* asked = std::getenv("FLOOR_THREADS");
    const int threads =
        asked ? std::max(std::atoi(asked), 1) : int(std::max<std::size_t>(wanted / lanes, 2));
    const bool grey = std::getenv("FLOOR_GREY") != nullptr;
    std::atomic<long> pictures{0}, decoded{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        workers.emplace_back([&, lane] {
            if (!decodeLane(argv[1], runs, lane, lanes, threads, grey, pictures, decoded)) {
                ok = false;
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    if (!ok) {
        std::fprintf(stderr, "%s: cannot decode\n", argv[1]);
        return 1;
    }
    std::printf("%ld pictures in their runs, %ld decoded%s; %zu runs, %zu decoders of %d threads\n",
                pictures.load(), decoded.load(), grey ? " and weighed into grey" : "", runs.size(),
                lanes, threads);
    return 0;
}
