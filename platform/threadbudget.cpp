#include "platform/threadbudget.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace platform {

std::size_t usableCores() noexcept {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::size_t(std::max(CPU_COUNT(&set), 1));
    }
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

ThreadBudget threadBudget(std::size_t cores, long step) noexcept {
    const std::size_t c = std::max<std::size_t>(cores, 1);
    ThreadBudget b;
    const std::size_t everyFrameConverters = std::clamp<std::size_t>((c + 2) / 3, 1, 6);
    // Every frame: converting a picture, weighing it into grey and counting the levels costs
    // about half of decoding it, so a converter per three cores (two on four). At a step only
    // every step-th picture is converted, but the decoder leaves out the B-frames no one
    // reads and runs so far ahead that on many cores one converter holds it back.
    b.converters = step == 1 ? everyFrameConverters : c >= 8 ? 2 : 1;
    // libavcodec's threads wait on each other's rows and pictures as much as they compute, so
    // one more than the cores keeps them busy (ffmpeg's own choice); libavcodec takes at most
    // 16. A decoder is opened before the step is known and keeps its threads.
    b.decoderThreads = int(std::clamp<std::size_t>(c + 1, 2, 16));
    // MPEG-4 Part 2 on eight cores or more does best with the cores the converters of every
    // frame leave: on fifteen, 16 threads took 1.37 x ffmpeg's decode at every frame and 0.75 x
    // at a step, 10 threads 1.28 x and 0.71-0.73 x; on twelve and on eight, fewer were as fast
    // or faster. MPEG-2's slice threads gained 10 % at every frame too. VP9 and HEVC, whose
    // threads wait on each other's rows as H.264's do, took 3-7 % longer with fewer.
    b.mpegDecoderThreads =
        c >= 8 ? int(std::clamp<std::size_t>(c - everyFrameConverters, 2, 16)) : b.decoderThreads;
    b.h264DecoderThreads = c >= 2 ? 16 : b.decoderThreads;
    const std::size_t left = step == 1 ? c - std::min(c - 1, b.converters) : c;
    // Side-by-side decoders run one picture each and are the slowest stage (MJPEG): all the
    // cores but the converters', at least two so that decoding overlaps.
    b.lanes = std::clamp<std::size_t>(left, 2, 8);
    // H.264's frame threads keep about five cores busy, waiting on each other and on the
    // intra pictures no thread can share: at a step, a second decoder on the next run of
    // frames took 0.85 of the time on fifteen cores and 0.9 on eight, and nothing on four,
    // where the cores are already busy. Every frame gains nothing: the frames a run may
    // decode ahead of the reads are too few. A third decoder took another 0.1 off for 120 MB
    // more at 1080p. The second decoder's eight frame threads were as fast as sixteen, with
    // 60 MB less.
    b.segmentLanes = step > 1 && c >= 8 ? 2 : 1;
    b.segmentDecoderThreads = std::min(b.h264DecoderThreads, 8);
    // The per-frame pixel loops are short: helpers only where cores are left over, so that
    // on few cores they do not take turns with the decoder.
    b.bandHelpers = c >= 8 ? 3 : c >= 6 ? 1 : 0;
    return b;
}

} // namespace platform
