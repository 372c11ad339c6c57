// SSE2 filter reversal for rows of 128 bytes or more (for one-byte pixels Sub and Up only), and for
// pairs of Paeth or Average rows of three- and four-byte pixels; anything else goes to the plain
// loops, whose results these routines reproduce exactly. Compiled with a per-function
// target so the 32-bit build runs it only where CpuFeatures reports SSE2.
#include "png/png_unfilter.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

// Exactly the pixel's bytes, into the low lanes; the other lanes are zero. Built in registers: a
// narrow copy through memory followed by a wide load would stall store forwarding on every pixel.
template <uint32_t Bpp>
FMT_SSE2 inline __m128i LoadPixel(const uint8_t *p)
{
    if constexpr (Bpp == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    if constexpr (Bpp == 2 || Bpp == 3) {
        uint16_t low;
        std::memcpy(&low, p, 2);
        if constexpr (Bpp == 2) return _mm_cvtsi32_si128(low);
        return _mm_cvtsi32_si128(low | p[2] << 16);
    }
    uint32_t word;
    std::memcpy(&word, p, 4);
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(word));
    if constexpr (Bpp == 4) return x;
    uint16_t high;
    std::memcpy(&high, p + 4, 2);
    return _mm_insert_epi16(x, high, 2);
}

// The pixel's bytes and those after it up to a 4- or 8-byte load, for pixels that are not the
// row's last; the lanes past the pixel are never stored.
template <uint32_t Bpp>
constexpr uint32_t kWideLoad = Bpp <= 4 ? 4 : 8;

template <uint32_t Bpp>
FMT_SSE2 inline __m128i LoadWide(const uint8_t *p)
{
    if constexpr (kWideLoad<Bpp> == 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(word));
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// Stores exactly the pixel's bytes, straight from registers.
template <uint32_t Bpp>
FMT_SSE2 inline void StorePixel(uint8_t *p, __m128i v)
{
    if constexpr (Bpp == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
        return;
    }
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if constexpr (Bpp == 4 || Bpp == 6) std::memcpy(p, &word, 4);
    if constexpr (Bpp == 2 || Bpp == 3) {
        const uint16_t low = static_cast<uint16_t>(word);
        std::memcpy(p, &low, 2);
    }
    if constexpr (Bpp == 3) p[2] = static_cast<uint8_t>(word >> 16);
    if constexpr (Bpp == 6) {
        const uint16_t high = static_cast<uint16_t>(_mm_extract_epi16(v, 2));
        std::memcpy(p + 4, &high, 2);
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

// The last pixel of a block of one- or two-byte pixels in every lane.
template <uint32_t Bpp>
FMT_SSE2 inline __m128i BroadcastLastPixel(__m128i x)
{
    if constexpr (Bpp == 1) x = _mm_unpackhi_epi8(x, x);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
}

// Narrow pixels take the prefix sum of each block apart from the carry, so that the chain from one
// block to the next is only the carry's add and broadcast, not the four steps of the sum.
template <uint32_t Bpp>
FMT_SSE2 void UndoSubNarrow(uint8_t *row, uint32_t n)
{
    __m128i carry = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, Bpp));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * Bpp));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * Bpp));
        if constexpr (Bpp == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), x);
        carry = BroadcastLastPixel<Bpp>(x);
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + (i >= Bpp ? row[i - Bpp] : 0));
}

FMT_SSE2 void UndoUp(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (uint32_t k = 0; k < 64; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(previous + i + k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i + k), _mm_add_epi8(x, b));
        }
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(previous + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

// One pixel at a time, all channels at once. The byte average rounds up, but on complements it
// gives the complement of the average rounded down: with A = ~a, B = ~b, the unfiltered pixel is
// x + ~avg(A, B), so its complement is avg(A, B) - x. Carrying the complement keeps the chain from
// one pixel to the next at two instructions.
FMT_SSE2 inline __m128i AverageComplement(__m128i notA, __m128i notB, __m128i x)
{
    return _mm_sub_epi8(_mm_avg_epu8(notA, notB), x);
}

template <uint32_t Bpp>
FMT_SSE2 void UndoAverage(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones;
    uint32_t i = 0;
    for (; i + kWideLoad<Bpp> <= n; i += Bpp) {
        const __m128i notB = _mm_xor_si128(LoadWide<Bpp>(previous + i), ones);
        notA = AverageComplement(notA, notB, LoadWide<Bpp>(row + i));
        StorePixel<Bpp>(row + i, _mm_xor_si128(notA, ones));
    }
    for (; i + Bpp <= n; i += Bpp) {
        const __m128i notB = _mm_xor_si128(LoadPixel<Bpp>(previous + i), ones);
        notA = AverageComplement(notA, notB, LoadPixel<Bpp>(row + i));
        StorePixel<Bpp>(row + i, _mm_xor_si128(notA, ones));
    }
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - Bpp] + previous[i]) >> 1));
}

