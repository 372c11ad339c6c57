// SSE2 twin of ComposeJngRow, byte for byte the same: sixteen pixels a step on 16-bit lanes, where
// t = s a + 255 (255 - a) + 128 and t + (t >> 8) stay below 65536, so every step is exact. Colour rows
// spread each alpha over its pixel's three samples with word shuffles. Per-function target, so the
// 32-bit build runs it only where CpuFeatures reports SSE2.
#include "jng/jng_compose.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

FMT_SSE2 inline __m128i OverWhite16(__m128i sample, __m128i alpha)
{
    const __m128i full = _mm_set1_epi16(255);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(sample, alpha), _mm_mullo_epi16(full, _mm_sub_epi16(full, alpha)));
    t = _mm_add_epi16(t, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// The alphas of pixels 0 to 7 (16-bit lanes) for samples 0-7, 8-15 and 16-23 of three-byte pixels:
// a0 a0 a0 a1 a1 a1 a2 a2, a2 a3 a3 a3 a4 a4 a4 a5, a5 a5 a6 a6 a6 a7 a7 a7.
FMT_SSE2 inline __m128i SpreadFirst(__m128i a)
{
    const __m128i x = _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 0, 0));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(2, 2, 1, 1));
}

FMT_SSE2 inline __m128i SpreadSecond(__m128i a)
{
    const __m128i x = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 2, 1, 1));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(1, 1, 1, 0)), _MM_SHUFFLE(1, 0, 0, 0));
}

FMT_SSE2 inline __m128i SpreadThird(__m128i a)
{
    const __m128i x = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 3, 2));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 2, 1, 1)), _MM_SHUFFLE(1, 1, 1, 0));
}

FMT_SSE2 inline __m128i Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
FMT_SSE2 inline void Store(uint8_t *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }

// 24 samples (8 pixels) at row with the alphas of those pixels in lanes.
FMT_SSE2 inline void ComposeColourEight(const uint8_t *row, __m128i alpha, __m128i *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = Load(row);
    const __m128i third = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + 16));
    out[0] = OverWhite16(_mm_unpacklo_epi8(first, zero), SpreadFirst(alpha));
    out[1] = OverWhite16(_mm_unpackhi_epi8(first, zero), SpreadSecond(alpha));
    out[2] = OverWhite16(_mm_unpacklo_epi8(third, zero), SpreadThird(alpha));
}

}  // namespace

FMT_SSE2 void ComposeJngRowSse2(uint8_t *row, const uint8_t *alpha, uint32_t width, uint32_t channels)
{
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    if (channels == 1) {
        for (; x + 16 <= width; x += 16) {
            const __m128i a = Load(alpha + x), s = Load(row + x);
            const __m128i low = OverWhite16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(a, zero));
            const __m128i high = OverWhite16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(a, zero));
            Store(row + x, _mm_packus_epi16(low, high));
        }
    } else if (channels == 3) {
        for (; x + 16 <= width; x += 16) {
            const __m128i a = Load(alpha + x);
            __m128i composed[6];
            ComposeColourEight(row + 3 * x, _mm_unpacklo_epi8(a, zero), composed);
            ComposeColourEight(row + 3 * x + 24, _mm_unpackhi_epi8(a, zero), composed + 3);
            Store(row + 3 * x, _mm_packus_epi16(composed[0], composed[1]));
            Store(row + 3 * x + 16, _mm_packus_epi16(composed[2], composed[3]));
            Store(row + 3 * x + 32, _mm_packus_epi16(composed[4], composed[5]));
        }
    }
    ComposeJngRow(row + x * channels, alpha + x, width - x, channels);
}

}  // namespace fmt

#endif
