// The fast deflater's coding loop with AVX-512, in 64-bit builds (it keeps 64-bit lanes in general
// registers): 64 literal codes looked up in registers at once.
#include "codec/deflate/dzip_fast_coding.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace fmt {
namespace fast_deflate {

#define FMT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
// GCC's AVX-512 intrinsics start from undefined registers it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// A 256-entry byte table held in four registers, looked up for 64 bytes at once.
struct ByteTable {
    __m512i Low0, Low1, High0, High1;
};

FMT_AVX512 inline ByteTable LoadByteTable(const uint8_t *t)
{
    return {_mm512_loadu_si512(t), _mm512_loadu_si512(t + 64), _mm512_loadu_si512(t + 128), _mm512_loadu_si512(t + 192)};
}

FMT_AVX512 inline __m512i LookUp(const ByteTable &t, __m512i v, __mmask64 top)
{
    const __m512i low = _mm512_permutex2var_epi8(t.Low0, v, t.Low1);
    const __m512i high = _mm512_permutex2var_epi8(t.High0, v, t.High1);
    return _mm512_mask_blend_epi8(top, low, high);
}

// The codes of 32 literals joined four by four: eight 64-bit groups of at most 56 bits, in order.
struct JoinedCodes {
    __m512i Bits, Counts;
};

FMT_AVX512 inline JoinedCodes JoinCodes(__m256i low, __m256i high, __m256i length)
{
    const __m512i code16 = _mm512_or_si512(_mm512_cvtepu8_epi16(low), _mm512_slli_epi16(_mm512_cvtepu8_epi16(high), 8));
    const __m512i length16 = _mm512_cvtepu8_epi16(length);
    const __m512i lowWords = _mm512_set1_epi32(0xFFFF);
    const __m512i firstLength = _mm512_and_si512(length16, lowWords);
    const __m512i code32 = _mm512_or_si512(_mm512_and_si512(code16, lowWords),
                                           _mm512_sllv_epi32(_mm512_srli_epi32(code16, 16), firstLength));
    const __m512i length32 = _mm512_add_epi32(firstLength, _mm512_srli_epi32(length16, 16));
    const __m512i lowDwords = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i firstLength32 = _mm512_and_si512(length32, lowDwords);
    const __m512i code64 = _mm512_or_si512(_mm512_and_si512(code32, lowDwords),
                                           _mm512_sllv_epi64(_mm512_srli_epi64(code32, 32), firstLength32));
    return {code64, _mm512_add_epi64(firstLength32, _mm512_srli_epi64(length32, 32))};
}

template <int Half>
FMT_AVX512 inline __m256i HalfOf(__m512i v)
{
    return Half ? _mm512_extracti64x4_epi64(v, 1) : _mm512_castsi512_si256(v);
}

// Lane i of the answer is lane i - shift of v, the first lanes zero.
template <int Shift>
FMT_AVX512 inline __m512i LanesUp(__m512i v)
{
    return _mm512_alignr_epi64(v, _mm512_setzero_si512(), 8 - Shift);
}

FMT_AVX512 inline __m512i InclusiveSums(__m512i v)
{
    v = _mm512_add_epi64(v, LanesUp<1>(v));
    v = _mm512_add_epi64(v, LanesUp<2>(v));
    return _mm512_add_epi64(v, LanesUp<4>(v));
}

FMT_AVX512 inline uint64_t LastLane(__m512i v) { return uint64_t(_mm_extract_epi64(_mm512_extracti32x4_epi32(v, 3), 1)); }

// Sixteen groups of seven bits or more written with no chain from one to the next: each group's place
// comes from the sums of the lengths before it. Such a group ends in a later byte than it starts in,
// unless it starts on a byte boundary, so a group's first byte holds bits of the group before at most
// (the first group: the bits the coder holds), which it takes along. Stores go in order, each over the
// zero bytes past the one before.
FMT_AVX512 inline void StoreGroups(CodingSink &coder, const JoinedCodes &first, const JoinedCodes &second)
{
    const __m512i firstEnds = InclusiveSums(first.Counts);
    const __m512i secondEnds = _mm512_add_epi64(InclusiveSums(second.Counts),
                                                _mm512_permutexvar_epi64(_mm512_set1_epi64(7), firstEnds));
    const __m512i held = _mm512_set1_epi64(int64_t(coder.Count));
    const __m512i sevens = _mm512_set1_epi64(7);
    alignas(64) uint64_t values[16], bytes[16];
    __m512i carry = _mm512_set1_epi64(int64_t(coder.Buffer));
    const JoinedCodes *groups[2] = {&first, &second};
    const __m512i ends[2] = {firstEnds, secondEnds};
    for (int k = 0; k < 2; ++k) {
        const __m512i end = _mm512_add_epi64(ends[k], held);
        const __m512i start = _mm512_sub_epi64(end, groups[k]->Counts);
        const __m512i placed = _mm512_sllv_epi64(groups[k]->Bits, _mm512_and_si512(start, sevens));
        const __m512i startBits = _mm512_andnot_si512(sevens, start);
        const __m512i tails = _mm512_srlv_epi64(placed, _mm512_sub_epi64(_mm512_andnot_si512(sevens, end), startBits));
        _mm512_store_si512(values + 8 * k, _mm512_or_si512(placed, _mm512_alignr_epi64(tails, carry, 7)));
        _mm512_store_si512(bytes + 8 * k, _mm512_srli_epi64(startBits, 3));
        carry = tails;
    }
    // Read back from memory: lane by lane extraction takes twice the instructions.
    __asm__("" : : "m"(values), "m"(bytes));
    for (int i = 0; i < 16; ++i) StoreLE64(coder.Out + bytes[i], values[i]);
    const uint64_t end = coder.Count + LastLane(secondEnds);
    coder.Out += end >> 3;
    coder.Count = uint32_t(end & 7);
    coder.Buffer = LastLane(carry);
}

}  // namespace

