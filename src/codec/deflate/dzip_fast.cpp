// The fast deflater behind 'CLEV' 2: no string search at all. Input is held in segments of 256 KiB;
// the counts of a sample of each segment make the Huffman code of its own dynamic block (a code for
// the whole image from its first rows costs 10 % in size on photos, whose top rows are sky). Each
// byte becomes its literal, except runs of one value (zeros, what filtered rows of flat or repeating
// areas become; any index in palette rows) that pay as matches at distance 1. An empty final block
// ends the stream wherever the input does.
#include <cstring>

#include <zlib.h>
#ifdef FMT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "codec/deflate/dzip_engines.h"
#include "codec/deflate/huffman_code.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fmt {
namespace {

constexpr uint32_t kSegmentBytes = 256 * 1024;
// Of every kSampleStride bytes of a segment, the first kSampleSpan are counted.
constexpr uint32_t kSampleSpan = 1024;
constexpr uint32_t kSampleStride = 8192;
constexpr uint32_t kPieceBytes = 32 * 1024;  // input coded per step
// Literal and length codes stay within 14 bits, so four literals fit the bit buffer between stores.
constexpr uint32_t kMaxCodeLength = 14;
// Worst case of one piece (every byte a 14-bit literal), the block header and the stream's end.
constexpr uint32_t kPendingBytes = kPieceBytes * kMaxCodeLength / 8 + 1024;
constexpr uint32_t kLitLenSymbols = 286;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kMaxMatch = 258;
// Runs counted as matches while sampling, before their cost is known.
constexpr uint16_t kSampleMinRun = 8;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t LengthSymbolIndex(uint32_t length)
{
    uint32_t i = 28;
    while (kLengthBase[i] > length) --i;
    return i;
}

struct FastDeflater {
    uint8_t *Segment;           // input held until its block's code is made
    uint32_t Filled;
    uint32_t Coded;
    bool BlockOpen;             // the segment's block header is out; its bytes are being coded
    bool Finished;              // the stream's end is in Pending
    uint32_t Previous;          // the last byte coded, or kNoByte
    uint32_t Adler;
    uint16_t MinRun[256];       // per value, the shortest run that codes shorter as matches
    void (*Code)(FastDeflater &s, const uint8_t *p, uint32_t n);  // the coding loop for this processor
    uint16_t LitCode[kLitLenSymbols];
    uint8_t LitBits[kLitLenSymbols];
    uint32_t LiteralEntry[256];         // LitCode | LitBits << 16, one load a byte
    // The literal codes' low bytes, high bytes and lengths, as the vector loop looks them up.
    uint8_t LiteralLow[256];
    uint8_t LiteralHigh[256];
    uint8_t LiteralLength[256];
    uint32_t MatchCode[kMaxMatch + 1];  // length code, extra bits and the distance code, together
    uint8_t MatchBits[kMaxMatch + 1];
    uint64_t BitBuffer;
    uint32_t BitCount;
    uint8_t *Out;               // the next byte of Pending to fill
    uint32_t Sent;              // bytes of Pending already handed out
    uint8_t Pending[kPendingBytes + 8];
};

__attribute__((always_inline)) inline uint64_t Load64(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The bit writer: bits go in from the least significant end and leave as whole bytes.
inline void PutBits(FastDeflater &s, uint64_t bits, uint32_t count)
{
    s.BitBuffer |= bits << s.BitCount;
    s.BitCount += count;
}

inline void StoreLE64(uint8_t *p, uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
#endif
}

// At most 63 bits are ever held, so whole bytes leave and at most 7 bits stay.
inline void StoreBits(FastDeflater &s)
{
    StoreLE64(s.Out, s.BitBuffer);
    const uint32_t bytes = s.BitCount >> 3;
    s.Out += bytes;
    s.BitBuffer >>= 8 * bytes;
    s.BitCount &= 7;
}


constexpr uint64_t kEveryByte = 0x0101010101010101u;
// The byte before the first one coded or sampled: no byte at all, so no run may start as a match.
constexpr uint32_t kNoByte = 256;

__attribute__((always_inline)) inline uint32_t SameRun(const uint8_t *p, const uint8_t *end, uint8_t v)
{
    const uint64_t group = v * kEveryByte;
    const uint8_t *q = p;
    while (end - q >= 8 && Load64(q) == group) q += 8;
    while (q < end && *q == v) ++q;
    return uint32_t(q - p);
}

// Splits bytes into literals and matches for runs of one value, for a counting or a coding sink. Bytes
// go in groups of eight; a group of eight equal bytes starts a run (zeros, in filtered rows of flat or
// repeating areas; any index, in palette rows), which becomes matches at distance 1 where it is
// minRun[value] long or more. Shorter runs stay literals: looking for them costs more than they save.
#define FMT_ALWAYS_INLINE inline __attribute__((always_inline))

FMT_ALWAYS_INLINE bool IsRunStart(uint64_t group) { return group == (group & 0xFF) * kEveryByte; }

// One step: a group of eight literals, or the run that starts with a group of eight equal bytes.
// Needs eight bytes before end; answers where the next step starts. previous is the byte before p.
template <typename Sink>
FMT_ALWAYS_INLINE const uint8_t *TokenizeStep(const uint8_t *p, const uint8_t *end, uint32_t &previous,
                                              const uint16_t *minRun, Sink &sink)
{
    if (!IsRunStart(Load64(p))) {
        sink.Literals8(p);
        previous = p[7];
        return p + 8;
    }
    const uint8_t v = p[0];
    uint32_t run = SameRun(p, end, v);
    p += run;
    if (previous != v) {
        sink.Literal(v);
        --run;
        previous = v;
    }
    while (run >= minRun[v]) {
        const uint32_t length = run < kMaxMatch ? run : kMaxMatch;
        sink.Match(length);
        run -= length;
    }
    while (run-- > 0) sink.Literal(v);
    return p;
}

template <typename Sink>
FMT_ALWAYS_INLINE void Tokenize(const uint8_t *p, const uint8_t *end, uint32_t &last, const uint16_t *minRun, Sink &sink)
{
    // A local, kept in a register: the sink's stores could otherwise alias it.
    uint32_t previous = last;
    while (end - p >= 8) p = TokenizeStep(p, end, previous, minRun, sink);
    if (p != end) previous = end[-1];
    for (; p < end; ++p) sink.Literal(*p);
    last = previous;
}

// Literals of a group are counted in four tables: the few values filtered rows are made of would
// otherwise wait on each other's increments.
struct CountingSink {
    uint32_t Counts[4][kLitLenSymbols] = {};
    void Literal(uint8_t v) { ++Counts[0][v]; }
    void Literals8(const uint8_t *p)
    {
        for (int i = 0; i < 8; ++i) ++Counts[i & 3][p[i]];
    }
    void Match(uint32_t length) { ++Counts[0][257 + LengthSymbolIndex(length)]; }
};

// Codes into Pending with the bit buffer in registers: stores through Out may alias anything, so the
// stream's own fields are read once and written back once.
struct CodingSink {
    FastDeflater &S;
    uint64_t Buffer;
    uint32_t Count;
    uint8_t *Out;
    const uint32_t *Literals;  // code | bits << 16

    explicit CodingSink(FastDeflater &s) : S(s), Buffer(s.BitBuffer), Count(s.BitCount), Out(s.Out), Literals(s.LiteralEntry) {}
    ~CodingSink()
    {
        S.BitBuffer = Buffer;
        S.BitCount = Count;
        S.Out = Out;
    }
    FMT_ALWAYS_INLINE void Put(uint32_t entry)
    {
        Buffer |= uint64_t(entry & 0xFFFF) << Count;
        Count += entry >> 16;
    }
    FMT_ALWAYS_INLINE void Store()
    {
        StoreLE64(Out, Buffer);
        const uint32_t bytes = Count >> 3;
        Out += bytes;
        Buffer >>= 8 * bytes;
        Count &= 7;
    }
    // Codes of up to 56 bits together, which the vector loop joins.
    FMT_ALWAYS_INLINE void PutJoined(uint64_t bits, uint32_t count)
    {
        Buffer |= bits << Count;
        Count += count;
        Store();
    }
    FMT_ALWAYS_INLINE void Literal(uint8_t v)
    {
        Put(Literals[v]);
        Store();
    }
    FMT_ALWAYS_INLINE void Literals8(const uint8_t *p)
    {
        const uint32_t *t = Literals;
        Put(t[p[0]]);
        Put(t[p[1]]);
        Put(t[p[2]]);
        Put(t[p[3]]);
        Store();
        Put(t[p[4]]);
        Put(t[p[5]]);
        Put(t[p[6]]);
        Put(t[p[7]]);
        Store();
    }
    FMT_ALWAYS_INLINE void Match(uint32_t length)
    {
        Buffer |= uint64_t(S.MatchCode[length]) << Count;
        Count += S.MatchBits[length];
        Store();
    }
};

// The code lengths of both alphabets, run-length coded as the block header carries them.
struct HeaderLengths {
    uint8_t Symbols[kLitLenSymbols + 2];
    uint8_t Repeats[kLitLenSymbols + 2];  // extra-bit values of symbols 16 to 18
    uint32_t Count = 0;
};

void RunLengthCode(const uint8_t *lengths, uint32_t n, HeaderLengths &h)
{
    for (uint32_t i = 0; i < n;) {
        const uint8_t len = lengths[i];
        uint32_t run = 1;
        while (i + run < n && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            while (run >= 11) {
                const uint32_t take = run < 138 ? run : 138;
                h.Symbols[h.Count] = 18, h.Repeats[h.Count++] = uint8_t(take - 11), run -= take;
            }
            if (run >= 3) h.Symbols[h.Count] = 17, h.Repeats[h.Count++] = uint8_t(run - 3), run = 0;
        } else {
            h.Symbols[h.Count] = len, h.Repeats[h.Count++] = 0, --run;
            while (run >= 3) {
                const uint32_t take = run < 6 ? run : 6;
                h.Symbols[h.Count] = 16, h.Repeats[h.Count++] = uint8_t(take - 3), run -= take;
            }
        }
        while (run-- > 0) h.Symbols[h.Count] = len, h.Repeats[h.Count++] = 0;
    }
}

void WriteBlockHeader(FastDeflater &s)
{
    // Distance codes 0 and 1 of one bit each: a complete code, though only distance 1 is used.
    uint8_t lengths[kLitLenSymbols + 2];
    std::memcpy(lengths, s.LitBits, kLitLenSymbols);
    lengths[kLitLenSymbols] = lengths[kLitLenSymbols + 1] = 1;
    HeaderLengths h;
    RunLengthCode(lengths, kLitLenSymbols + 2, h);
    uint32_t counts[19] = {};
    for (uint32_t i = 0; i < h.Count; ++i) ++counts[h.Symbols[i]];
    // A code-length code needs two symbols to be complete.
    if (counts[0] == 0) counts[0] = 1;
    if (counts[1] == 0) counts[1] = 1;
    uint8_t bits[19];
    uint16_t codes[19];
    BuildCodeLengths(counts, 19, 7, bits);
    BuildCanonicalCodes(bits, 19, codes);
    uint32_t sent = 19;
    while (sent > 4 && bits[kCodeLengthOrder[sent - 1]] == 0) --sent;
    PutBits(s, 2u << 1, 3);  // not final, dynamic codes
    PutBits(s, kLitLenSymbols - 257, 5);
    PutBits(s, 1, 5);        // two distance codes
    PutBits(s, sent - 4, 4);
    StoreBits(s);
    for (uint32_t i = 0; i < sent; ++i) {
        PutBits(s, bits[kCodeLengthOrder[i]], 3);
        StoreBits(s);
    }
    static const uint8_t kRepeatBits[3] = {2, 3, 7};
    for (uint32_t i = 0; i < h.Count; ++i) {
        const uint8_t sym = h.Symbols[i];
        PutBits(s, codes[sym], bits[sym]);
        if (sym >= 16) PutBits(s, h.Repeats[i], kRepeatBits[sym - 16]);
        StoreBits(s);
    }
}

// The segment's code from the counts of its sample; every literal and length gets a code.
void StartBlock(FastDeflater &s)
{
    CountingSink counter;
    uint16_t sampleMinRun[256];
    for (uint16_t &m : sampleMinRun) m = kSampleMinRun;
    for (uint32_t at = 0; at < s.Filled; at += kSampleStride) {
        const uint32_t n = s.Filled - at < kSampleSpan ? s.Filled - at : kSampleSpan;
        uint32_t previous = kNoByte;
        Tokenize(s.Segment + at, s.Segment + at + n, previous, sampleMinRun, counter);
    }
    uint32_t counts[kLitLenSymbols];
    for (uint32_t i = 0; i < kLitLenSymbols; ++i)
        counts[i] = (counter.Counts[0][i] + counter.Counts[1][i] + counter.Counts[2][i] + counter.Counts[3][i]) * 2 + 1;
    counts[kEndOfBlock] = 1;
    BuildCodeLengths(counts, kLitLenSymbols, kMaxCodeLength, s.LitBits);
    BuildCanonicalCodes(s.LitBits, kLitLenSymbols, s.LitCode);
    for (uint32_t v = 0; v < 256; ++v) {
        s.LiteralEntry[v] = s.LitCode[v] | uint32_t(s.LitBits[v]) << 16;
        s.LiteralLow[v] = uint8_t(s.LitCode[v]);
        s.LiteralHigh[v] = uint8_t(s.LitCode[v] >> 8);
        s.LiteralLength[v] = s.LitBits[v];
    }
    // The shortest run worth matches, by the length of a literal's code.
    uint16_t minRunByBits[kMaxCodeLength + 1];
    for (uint16_t &m : minRunByBits) m = kMaxMatch + 1;
    for (uint32_t length = 3; length <= kMaxMatch; ++length) {
        const uint32_t i = LengthSymbolIndex(length), sym = 257 + i;
        // Distance code 0 is the code 0 of one bit, so the match ends with one zero bit.
        s.MatchCode[length] = uint32_t(s.LitCode[sym]) | uint32_t(length - kLengthBase[i]) << s.LitBits[sym];
        s.MatchBits[length] = uint8_t(s.LitBits[sym] + kLengthExtra[i] + 1);
        for (uint32_t bits = 1; bits <= kMaxCodeLength; ++bits)
            if (minRunByBits[bits] > kMaxMatch && s.MatchBits[length] < length * bits) minRunByBits[bits] = uint16_t(length);
    }
    for (uint32_t v = 0; v < 256; ++v) s.MinRun[v] = minRunByBits[s.LitBits[v]];
    WriteBlockHeader(s);
    s.BlockOpen = true;
}

void CodePlain(FastDeflater &s, const uint8_t *p, uint32_t n)
{
    CodingSink coder(s);
    Tokenize(p, p + n, s.Previous, s.MinRun, coder);
}

#if defined(__i386__) || defined(__x86_64__)
// The same loop where the processor shifts by a register in one step: a fifth faster.
__attribute__((target("bmi2"))) void CodeBmi2(FastDeflater &s, const uint8_t *p, uint32_t n)
{
    CodingSink coder(s);
    Tokenize(p, p + n, s.Previous, s.MinRun, coder);
}
#endif

#if defined(__x86_64__)
// 64-bit builds only: the loop keeps 64-bit lanes in general registers.
#define FMT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
// GCC's AVX-512 intrinsics start from undefined registers it then warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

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
#endif

// A piece of the open block, and its end once the segment is all coded.
void CodePiece(FastDeflater &s)
{
    const uint32_t left = s.Filled - s.Coded;
    const uint32_t n = left < kPieceBytes ? left : kPieceBytes;
    s.Code(s, s.Segment + s.Coded, n);
    s.Coded += n;
    if (s.Coded < s.Filled) return;
    PutBits(s, s.LitCode[kEndOfBlock], s.LitBits[kEndOfBlock]);
    StoreBits(s);
    s.BlockOpen = false;
    s.Filled = s.Coded = 0;
}

// An empty final block with the fixed code, and the Adler-32.
void WriteStreamEnd(FastDeflater &s)
{
    PutBits(s, 1 | 1 << 1, 3 + 7);  // final, fixed codes, end of block (seven zero bits)
    StoreBits(s);
    if (s.BitCount) PutBits(s, 0, 8 - s.BitCount);
    StoreBits(s);
    for (int shift = 24; shift >= 0; shift -= 8) *s.Out++ = uint8_t(s.Adler >> shift);
    s.Finished = true;
}

uint32_t UpdateAdler(uint32_t adler, const uint8_t *p, uint32_t n)
{
#ifdef FMT_HAVE_LIBDEFLATE
    return libdeflate_adler32(adler, p, n);
#else
    return uint32_t(adler32(adler, p, n));
#endif
}

void StartPending(FastDeflater &s)
{
    s.Out = s.Pending;
    s.Sent = 0;
}

// Hands out what Pending holds; true when it is empty.
bool Drain(FastDeflater &s, DZipBuffers &b)
{
    const uint32_t held = uint32_t(s.Out - s.Pending) - s.Sent;
    const uint32_t take = held < b.AvailOut ? held : b.AvailOut;
    MemMove(b.Out, s.Pending + s.Sent, take);
    b.Out += take;
    b.AvailOut -= take;
    s.Sent += take;
    if (s.Sent != uint32_t(s.Out - s.Pending)) return false;
    StartPending(s);
    return true;
}

auto SelectCodingLoop() -> void (*)(FastDeflater &, const uint8_t *, uint32_t)
{
#if defined(__x86_64__)
    const uint32_t wide = CPU_AVX512_VBMI | CPU_BMI2;
    if ((CpuFeatures() & wide) == wide) return CodeAvx512;
#endif
#if defined(__i386__) || defined(__x86_64__)
    if (CpuFeatures() & CPU_BMI2) return CodeBmi2;
#endif
    return CodePlain;
}

void TakeInput(FastDeflater &s, DZipBuffers &b)
{
    const uint32_t room = kSegmentBytes - s.Filled;
    const uint32_t take = b.AvailIn < room ? b.AvailIn : room;
    MemMove(s.Segment + s.Filled, b.In, take);
    s.Adler = UpdateAdler(s.Adler, b.In, take);
    s.Filled += take;
    b.In += take;
    b.AvailIn -= take;
}

uint32_t Run(void *state, DZipBuffers &b, bool finish)
{
    FastDeflater &s = *static_cast<FastDeflater *>(state);
    if (!s.Segment && !(s.Segment = static_cast<uint8_t *>(AllocateBlock(kSegmentBytes)))) return DZIP_NO_MEMORY;
    // Each step starts on an empty Pending, so that one piece always fits.
    while (Drain(s, b)) {
        if (s.Finished) return DZIP_END;
        if (s.BlockOpen) {
            CodePiece(s);
        } else if (b.AvailIn) {
            TakeInput(s, b);
            if (s.Filled == kSegmentBytes) StartBlock(s);
        } else if (!finish) {
            return DZIP_PROGRESS;
        } else if (s.Filled) {
            StartBlock(s);
        } else {
            WriteStreamEnd(s);
        }
    }
    return DZIP_PROGRESS;
}

void Reset(void *state)
{
    FastDeflater &s = *static_cast<FastDeflater *>(state);
    s.Filled = s.Coded = 0;
    s.BlockOpen = s.Finished = false;
    s.Previous = kNoByte;
    s.Adler = 1;
    s.Code = SelectCodingLoop();
    s.BitBuffer = 0;
    s.BitCount = 0;
    StartPending(s);
    // The zlib header: deflate, 32 KiB window, fastest level.
    *s.Out++ = 0x78;
    *s.Out++ = 0x01;
}

void End(void *state)
{
    FreeBlock(static_cast<FastDeflater *>(state)->Segment);
    FreeBlock(state);
}

}  // namespace

void *StartFastDeflate()
{
    auto *s = static_cast<FastDeflater *>(AllocateBlock(sizeof(FastDeflater)));
    if (!s) return nullptr;
    Reset(s);
    return s;
}

const DZipOps kFastDeflate = {false, Run, Reset, End, NothingHeld};

}  // namespace fmt
