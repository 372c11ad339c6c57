// The fast deflater's coding loop as its vector twin shares it: the stream's state, the split of bytes
// into literals and runs, and the bit writer that codes them. Only the fast deflater's files use it.
#pragma once
#include <cstdint>
#include <cstring>

namespace fmt {
namespace fast_deflate {

constexpr uint32_t kPieceBytes = 32 * 1024;  // input coded per step
// Literal and length codes stay within 14 bits, so four literals fit the bit buffer between stores.
constexpr uint32_t kMaxCodeLength = 14;
// Worst case of one piece (every byte a 14-bit literal), the block header and the stream's end.
constexpr uint32_t kPendingBytes = kPieceBytes * kMaxCodeLength / 8 + 1024;
constexpr uint32_t kLitLenSymbols = 286;
constexpr uint32_t kEndOfBlock = 256;
constexpr uint32_t kMaxMatch = 258;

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

inline void StoreLE64(uint8_t *p, uint64_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
#endif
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

#if defined(__x86_64__)
// The loop with AVX-512 F, BW and VBMI and BMI2, writing the plain loop's bytes.
void CodeAvx512(FastDeflater &s, const uint8_t *p, uint32_t n);
#endif

}  // namespace fast_deflate
}  // namespace fmt
