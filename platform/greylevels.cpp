#include "platform/greylevels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCENORA_X86_GREY 1
#endif

namespace platform {
namespace {

void bgrToGreyScalar(const std::uint8_t* __restrict bgr, std::uint8_t* __restrict grey,
                     std::size_t pixels) noexcept {
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned b = bgr[3 * i];
        const unsigned g = bgr[3 * i + 1];
        const unsigned r = bgr[3 * i + 2];
        grey[i] = static_cast<std::uint8_t>((11 * r + 16 * g + 5 * b) >> 5);
    }
}

#ifdef SCENORA_X86_GREY
// The shuffles that gather one channel's bytes of sixteen pixels from the three 16-byte groups
// holding them: kChannelPicks[channel][group], channels as stored (blue, green, red).
alignas(16) constexpr std::int8_t kChannelPicks[3][3][16] = {
    {{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}},
    {{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}},
    {{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
     {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}},
};

__attribute__((target("ssse3"))) inline __m128i pickMask(int channel, int group) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kChannelPicks[channel][group]));
}

__attribute__((target("ssse3"))) inline __m128i pick(__m128i a, __m128i b, __m128i c,
                                                     int channel) noexcept {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, pickMask(channel, 0)),
                                     _mm_shuffle_epi8(b, pickMask(channel, 1))),
                        _mm_shuffle_epi8(c, pickMask(channel, 2)));
}

// (11 r + 16 g + 5 b) >> 5 on eight 16-bit lanes.
__attribute__((target("ssse3"))) inline __m128i weigh(__m128i r, __m128i g, __m128i b) noexcept {
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(11)), _mm_slli_epi16(g, 4)),
                      _mm_mullo_epi16(b, _mm_set1_epi16(5)));
    return _mm_srli_epi16(sum, 5);
}

// Sixteen pixels a step: three shuffles per channel gather its bytes from the 48 loaded, the
// weighted sum is taken in 16 bits (at most 32 x 255, no overflow) and shifted as the scalar
// loop does, so the values are the same.
__attribute__((target("ssse3"))) void bgrToGreySsse3(const std::uint8_t* __restrict bgr,
                                                     std::uint8_t* __restrict grey,
                                                     std::size_t pixels) noexcept {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= pixels; i += 16, bgr += 48, grey += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
        const __m128i blue = pick(a, b, c, 0);
        const __m128i green = pick(a, b, c, 1);
        const __m128i red = pick(a, b, c, 2);
        const __m128i low = weigh(_mm_unpacklo_epi8(red, zero), _mm_unpacklo_epi8(green, zero),
                                  _mm_unpacklo_epi8(blue, zero));
        const __m128i high = weigh(_mm_unpackhi_epi8(red, zero), _mm_unpackhi_epi8(green, zero),
                                   _mm_unpackhi_epi8(blue, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey), _mm_packus_epi16(low, high));
    }
    bgrToGreyScalar(bgr, grey, pixels - i);
}

// Thirty-two pixels a step: each 128-bit half does what the SSSE3 step does for sixteen pixels
// (byte shuffles stay within a half), on 96 bytes loaded as two groups of 48.
__attribute__((target("avx2"))) inline __m256i loadHalves(const std::uint8_t* p) noexcept {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

__attribute__((target("avx2"))) inline __m256i pick(__m256i a, __m256i b, __m256i c,
                                                    int channel) noexcept {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(pickMask(channel, 0))),
                        _mm256_shuffle_epi8(b, _mm256_broadcastsi128_si256(pickMask(channel, 1)))),
        _mm256_shuffle_epi8(c, _mm256_broadcastsi128_si256(pickMask(channel, 2))));
}

__attribute__((target("avx2"))) inline __m256i weigh(__m256i r, __m256i g, __m256i b) noexcept {
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(11)), _mm256_slli_epi16(g, 4)),
        _mm256_mullo_epi16(b, _mm256_set1_epi16(5)));
    return _mm256_srli_epi16(sum, 5);
}

__attribute__((target("avx2"))) void bgrToGreyAvx2(const std::uint8_t* __restrict bgr,
                                                   std::uint8_t* __restrict grey,
                                                   std::size_t pixels) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= pixels; i += 32, bgr += 96, grey += 32) {
        const __m256i a = loadHalves(bgr);
        const __m256i b = loadHalves(bgr + 16);
        const __m256i c = loadHalves(bgr + 32);
        const __m256i blue = pick(a, b, c, 0);
        const __m256i green = pick(a, b, c, 1);
        const __m256i red = pick(a, b, c, 2);
        const __m256i low =
            weigh(_mm256_unpacklo_epi8(red, zero), _mm256_unpacklo_epi8(green, zero),
                  _mm256_unpacklo_epi8(blue, zero));
        const __m256i high =
            weigh(_mm256_unpackhi_epi8(red, zero), _mm256_unpackhi_epi8(green, zero),
                  _mm256_unpackhi_epi8(blue, zero));
        // Packing works within each half, which keeps the pixels in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey), _mm256_packus_epi16(low, high));
    }
    bgrToGreySsse3(bgr, grey, pixels - i);
}

bool hasAvx2() noexcept {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool hasSsse3() noexcept {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void bgrToGrey(const std::uint8_t* __restrict bgr, std::uint8_t* __restrict grey,
               std::size_t pixels) noexcept {
#ifdef SCENORA_X86_GREY
    if (hasAvx2()) {
        bgrToGreyAvx2(bgr, grey, pixels);
        return;
    }
    if (hasSsse3()) {
        bgrToGreySsse3(bgr, grey, pixels);
        return;
    }
#endif
    bgrToGreyScalar(bgr, grey, pixels);
}

void countGreyLevels(const std::uint8_t* grey, std::size_t pixels, std::uint32_t* counts) noexcept {
    // Four partial tables break the store-to-load chain when neighbouring pixels share a level.
    std::uint32_t partial[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        ++partial[0][grey[i]];
        ++partial[1][grey[i + 1]];
        ++partial[2][grey[i + 2]];
        ++partial[3][grey[i + 3]];
    }
    for (; i < pixels; ++i) {
        ++partial[0][grey[i]];
    }
    for (int v = 0; v < 256; ++v) {
        counts[v] += partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
}

} // namespace platform
