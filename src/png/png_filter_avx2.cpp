// AVX2 filters and score: the SSE2 routines' method on 32 bytes at once, with Paeth worked out in
// bytes. Rows shorter than 64 bytes go to the SSE2 routines; the last bytes of a row that do not fill
// a vector go to the plain loop.
#include "png/png_filter.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

#define FMT_AVX2 __attribute__((target("avx2")))

namespace fmt {
namespace {

constexpr uint32_t kVectorMinBytes = 64;
constexpr uint32_t kCheckBytes = 128;

FMT_AVX2 inline __m256i Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The Paeth predictor in bytes, without widening: with left and above ordered as low <= high, the
// distances to the nearer of them and to c decide, and a tie between left and above can only arise
// when c lies between them, where c's own distance is smaller still.
FMT_AVX2 inline __m256i PaethPredict(__m256i a, __m256i b, __m256i c)
{
    const __m256i low = _mm256_min_epu8(a, b);
    const __m256i high = _mm256_max_epu8(a, b);
    const __m256i toHigh = _mm256_subs_epu8(high, c);
    const __m256i toLow = _mm256_subs_epu8(c, low);
    const __m256i nearer = _mm256_min_epu8(toHigh, toLow);
    const __m256i toC = _mm256_sub_epi8(_mm256_max_epu8(toHigh, toLow), nearer);
    const __m256i least = _mm256_min_epu8(nearer, toC);
    const __m256i takeLow = _mm256_cmpeq_epi8(least, toHigh);
    const __m256i takeHigh = _mm256_cmpeq_epi8(least, toLow);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(c, high, takeHigh), low, takeLow);
}

template <uint8_t Type>
FMT_AVX2 inline __m256i FilterVector(const uint8_t *row, const uint8_t *previous, uint32_t i, uint32_t distance)
{
    const __m256i x = Load(row + i);
    if constexpr (Type == 1) return _mm256_sub_epi8(x, Load(row + i - distance));
    if constexpr (Type == 2) return _mm256_sub_epi8(x, Load(previous + i));
    const __m256i a = Load(row + i - distance);
    const __m256i b = Load(previous + i);
    if constexpr (Type == 3) {
        // avg rounds up; the floor of the mean is one less where a + b is odd.
        const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
        return _mm256_sub_epi8(x, _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd));
    }
    return _mm256_sub_epi8(x, PaethPredict(a, b, Load(previous + i - distance)));
}

FMT_AVX2 inline __m256i VectorScore(__m256i v)
{
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

// The four psadbw sums, each in the low 32 bits of its quarter, wrap as a 32-bit sum would.
FMT_AVX2 inline uint32_t Total(__m256i sums)
{
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return uint32_t(_mm_cvtsi128_si32(half)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

template <uint8_t Type>
FMT_AVX2 uint32_t FilterLoop(const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance, uint8_t *out,
                             uint32_t limit)
{
    // The first pixel has no left neighbours: the plain loop does it, and its score starts the sum.
    uint32_t score = FilterRowRange(Type, row, previous, 0, distance, distance, out, limit);
    if (score > limit) return score;
    __m256i sums = _mm256_setzero_si256();
    uint32_t i = distance;
    for (; i + kCheckBytes <= n; i += kCheckBytes) {
        for (uint32_t k = 0; k < kCheckBytes; k += 32) {
            const __m256i v = FilterVector<Type>(row, previous, i + k, distance);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + k), v);
            sums = _mm256_add_epi32(sums, VectorScore(v));
        }
        if (score + Total(sums) > limit) return score + Total(sums);
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i v = FilterVector<Type>(row, previous, i, distance);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), v);
        sums = _mm256_add_epi32(sums, VectorScore(v));
    }
    score += Total(sums);
    if (score > limit) return score;
    if (i == n) return score;
    if (n - 32 < distance) return score + FilterRowRange(Type, row, previous, i, n, distance, out, limit - score);
    // The last bytes as one vector ending with the row: filtered bytes depend only on unfiltered ones,
    // so those filtered twice come out the same, and only the new ones are scored.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n - 32), FilterVector<Type>(row, previous, n - 32, distance));
    return score + ScoreFilteredRow(out + i, n - i);
}

}  // namespace

FMT_AVX2 uint32_t ScoreFilteredRowAvx2(const uint8_t *bytes, uint32_t n)
{
    __m256i sums = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) sums = _mm256_add_epi32(sums, VectorScore(Load(bytes + i)));
    return Total(sums) + ScoreFilteredRow(bytes + i, n - i);
}

uint32_t FilterRowAvx2(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance,
                       uint8_t *out, uint32_t limit)
{
    if (n < kVectorMinBytes || distance >= n) return FilterRowSse2(filterType, row, previous, n, distance, out, limit);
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
