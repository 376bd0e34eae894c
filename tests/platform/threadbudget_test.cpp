// The thread budget follows the cores this process may run on, as taskset sets them.
#include "platform/threadbudget.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>

TEST(ThreadBudget, CoresFollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(platform::usableCores(), std::size_t(CPU_COUNT(&before)));
    int first = 0;
    while (!CPU_ISSET(first, &before)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t cores = platform::usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(cores, 1u);
}

// On few cores nothing waits beside the decoder for pixel loops; reading every frame moves
// cores from the side-by-side decoders to the converters, never below two of each stage. On
// many cores the MPEG decoders' threads leave the converters theirs.
TEST(ThreadBudget, EveryFrameSharesTheCoresAStepGivesTheDecoder) {
    for (std::size_t cores : {1u, 2u, 4u, 8u, 15u, 64u}) {
        SCOPED_TRACE(cores);
        const platform::ThreadBudget every = platform::threadBudget(cores, 1);
        const platform::ThreadBudget stepped = platform::threadBudget(cores, 5);
        EXPECT_GE(every.converters, stepped.converters);
        EXPECT_LE(every.lanes, stepped.lanes);
        EXPECT_GE(every.lanes, 2u);
        EXPECT_GE(every.decoderThreads, 2);
        EXPECT_LE(stepped.decoderThreads, 16);
        EXPECT_GE(every.h264DecoderThreads, every.decoderThreads);
        EXPECT_LE(every.h264DecoderThreads, 16);
        EXPECT_LE(stepped.converters, 2u);
        if (cores <= 4) {
            EXPECT_EQ(every.bandHelpers, 0u);
            EXPECT_EQ(stepped.converters, 1u); // a second one only takes turns with the decoder
        }
        // A decoder is opened before the step is known.
        EXPECT_EQ(every.decoderThreads, stepped.decoderThreads);
        EXPECT_EQ(every.mpegDecoderThreads, stepped.mpegDecoderThreads);
        if (cores < 8) {
            // Frame threads waiting on each other's rows leave a core idle otherwise.
            EXPECT_GT(every.decoderThreads, int(cores));
            EXPECT_EQ(every.mpegDecoderThreads, every.decoderThreads);
        } else {
            EXPECT_GT(every.converters, 1u);
            EXPECT_GE(stepped.decoderThreads, int(std::min<std::size_t>(cores, 16)));
            // The MPEG decoders leave the converters of every frame their cores.
            EXPECT_LE(std::size_t(every.mpegDecoderThreads) + every.converters, cores);
            EXPECT_GE(std::size_t(every.mpegDecoderThreads), std::min<std::size_t>(cores / 2, 16));
        }
    }
}
