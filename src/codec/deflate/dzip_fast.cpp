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
#include "codec/deflate/dzip_fast_coding.h"
#include "codec/deflate/huffman_code.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace fmt {
namespace fast_deflate {
namespace {

constexpr uint32_t kSegmentBytes = 256 * 1024;
// Of every kSampleStride bytes of a segment, the first kSampleSpan are counted.
constexpr uint32_t kSampleSpan = 1024;
constexpr uint32_t kSampleStride = 8192;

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

// Runs counted as matches while sampling, before their cost is known.
constexpr uint16_t kSampleMinRun = 8;

// The bit writer: bits go in from the least significant end and leave as whole bytes.
inline void PutBits(FastDeflater &s, uint64_t bits, uint32_t count)
{
    s.BitBuffer |= bits << s.BitCount;
    s.BitCount += count;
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
}  // namespace fast_deflate

void *StartFastDeflate()
{
    auto *s = static_cast<fast_deflate::FastDeflater *>(AllocateBlock(sizeof(fast_deflate::FastDeflater)));
    if (!s) return nullptr;
    fast_deflate::Reset(s);
    return s;
}

const DZipOps kFastDeflate = {false, fast_deflate::Run, fast_deflate::Reset, fast_deflate::End, NothingHeld};

}  // namespace fmt
