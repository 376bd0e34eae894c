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

// The shuffled grey loop takes sixteen pixels a step: for counts around those steps, and for
// the extreme channel values, it gives the formula's value and writes nothing past the end.
TEST(BgrToGrey, EqualsTheFormulaAndWritesNothingBeyond) {
    std::uint32_t seed = 7;
    for (std::size_t pixels : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 1283u}) {
        SCOPED_TRACE(pixels);
        std::vector<uchar> bgr(3 * pixels);
        for (std::size_t i = 0; i < bgr.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            bgr[i] = static_cast<uchar>(i < 6 ? (i % 2 ? 255 : 0) : seed >> 24);
        }
        constexpr uchar guard = 0xA5;
        std::vector<uchar> grey(pixels + 32, guard);
        kernels::bgrToGrey(bgr.data(), grey.data(), pixels);
        for (std::size_t p = 0; p < pixels; ++p) {
            const unsigned b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
            ASSERT_EQ(grey[p], (11 * r + 16 * g + 5 * b) >> 5) << p;
        }
        for (std::size_t i = pixels; i < grey.size(); ++i) {
            ASSERT_EQ(grey[i], guard) << i;
        }
    }
    // White: the largest sum.
    const std::vector<uchar> white(3 * 20, 255);
    std::vector<uchar> grey(20);
    kernels::bgrToGrey(white.data(), grey.data(), 20);
    EXPECT_EQ(grey, std::vector<uchar>(20, 255));
}
