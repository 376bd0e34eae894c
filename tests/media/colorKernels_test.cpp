#include "media/ColorKernels.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Quadrel;

// The shuffled loop handles five pixels per step and hands the rest to a plain loop: every
// count around those steps swaps each pixel and writes not one byte past the last pixel.
TEST(SwapRedBlue, SwapsEveryPixelAndWritesNothingBeyond) {
    for (std::size_t pixels : {0u, 1u, 4u, 5u, 6u, 7u, 10u, 11u, 16u, 31u, 1920u}) {
        SCOPED_TRACE(pixels);
        std::vector<uchar> in(3 * pixels);
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<uchar>(i * 7 + 1);
        }
        constexpr uchar guard = 0xA5;
        std::vector<uchar> out(3 * pixels + 32, guard);
        kernels::swapRedBlue(in.data(), out.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p) {
            ASSERT_EQ(out[3 * p], in[3 * p + 2]) << p;
            ASSERT_EQ(out[3 * p + 1], in[3 * p + 1]) << p;
            ASSERT_EQ(out[3 * p + 2], in[3 * p]) << p;
        }
        for (std::size_t i = 3 * pixels; i < out.size(); ++i) {
            ASSERT_EQ(out[i], guard) << i;
        }
    }
}