// Paeth in 16-bit lanes, a, b, c being the left, upper and upper-left pixels and x the filtered
// one; answers the unfiltered pixel. An equivalent form of the predictor with a short dependency
// on a: with t = 3c - b - a, lo = min(a, b) and hi = max(a, b), it is hi when t <= lo, else lo when
// t >= hi, else c. In the first case c <= hi, in the second c >= lo, so min(max(c, hi or 0),
// lo or lo + 256) picks it without blends. 3c - b is taken with a saturating subtraction (it never
// saturates) so the compiler cannot fold a into the longer sum. The lanes' high bytes are zero, so
// the byte add gives the sum modulo 256 and keeps them zero.
FMT_SSE2 inline __m128i PaethPixel(__m128i a, __m128i b, __m128i c, __m128i x)
{
    const __m128i threeCMinusB = _mm_subs_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(3)), b);
    const __m128i t = _mm_sub_epi16(threeCMinusB, a);
    const __m128i lo = _mm_min_epi16(a, b);
    const __m128i hi = _mm_max_epi16(a, b);
    const __m128i cOrHi = _mm_max_epi16(c, _mm_andnot_si128(_mm_cmpgt_epi16(t, lo), hi));
    const __m128i loOrAbove = _mm_add_epi16(lo, _mm_and_si128(_mm_cmpgt_epi16(hi, t), _mm_set1_epi16(256)));
    return _mm_add_epi8(x, _mm_min_epi16(cOrHi, loOrAbove));
}

template <uint32_t Bpp>
FMT_SSE2 void UndoPaeth(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    uint32_t i = 0;
    for (; i + kWideLoad<Bpp> <= n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadWide<Bpp>(previous + i), zero);
        a = PaethPixel(a, b, c, _mm_unpacklo_epi8(LoadWide<Bpp>(row + i), zero));
        StorePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
        c = b;
    }
    for (; i + Bpp <= n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(previous + i), zero);
        a = PaethPixel(a, b, c, _mm_unpacklo_epi8(LoadPixel<Bpp>(row + i), zero));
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

// Pairs of rows of pixels up to four bytes, as one chain: the low half of each register holds the
// first row's pixel k, the high half the second row's pixel k - 2. The second row's upper neighbour
// is then the first row's pixel of two steps before, ready a step ahead, so each step waits only
// for the step before, as a single row's would, and gives two pixels. The first two steps have
// only the first row's pixel, the last two only the second row's.
FMT_SSE2 inline __m128i PairLanes(__m128i low, __m128i high)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi64(_mm_unpacklo_epi8(low, zero), _mm_unpacklo_epi8(high, zero));
}

// Paeth in 16-bit lanes: the left pixels (the step before's), the step's before that (whose low
// half holds the second row's upper pixel) and the upper-left pixels.
struct PaethPairState {
    __m128i Left, Before, UpperLeft;
};

FMT_SSE2 inline __m128i PaethPairStep(PaethPairState &s, __m128i up, __m128i x)
{
    const __m128i b = _mm_unpacklo_epi64(up, s.Before);
    const __m128i pixels = PaethPixel(s.Left, b, s.UpperLeft, x);
    s.Before = s.Left;
    s.Left = pixels;
    s.UpperLeft = b;
    return _mm_packus_epi16(pixels, pixels);
}

