// SSE2 widening of Adam7 pass rows with 1- to 4-byte pixels, byte for byte the result of
// ExpandInterlacedRow; other pixel sizes and pass 6 go to the plain loops. Per-function target, so
// the 32-bit build runs it only where CpuFeatures reports SSE2.
#include "png/png_pixels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

// Each Unit-byte unit of the register twice over: the low half and the high half.
template <uint32_t Unit>
FMT_SSE2 inline __m128i DoubleLow(__m128i x)
{
    if constexpr (Unit == 1) return _mm_unpacklo_epi8(x, x);
    if constexpr (Unit == 2) return _mm_unpacklo_epi16(x, x);
    if constexpr (Unit == 4) return _mm_unpacklo_epi32(x, x);
    if constexpr (Unit == 8) return _mm_unpacklo_epi64(x, x);
    return x;
}

template <uint32_t Unit>
FMT_SSE2 inline __m128i DoubleHigh(__m128i x)
{
    if constexpr (Unit == 1) return _mm_unpackhi_epi8(x, x);
    if constexpr (Unit == 2) return _mm_unpackhi_epi16(x, x);
    if constexpr (Unit == 4) return _mm_unpackhi_epi32(x, x);
    if constexpr (Unit == 8) return _mm_unpackhi_epi64(x, x);
    return x;
}

// Stores `Copies` copies of each Unit-byte unit of the Count registers in `in`, in order.
template <uint32_t Unit, uint32_t Copies, uint32_t Count>
FMT_SSE2 inline void StoreRepeated(uint8_t *out, const __m128i *in)
{
    if constexpr (Copies == 1) {
        for (uint32_t r = 0; r < Count; ++r) _mm_storeu_si128(reinterpret_cast<__m128i *>(out) + r, in[r]);
    } else if constexpr (Unit >= 16) {
        // Whole units of Unit / 16 registers: repeat the register groups.
        constexpr uint32_t group = Unit / 16;
        __m128i doubled[2 * Count];
        for (uint32_t u = 0; u < Count / group; ++u)
            for (uint32_t r = 0; r < group; ++r)
                doubled[2 * u * group + r] = doubled[(2 * u + 1) * group + r] = in[u * group + r];
        StoreRepeated<2 * Unit, Copies / 2, 2 * Count>(out, doubled);
    } else {
        __m128i doubled[2 * Count];
        for (uint32_t r = 0; r < Count; ++r) {
            doubled[2 * r] = DoubleLow<Unit>(in[r]);
            doubled[2 * r + 1] = DoubleHigh<Unit>(in[r]);
        }
        StoreRepeated<2 * Unit, Copies / 2, 2 * Count>(out, doubled);
    }
}

// Pixels of 1, 2 or 4 bytes: 16 input bytes become 16 * Step output bytes by repeated unpacking.
// Blocks go back to front; block b's output starts at or after its own input ends (b >= 1), so no
// input not yet read is overwritten. The pixels after the last whole block take the plain loop.
template <uint32_t Bpp, uint32_t Step>
FMT_SSE2 void WidenUnpacked(uint8_t *row, uint32_t pixels)
{
    constexpr uint32_t perBlock = 16 / Bpp;
    const uint32_t blocks = pixels / perBlock;
    for (uint32_t i = pixels; i-- > blocks * perBlock;) {
        for (uint32_t j = Step; j-- > 0;) std::memmove(row + (i * Step + j) * Bpp, row + i * Bpp, Bpp);
    }
    for (uint32_t b = blocks; b-- > 0;) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16 * b));
        StoreRepeated<Bpp, Step, 1>(row + 16 * b * Step, &x);
    }
}

// Three-byte pixels: the pixel is spread over a register (byte k holds pixel byte k % 3), then the
// Step * 3 output bytes are stored in at most two moves.
template <uint32_t Step>
FMT_SSE2 void WidenThreeBytes(uint8_t *row, uint32_t pixels)
{
    for (uint32_t i = pixels; i-- > 0;) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, row + 3 * i, 3);
        __m128i x = _mm_cvtsi32_si128(static_cast<int>(pixel));
        x = _mm_or_si128(x, _mm_slli_si128(x, 3));
        x = _mm_or_si128(x, _mm_slli_si128(x, 6));
        x = _mm_or_si128(x, _mm_slli_si128(x, 12));
        uint8_t *out = row + 3 * Step * i;
        if constexpr (Step == 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm_srli_si128(x, 1));
        } else if constexpr (Step == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), x);
            const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
            std::memcpy(out + 8, &tail, 4);
        } else {
            const uint32_t head = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
            const uint16_t tail = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
            std::memcpy(out, &head, 4);
            std::memcpy(out + 4, &tail, 2);
        }
    }
}

template <uint32_t Step>
FMT_SSE2 bool WidenWithStep(uint8_t *row, uint32_t pixels, uint32_t bpp)
{
    switch (bpp) {
    case 1: WidenUnpacked<1, Step>(row, pixels); return true;
    case 2: WidenUnpacked<2, Step>(row, pixels); return true;
    case 3: WidenThreeBytes<Step>(row, pixels); return true;
    case 4: WidenUnpacked<4, Step>(row, pixels); return true;
    default: return false;
    }
}

FMT_SSE2 bool WidenVector(uint8_t *row, uint32_t pixels, uint32_t step, uint32_t bpp)
{
    switch (step) {
    case 2: return WidenWithStep<2>(row, pixels, bpp);
    case 4: return WidenWithStep<4>(row, pixels, bpp);
    case 8: return WidenWithStep<8>(row, pixels, bpp);
    default: return false;
    }
}

}  // namespace

void ExpandInterlacedRowSse2(RowInfo &info, uint8_t *row, uint32_t pass)
{
    const uint32_t bits = info.BitsPerPixel;
    if (pass >= kAdam7PassCount - 1 || bits % 8 != 0 || bits == 0 ||
        !WidenVector(row, info.Pixels, kAdam7Passes[pass].Step, bits / 8)) {
        ExpandInterlacedRow(info, row, pass);
        return;
    }
    info.Pixels *= kAdam7Passes[pass].Step;
    info.RowBytes = static_cast<uint32_t>(RowBytesFor(info.Pixels, bits));
}

}  // namespace fmt

#endif
