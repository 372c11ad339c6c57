// SSE2 twins of the plain pixel loops, byte for byte the same results: alpha composition of 8-bit
// rows, and widening of Adam7 pass rows with 1- to 4-byte pixels. Per-function target, so the
// 32-bit build runs them only where CpuFeatures reports SSE2.
#include "png/png_pixels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

// Each Unit-byte unit of the register's low half (High false) or high half twice over.
template <uint32_t Unit, bool High>
FMT_SSE2 inline __m128i Double(__m128i x)
{
    if constexpr (Unit == 1) return High ? _mm_unpackhi_epi8(x, x) : _mm_unpacklo_epi8(x, x);
    if constexpr (Unit == 2) return High ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x);
    if constexpr (Unit == 4) return High ? _mm_unpackhi_epi32(x, x) : _mm_unpacklo_epi32(x, x);
    if constexpr (Unit == 8) return High ? _mm_unpackhi_epi64(x, x) : _mm_unpacklo_epi64(x, x);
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
            doubled[2 * r] = Double<Unit, false>(in[r]);
            doubled[2 * r + 1] = Double<Unit, true>(in[r]);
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
// Step * 3 output bytes are stored in at most two moves. A 4-byte load stays inside the buffer,
// which holds the widened row; its fourth byte is masked off.
template <uint32_t Step>
FMT_SSE2 void WidenThreeBytes(uint8_t *row, uint32_t pixels)
{
    for (uint32_t i = pixels; i-- > 0;) {
        uint32_t pixel;
        std::memcpy(&pixel, row + 3 * i, 4);
        __m128i x = _mm_cvtsi32_si128(static_cast<int>(pixel & 0xFFFFFF));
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

// The compose formula on 16-bit lanes: t = g (255 - a) + c a + 128 stays below 65536, and so does
// t + (t >> 8), so every step is exact in unsigned 16-bit arithmetic.
FMT_SSE2 inline __m128i Compose16(__m128i colour, __m128i alpha, __m128i background)
{
    const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(background, inverse), _mm_mullo_epi16(colour, alpha));
    t = _mm_add_epi16(t, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Each pixel's alpha (lane 3 of each group of four) copied over its four lanes.
FMT_SSE2 inline __m128i SpreadAlpha(__m128i pixels)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
}

// Four RGBA pixels in, their twelve RGB bytes out, written forward: in place, the output of pixels
// i..i+3 ends before the input of pixel i + 4 begins, so nothing unread is overwritten.
FMT_SSE2 void ComposeRgbaPixels(const uint8_t *row, uint8_t *out, uint32_t pixels, uint32_t background,
                                uint32_t &done)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i backdrop =
        _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(background & 0x00FFFFFF)), zero);
    const __m128i lowThree = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i highThree = _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000), 0xFFFF, static_cast<int>(0xFF000000));
    const __m128i firstSix = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    uint32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * i));
        const __m128i low = _mm_unpacklo_epi8(x, zero), high = _mm_unpackhi_epi8(x, zero);
        const __m128i composed = _mm_packus_epi16(Compose16(low, SpreadAlpha(low), backdrop),
                                                  Compose16(high, SpreadAlpha(high), backdrop));
        // 0x00BBGGRR in each 32-bit lane; close the gaps: six bytes a 64-bit lane, then twelve.
        const __m128i six = _mm_or_si128(_mm_and_si128(composed, lowThree),
                                         _mm_and_si128(_mm_srli_epi64(composed, 8), highThree));
        const __m128i twelve = _mm_or_si128(_mm_and_si128(six, firstSix),
                                            _mm_andnot_si128(firstSix, _mm_srli_si128(six, 2)));
        uint8_t *to = out + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), twelve);
        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(twelve, 8)));
        std::memcpy(to + 8, &tail, 4);
    }
    done = i;
}

// Eight grey+alpha pixels in, eight grey bytes out, written forward.
FMT_SSE2 void ComposeGreyAlphaPixels(const uint8_t *row, uint8_t *out, uint32_t pixels, uint8_t grey, uint32_t &done)
{
    const __m128i backdrop = _mm_set1_epi16(grey);
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    uint32_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 2 * i));
        const __m128i composed = Compose16(_mm_and_si128(x, lowByte), _mm_srli_epi16(x, 8), backdrop);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(composed, composed));
    }
    done = i;
}

}  // namespace

void ComposeAlphaSse2(RowInfo &info, const uint8_t *row, uint8_t *out, uint32_t background)
{
    if (info.BitDepth != 8 || (info.Channels != 4 && info.Channels != 2)) return;
    const uint32_t pixels = info.Pixels;
    uint32_t done = 0;
    if (info.Channels == 4) {
        ComposeRgbaPixels(row, out, pixels, background, done);
        const uint8_t channel[3] = {static_cast<uint8_t>(background), static_cast<uint8_t>(background >> 8),
                                    static_cast<uint8_t>(background >> 16)};
        for (uint32_t i = done; i < pixels; ++i)
            for (uint32_t k = 0; k < 3; ++k) out[3 * i + k] = ComposeSample(row[4 * i + k], row[4 * i + 3], channel[k]);
        info.Channels = 3;
        info.BitsPerPixel = 24;
        info.RowBytes = 3 * pixels;
    } else {
        const uint8_t grey = BackgroundGrey(background);
        ComposeGreyAlphaPixels(row, out, pixels, grey, done);
        for (uint32_t i = done; i < pixels; ++i) out[i] = ComposeSample(row[2 * i], row[2 * i + 1], grey);
        info.Channels = 1;
        info.BitsPerPixel = 8;
        info.RowBytes = pixels;
    }
    info.ColourType = static_cast<uint8_t>(info.ColourType & ~4u);
}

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
