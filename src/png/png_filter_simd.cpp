// SSE2 filters and score for rows of 32 bytes or more; shorter rows go to the plain loops. Every
// filter reads only unfiltered bytes, so 16 bytes are filtered at once with no carried dependency.
// The score is summed with psadbw over min(v, -v) and compared with the limit every 64 bytes: a row
// given up a little later than the plain loop would is still given up, so the choice is the same.
#include "png/png_filter.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

constexpr uint32_t kVectorMinBytes = 32;
constexpr uint32_t kCheckBytes = 64;

FMT_SSE2 inline __m128i Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

FMT_SSE2 inline __m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The Paeth predictor in bytes, without widening: with left and above ordered as low <= high, the
// distances to the nearer of them and to c decide, and a tie between left and above can only arise
// when c lies between them, where c's own distance is smaller still.
FMT_SSE2 inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c)
{
    const __m128i low = _mm_min_epu8(a, b);
    const __m128i high = _mm_max_epu8(a, b);
    const __m128i toHigh = _mm_subs_epu8(high, c);
    const __m128i toLow = _mm_subs_epu8(c, low);
    const __m128i nearer = _mm_min_epu8(toHigh, toLow);
    const __m128i toC = _mm_sub_epi8(_mm_max_epu8(toHigh, toLow), nearer);
    const __m128i least = _mm_min_epu8(nearer, toC);
    const __m128i takeLow = _mm_cmpeq_epi8(least, toHigh);
    const __m128i takeHigh = _mm_cmpeq_epi8(least, toLow);
    return Select(takeLow, low, Select(takeHigh, high, c));
}

template <uint8_t Type>
FMT_SSE2 inline __m128i FilterVector(const uint8_t *row, const uint8_t *previous, uint32_t i, uint32_t distance)
{
    const __m128i x = Load(row + i);
    if constexpr (Type == 1) return _mm_sub_epi8(x, Load(row + i - distance));
    if constexpr (Type == 2) return _mm_sub_epi8(x, Load(previous + i));
    const __m128i a = Load(row + i - distance);
    const __m128i b = Load(previous + i);
    if constexpr (Type == 3) {
        // avg rounds up; the floor of the mean is one less where a + b is odd.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        return _mm_sub_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), odd));
    }
    return _mm_sub_epi8(x, PaethPredict(a, b, Load(previous + i - distance)));
}

FMT_SSE2 inline __m128i VectorScore(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

// The two psadbw sums, each kept in the low 32 bits of its half, wrap as a 32-bit sum would.
FMT_SSE2 inline uint32_t Total(__m128i sums)
{
    return uint32_t(_mm_cvtsi128_si32(sums)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

template <uint8_t Type>
FMT_SSE2 uint32_t FilterLoop(const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance, uint8_t *out,
                             uint32_t limit)
{
    // The first pixel has no left neighbours: the plain loop does it, and its score starts the sum.
    uint32_t score = FilterRowRange(Type, row, previous, 0, distance, distance, out, limit);
    if (score > limit) return score;
    __m128i sums = _mm_setzero_si128();
    uint32_t i = distance;
    for (; i + kCheckBytes <= n; i += kCheckBytes) {
        for (uint32_t k = 0; k < kCheckBytes; k += 16) {
            const __m128i v = FilterVector<Type>(row, previous, i + k, distance);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + k), v);
            sums = _mm_add_epi32(sums, VectorScore(v));
        }
        if (score + Total(sums) > limit) return score + Total(sums);
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i v = FilterVector<Type>(row, previous, i, distance);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
        sums = _mm_add_epi32(sums, VectorScore(v));
    }
    score += Total(sums);
    if (score > limit) return score;
    if (i == n) return score;
    if (n - 16 < distance) return score + FilterRowRange(Type, row, previous, i, n, distance, out, limit - score);
    // The last bytes as one vector ending with the row: filtered bytes depend only on unfiltered ones,
    // so those filtered twice come out the same, and only the new ones are scored.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), FilterVector<Type>(row, previous, n - 16, distance));
    return score + ScoreFilteredRow(out + i, n - i);
}

}  // namespace

FMT_SSE2 uint32_t ScoreFilteredRowSse2(const uint8_t *bytes, uint32_t n)
{
    __m128i sums = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) sums = _mm_add_epi32(sums, VectorScore(Load(bytes + i)));
    return Total(sums) + ScoreFilteredRow(bytes + i, n - i);
}

uint32_t FilterRowSse2(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance,
                       uint8_t *out, uint32_t limit)
{
    if (n < kVectorMinBytes || distance >= n) return FilterRow(filterType, row, previous, n, distance, out, limit);
    switch (filterType) {
    case 1:
        return FilterLoop<1>(row, previous, n, distance, out, limit);
    case 2:
        return FilterLoop<2>(row, previous, n, distance, out, limit);
    case 3:
        return FilterLoop<3>(row, previous, n, distance, out, limit);
    default:
        return FilterLoop<4>(row, previous, n, distance, out, limit);
    }
}

}  // namespace fmt
#endif