// 64 bytes at a time where none of their groups of eight is one value eight times: then the plain
// loop would make them 64 literals, and so does this, looking their codes up in registers. Other
// bytes take the plain loop's steps, so the stream is the same bit for bit.
FMT_AVX512 void CodeAvx512(FastDeflater &s, const uint8_t *p, uint32_t n)
{
    CodingSink coder(s);
    const ByteTable low = LoadByteTable(s.LiteralLow), high = LoadByteTable(s.LiteralHigh),
                    length = LoadByteTable(s.LiteralLength);
    const uint8_t *end = p + n;
    uint32_t previous = s.Previous;
    const __m512i seven = _mm512_set1_epi64(7);
    while (end - p >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        if (_mm512_cmpeq_epi64_mask(v, _mm512_ror_epi64(v, 8)) != 0) {
            p = TokenizeStep(p, end, previous, s.MinRun, coder);
            continue;
        }
        const __mmask64 top = _mm512_movepi8_mask(v);
        const __m512i lows = LookUp(low, v, top), highs = LookUp(high, v, top), lengths = LookUp(length, v, top);
        const JoinedCodes first = JoinCodes(HalfOf<0>(lows), HalfOf<0>(highs), HalfOf<0>(lengths));
        const JoinedCodes second = JoinCodes(HalfOf<1>(lows), HalfOf<1>(highs), HalfOf<1>(lengths));
        if ((_mm512_cmplt_epu64_mask(first.Counts, seven) | _mm512_cmplt_epu64_mask(second.Counts, seven)) == 0) {
            StoreGroups(coder, first, second);
        } else {
            // Shorter groups could share a byte with both neighbours: they go one by one.
            alignas(64) uint64_t bits[16], counts[16];
            _mm512_store_si512(bits, first.Bits);
            _mm512_store_si512(bits + 8, second.Bits);
            _mm512_store_si512(counts, first.Counts);
            _mm512_store_si512(counts + 8, second.Counts);
            for (int i = 0; i < 16; ++i) coder.PutJoined(bits[i], uint32_t(counts[i]));
        }
        previous = p[63];
        p += 64;
    }
    Tokenize(p, end, previous, s.MinRun, coder);
    s.Previous = previous;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace fast_deflate
}  // namespace fmt
#endif

