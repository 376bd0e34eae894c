#include "media/ColorKernels.h"

#include "platform/greylevels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCENORA_X86_KERNELS 1
#endif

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

namespace {

void swapRedBlueScalar(const uchar* __restrict in, uchar* __restrict out,
                       std::size_t pixels) noexcept {
    for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        const uchar first = in[0];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = first;
    }
}

#ifdef SCENORA_X86_KERNELS
// Five whole pixels per 16-byte shuffle; the sixteenth byte written is rewritten by the next
// step, and the last pixels go through the scalar loop so that nothing is written past the end.
__attribute__((target("ssse3"))) void
swapRedBlueSsse3(const uchar* __restrict in, uchar* __restrict out, std::size_t pixels) noexcept {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 6 <= pixels; i += 5, in += 15, out += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    }
    swapRedBlueScalar(in, out, pixels - i);
}

bool hasSsse3() noexcept {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void bgrToGrey(const uchar* __restrict bgr, uchar* __restrict grey, std::size_t pixels) noexcept {
    platform::bgrToGrey(bgr, grey, pixels);
}

void swapRedBlue(const uchar* __restrict in, uchar* __restrict out, std::size_t pixels) noexcept {
#ifdef SCENORA_X86_KERNELS
    if (hasSsse3()) {
        swapRedBlueSsse3(in, out, pixels);
        return;
    }
#endif
    swapRedBlueScalar(in, out, pixels);
}

} // namespace Quadrel::kernels