template <uint32_t Bpp>
FMT_SSE2 void UndoPaethPair(uint8_t *first, uint8_t *second, const uint8_t *previous, uint32_t n)
{
    const uint32_t pixels = n / Bpp;
    const __m128i zero = _mm_setzero_si128();
    PaethPairState s{zero, zero, zero};
    uint32_t k = 0;
    for (; k < 2; ++k) {
        const __m128i up = _mm_unpacklo_epi8(LoadPixel<Bpp>(previous + k * Bpp), zero);
        StorePixel<Bpp>(first + k * Bpp, PaethPairStep(s, up, PairLanes(LoadPixel<Bpp>(first + k * Bpp), zero)));
    }
    for (; k < pixels && k * Bpp + kWideLoad<Bpp> <= n; ++k) {
        const __m128i up = _mm_unpacklo_epi8(LoadWide<Bpp>(previous + k * Bpp), zero);
        const __m128i x = PairLanes(LoadWide<Bpp>(first + k * Bpp), LoadWide<Bpp>(second + (k - 2) * Bpp));
        const __m128i bytes = PaethPairStep(s, up, x);
        StorePixel<Bpp>(first + k * Bpp, bytes);
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
    for (; k < pixels; ++k) {
        const __m128i up = _mm_unpacklo_epi8(LoadPixel<Bpp>(previous + k * Bpp), zero);
        const __m128i x = PairLanes(LoadPixel<Bpp>(first + k * Bpp), LoadPixel<Bpp>(second + (k - 2) * Bpp));
        const __m128i bytes = PaethPairStep(s, up, x);
        StorePixel<Bpp>(first + k * Bpp, bytes);
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
    for (; k < pixels + 2; ++k) {
        const __m128i bytes = PaethPairStep(s, zero, PairLanes(zero, LoadPixel<Bpp>(second + (k - 2) * Bpp)));
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
}

// Average the same way, on complements as above: bytes 0 to 3 hold the first row's pixel k, bytes
// 4 to 7 the second row's pixel k - 2.
struct AveragePairState {
    __m128i NotLeft, NotBefore;
};

FMT_SSE2 inline __m128i AveragePairStep(AveragePairState &s, __m128i notUp, __m128i x)
{
    const __m128i notB = _mm_unpacklo_epi32(notUp, s.NotBefore);
    s.NotBefore = s.NotLeft;
    s.NotLeft = AverageComplement(s.NotLeft, notB, x);
    return _mm_xor_si128(s.NotLeft, _mm_set1_epi8(-1));
}

template <uint32_t Bpp>
FMT_SSE2 void UndoAveragePair(uint8_t *first, uint8_t *second, const uint8_t *previous, uint32_t n)
{
    const uint32_t pixels = n / Bpp;
    const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
    AveragePairState s{ones, ones};
    uint32_t k = 0;
    for (; k < 2; ++k) {
        const __m128i notUp = _mm_xor_si128(LoadPixel<Bpp>(previous + k * Bpp), ones);
        StorePixel<Bpp>(first + k * Bpp, AveragePairStep(s, notUp, LoadPixel<Bpp>(first + k * Bpp)));
    }
    for (; k < pixels && k * Bpp + kWideLoad<Bpp> <= n; ++k) {
        const __m128i notUp = _mm_xor_si128(LoadWide<Bpp>(previous + k * Bpp), ones);
        const __m128i x = _mm_unpacklo_epi32(LoadWide<Bpp>(first + k * Bpp), LoadWide<Bpp>(second + (k - 2) * Bpp));
        const __m128i bytes = AveragePairStep(s, notUp, x);
        StorePixel<Bpp>(first + k * Bpp, bytes);
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
    for (; k < pixels; ++k) {
        const __m128i notUp = _mm_xor_si128(LoadPixel<Bpp>(previous + k * Bpp), ones);
        const __m128i x = _mm_unpacklo_epi32(LoadPixel<Bpp>(first + k * Bpp), LoadPixel<Bpp>(second + (k - 2) * Bpp));
        const __m128i bytes = AveragePairStep(s, notUp, x);
        StorePixel<Bpp>(first + k * Bpp, bytes);
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
    for (; k < pixels + 2; ++k) {
        const __m128i bytes = AveragePairStep(s, ones, _mm_unpacklo_epi32(zero, LoadPixel<Bpp>(second + (k - 2) * Bpp)));
        StorePixel<Bpp>(second + (k - 2) * Bpp, _mm_srli_si128(bytes, 4));
    }
}

template <uint32_t Bpp>
FMT_SSE2 bool UnfilterWithWidth(uint8_t *row, const uint8_t *previous, uint32_t n, uint8_t filterType)
{
    switch (filterType) {
    case FILTER_TYPE_SUB:
        if constexpr (Bpp <= 2) UndoSubNarrow<Bpp>(row, n);
        else UndoSub<Bpp>(row, n);
        return true;
    case FILTER_TYPE_UP: UndoUp(row, previous, n); return true;
    case FILTER_TYPE_AVERAGE: UndoAverage<Bpp>(row, previous, n); return true;
    case FILTER_TYPE_PAETH: UndoPaeth<Bpp>(row, previous, n); return true;
    default: return false;
    }
}

FMT_SSE2 bool UnfilterVector(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp,
                             uint8_t filterType)
{
    switch (bpp) {
    case 1:
        // Average and Paeth of one-byte pixels are a chain from byte to byte: the plain loops' forms.
        if (filterType == FILTER_TYPE_SUB) UndoSubNarrow<1>(row, n);
        else if (filterType == FILTER_TYPE_UP) UndoUp(row, previous, n);
        else return false;
        return true;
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
    if (info.RowBytes >= kVectorUnfilterMinBytes &&
        UnfilterVector(row, previous, info.RowBytes, bpp, filterType))
        return;
    UnfilterRow(info, row, previous, filterType);
}

void UnfilterPairSse2(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                      uint8_t firstType, uint8_t secondType)
{
    if (UnfilterChainedPair(info, first, second, previous, firstType, secondType)) return;
    const uint32_t bpp = FilterDistance(info);
    if (info.RowBytes >= kVectorUnfilterMinBytes && firstType == secondType && (bpp == 3 || bpp == 4)) {
        const bool four = bpp == 4;
        if (firstType == FILTER_TYPE_PAETH)
            return four ? UndoPaethPair<4>(first, second, previous, info.RowBytes)
                        : UndoPaethPair<3>(first, second, previous, info.RowBytes);
        if (firstType == FILTER_TYPE_AVERAGE)
            return four ? UndoAveragePair<4>(first, second, previous, info.RowBytes)
                        : UndoAveragePair<3>(first, second, previous, info.RowBytes);
    }
    UnfilterRowSse2(info, first, previous, firstType);
    UnfilterRowSse2(info, second, first, secondType);
}

}  // namespace fmt

#endif
