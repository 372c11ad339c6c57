// SSE2 filter reversal for rows of 128 bytes or more with 2- to 8-byte pixels; anything else goes to
// the plain loops, whose results these routines reproduce exactly. Compiled with a per-function
// target so the 32-bit build runs it only where CpuFeatures reports SSE2.
#include "png/png_unfilter.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

// Exactly the pixel's bytes, into the low lanes; the other lanes are zero.
template <uint32_t Bpp>
FMT_SSE2 inline __m128i LoadPixel(const uint8_t *p)
{
    if constexpr (Bpp <= 4) {
        uint32_t v = 0;
        std::memcpy(&v, p, Bpp);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    } else {
        uint64_t v = 0;
        std::memcpy(&v, p, Bpp);
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&v));
    }
}

template <uint32_t Bpp>
FMT_SSE2 inline void StorePixel(uint8_t *p, __m128i v)
{
    if constexpr (Bpp <= 4) {
        const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &w, Bpp);
    } else {
        uint64_t w;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&w), v);
        std::memcpy(p, &w, Bpp);
    }
}

// Sub is a running sum over bytes Bpp apart: each 16-byte block gets the previous block's last
// pixel added to its first, then a log-step prefix sum spreads it through the block.
template <uint32_t Bpp>
FMT_SSE2 void UndoSub(uint8_t *row, uint32_t n)
{
    __m128i last = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        x = _mm_add_epi8(x, _mm_srli_si128(last, 16 - Bpp));
        x = _mm_add_epi8(x, _mm_slli_si128(x, Bpp));
        if constexpr (2 * Bpp < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * Bpp));
        if constexpr (4 * Bpp < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * Bpp));
        if constexpr (8 * Bpp < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * Bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), x);
        last = x;
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Bpp]);
}

FMT_SSE2 void UndoUp(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(previous + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

// One pixel at a time, all channels at once; the byte average rounds up, so take off the odd bit.
template <uint32_t Bpp>
FMT_SSE2 void UndoAverage(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + Bpp <= n; i += Bpp) {
        const __m128i b = LoadPixel<Bpp>(previous + i);
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
        const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
        a = _mm_add_epi8(LoadPixel<Bpp>(row + i), average);
        StorePixel<Bpp>(row + i, a);
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - Bpp] + previous[i]) >> 1));
}

FMT_SSE2 inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

FMT_SSE2 inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Paeth in 16-bit lanes so a + b - 2c cannot overflow: a, b, c are the left, upper and upper-left
// pixels; the predictor is a unless b or c is strictly nearer, then b unless c is strictly nearer.
template <uint32_t Bpp>
FMT_SSE2 void UndoPaeth(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero;
    uint32_t i = 0;
    for (; i + Bpp <= n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(previous + i), zero);
        const __m128i x = _mm_unpacklo_epi8(LoadPixel<Bpp>(row + i), zero);
        const __m128i toA = _mm_sub_epi16(b, c);
        const __m128i toB = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(toA);
        const __m128i pb = Abs16(toB);
        const __m128i pc = Abs16(_mm_add_epi16(toA, toB));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
        a = _mm_and_si128(_mm_add_epi16(x, Select(notA, bOrC, a)), low);
        StorePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
        c = b;
    }
    for (; i < n; ++i) {
        const int left = row[i - Bpp], up = previous[i], corner = previous[i - Bpp];
        const int pa = up > corner ? up - corner : corner - up;
        const int pb = left > corner ? left - corner : corner - left;
        const int sum = left + up - 2 * corner;
        const int pc = sum < 0 ? -sum : sum;
        const int predictor = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : corner);
        row[i] = static_cast<uint8_t>(row[i] + predictor);
    }
}

template <uint32_t Bpp>
FMT_SSE2 bool UnfilterWithWidth(uint8_t *row, const uint8_t *previous, uint32_t n, uint8_t filterType)
{
    switch (filterType) {
    case FILTER_SUB: UndoSub<Bpp>(row, n); return true;
    case FILTER_UP: UndoUp(row, previous, n); return true;
    case FILTER_AVERAGE: UndoAverage<Bpp>(row, previous, n); return true;
    case FILTER_PAETH: UndoPaeth<Bpp>(row, previous, n); return true;
    default: return false;
    }
}

FMT_SSE2 bool UnfilterVector(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp,
                             uint8_t filterType)
{
    switch (bpp) {
    case 2: return UnfilterWithWidth<2>(row, previous, n, filterType);
    case 3: return UnfilterWithWidth<3>(row, previous, n, filterType);
    case 4: return UnfilterWithWidth<4>(row, previous, n, filterType);
    case 6: return UnfilterWithWidth<6>(row, previous, n, filterType);
    case 8: return UnfilterWithWidth<8>(row, previous, n, filterType);
    default: return false;
    }
}

}  // namespace

void UnfilterRowSse2(const RowInfo &info, uint8_t *row, const uint8_t *previous, uint8_t filterType)
{
    const uint32_t bpp = FilterDistance(info);
    if (info.RowBytes >= kVectorUnfilterMinBytes && bpp >= 2 &&
        UnfilterVector(row, previous, info.RowBytes, bpp, filterType))
        return;
    UnfilterRow(info, row, previous, filterType);
}

}  // namespace fmt

#endif
