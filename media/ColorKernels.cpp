#include "media/ColorKernels.h"

namespace Quadrel::kernels {

// The stride-3 loads vectorise only with byte shuffles (SSSE3 and later), so the loop is built
// for several instruction sets and the best one is picked when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "ssse3", "default")))
#endif
void rgbToGrey(const uchar* __restrict rgb, uchar* __restrict grey, std::size_t pixels) noexcept {
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned r = rgb[3 * i];
        const unsigned g = rgb[3 * i + 1];
        const unsigned b = rgb[3 * i + 2];
        grey[i] = static_cast<uchar>((11 * r + 16 * g + 5 * b) >> 5);
    }
}

} // namespace Quadrel::kernels
