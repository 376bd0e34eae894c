// How many threads each stage of reading frames gets, from the cores this process may run on:
// the decoder's own threads, the threads that turn pictures into bitmaps, the decoders that
// work side by side for codecs whose frames decode on their own, and the helpers that split
// one frame's pixel loops. Reading every frame gives the converters a share of the cores; at a
// longer step few frames are converted and the decoders get the rest.
#pragma once

#include <cstddef>

namespace platform {

// Cores in this process's affinity mask (taskset, cgroups), at least 1.
std::size_t usableCores() noexcept;

struct ThreadBudget {
    int decoderThreads = 1; // libavcodec's threads for one decoder, the same at any step
    // The same for MPEG-1, MPEG-2 and MPEG-4 Part 2 video, whose threads on many cores are
    // held back by the converters rather than by waiting on each other.
    int mpegDecoderThreads = 1;
    // The same for H.264 read through in order: its frame threads spend much of their time
    // waiting for rows of the pictures they refer to, and more threads than cores fill that
    // time (16 threads were 5-16 % faster than one more than the cores, on two to eight).
    int h264DecoderThreads = 1;
    std::size_t converters = 1; // pictures to bitmaps, beside the decoding
    std::size_t lanes = 1;      // decoders side by side, for frames that decode on their own
    // Decoders side by side on runs of frames from key frames of their own, for codecs whose
    // frame threads wait on each other (H.264), and the frame threads of each decoder but the
    // first.
    std::size_t segmentLanes = 1;
    int segmentDecoderThreads = 1;
    std::size_t bandHelpers = 0; // threads beside the caller's for one frame's pixel loops
};

// step: frames are read every step-th (1: every frame).
ThreadBudget threadBudget(std::size_t cores, long step) noexcept;
inline ThreadBudget threadBudget(long step) noexcept {
    return threadBudget(usableCores(), step);
}

} // namespace platform
