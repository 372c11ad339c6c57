// The pixel conversions of a decoded PNG row, in the order the row engine runs them: samples to
// bytes, 16 to 8 bits, alpha composed away, pass rows widened, columns stored. Plain loops; their
// SSE2 twins for composition and widening live in png_pixels_simd.cpp.
#include "png/png_pixels.h"

#include <cstring>

#include "runtime/cpu.h"

namespace fmt {
namespace {

// Converts a PNG row step by step, with RowInfo carrying the current format from one step to the
// next. ExpandSamples, ReduceTo8Bits and ComposeAlpha change depth and channels,
// ExpandInterlacedRow multiplies the pixels, and CombineRow or CombinePassRow stores them in the
// host row. Order matters because a step skips rows whose format it does not expect: composition
// leaves 16-bit rows alone. In place, steps that grow the data run back to front and those that
// shrink it run forward. ApplyTransparency works on the palette instead of the rows.
bool IsSubByteDepth(uint32_t bits) { return bits == 1 || bits == 2 || bits == 4; }

// Where sub-byte pixel x sits in its byte: the leftmost pixel takes the high bits.
uint32_t PixelShift(uint32_t x, uint32_t bits) { return 8u - bits - (x * bits) % 8u; }

// Depths 1, 2 and 4 divide 8, so no sample straddles two bytes. Pixel 5 at 2 bits starts at bit
// 10: byte 1, shift 8 - 2 - 2 = 4.
uint32_t ReadBits(const uint8_t *row, uint32_t x, uint32_t bits)
{
    return (row[x * bits / 8u] >> PixelShift(x, bits)) & ((1u << bits) - 1u);
}

void WriteBits(uint8_t *row, uint32_t x, uint32_t bits, uint32_t value)
{
    // The field is cleared before the new value is merged in, which keeps the neighbouring pixels.
    // The value itself is not masked, so it must fit in `bits` bits.
    const uint32_t shift = PixelShift(x, bits);
    const uint32_t mask = ((1u << bits) - 1u) << shift;
    uint8_t &byte = row[x * bits / 8u];
    byte = static_cast<uint8_t>((byte & ~mask) | (value << shift));
}

bool WidensToBytes(uint8_t colourType, uint8_t bitDepth, bool alphaStream)
{
    // 1-bit palette rows stay packed; 1-bit grey rows widen only for an alpha stream.
    if (colourType == 3) return bitDepth == 2 || bitDepth == 4;
    if (colourType == 0) return bitDepth == 2 || bitDepth == 4 || (bitDepth == 1 && alphaStream);
    return false;
}

// Grey samples scaled so the top sample is 255; palette indices stay as they are.
uint32_t SampleScale(uint8_t colourType, uint8_t bitDepth)
{
    if (colourType == 3) return 1;
    // The division is exact for depths 1, 2 and 4: factors 255, 85 and 17. A 4-bit sample of 15
    // becomes 15 * 17 = 255.
    return 255u / ((1u << bitDepth) - 1u);
}

// Sixteen 16-bit samples at a time through a local block lets the compiler use vector registers
// although input and output share the row.
void ReduceSamples(uint8_t *row, uint32_t samples)
{
    uint32_t k = 0;
    for (; k + 16 <= samples; k += 16) {
        uint8_t reduced[16];
        const uint8_t *in = row + 2 * k;
        for (uint32_t j = 0; j < 16; ++j)
            reduced[j] = ReduceSampleTo8Bits(static_cast<uint16_t>(in[2 * j] << 8 | in[2 * j + 1]));
        // Stored only after all 32 input bytes of the block are read. The output ends at k + 16,
        // never past the next block's input at 2 * k + 32.
        std::memcpy(row + k, reduced, 16);
    }
    for (; k < samples; ++k)
        row[k] = ReduceSampleTo8Bits(static_cast<uint16_t>(row[2 * k] << 8 | row[2 * k + 1]));
}

void ComposeRgba(const uint8_t *row, uint8_t *composed, uint32_t pixels, uint32_t background)
{
    const uint8_t red = background & 0xFF, green = (background >> 8) & 0xFF;
    const uint8_t blue = (background >> 16) & 0xFF;
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t *in = row + 4 * i;
        uint8_t *out = composed + 3 * i;
        // All four input bytes are read before the three output bytes are stored. In place, pixel
        // i's output ends at 3 * i + 3, before the next input at 4 * i + 4.
        const uint8_t alpha = in[3];
        const uint8_t r = ComposeSample(in[0], alpha, red);
        const uint8_t g = ComposeSample(in[1], alpha, green);
        const uint8_t b = ComposeSample(in[2], alpha, blue);
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

void ComposeGreyAlpha(const uint8_t *row, uint8_t *out, uint32_t pixels, uint32_t background)
{
    const uint8_t grey = BackgroundGrey(background);
    for (uint32_t i = 0; i < pixels; ++i) out[i] = ComposeSample(row[2 * i], row[2 * i + 1], grey);
}

// Back to front: pixel i's copies land at or after pixel i, so no unread pixel is overwritten.
void WidenBits(uint8_t *row, uint32_t pixels, uint32_t step, uint32_t bits)
{
    for (uint32_t i = pixels; i-- > 0;) {
        // Read before any copy is written, since the copies of pixel 0 cover pixel 0 itself.
        const uint32_t value = ReadBits(row, i, bits);
        for (uint32_t j = step; j-- > 0;) WriteBits(row, i * step + j, bits, value);
    }
}

void WidenBytes(uint8_t *row, uint32_t pixels, uint32_t step, uint32_t bpp)
{
    // With a step of at least 2, the copies of pixel i >= 1 start at or after the end of its
    // source. At 3 bytes and step 4, pixel 2 goes from bytes 6..8 to 24..35. For pixel 0 the last
    // copy written is the source onto itself.
    for (uint32_t i = pixels; i-- > 0;) {
        const uint8_t *source = row + i * bpp;
        for (uint32_t j = step; j-- > 0;) {
            uint8_t *target = row + (i * step + j) * bpp;
            for (uint32_t k = 0; k < bpp; ++k) target[k] = source[k];
        }
    }
}

void CombineBits(const uint8_t *row, uint32_t width, uint32_t bits, uint8_t *outRow, uint8_t mask)
{
    // The mask repeats every eight columns, high bit leftmost: 0x11 selects columns 3, 7, 11 and
    // so on.
    for (uint32_t x = 0; x < width; ++x)
        if (mask & (0x80u >> (x % 8u))) WriteBits(outRow, x, bits, ReadBits(row, x, bits));
}

void CombineBytes(const uint8_t *row, uint32_t width, uint32_t bpp, uint8_t *outRow, uint8_t mask)
{
    for (uint32_t x = 0; x < width; ++x)
        if (mask & (0x80u >> (x % 8u))) std::memcpy(outRow + x * bpp, row + x * bpp, bpp);
}

template <uint32_t Bpp>
void ScatterPixels(const uint8_t *row, uint32_t pixels, uint8_t *out, uint32_t step)
{
    for (uint32_t i = 0; i < pixels; ++i) std::memcpy(out + size_t(i) * step * Bpp, row + size_t(i) * Bpp, Bpp);
}

}  // namespace

uint64_t ConversionRowBytes(uint32_t width, const RowInfo &fullRow, bool alphaStream)
{
    uint32_t bits = fullRow.BitsPerPixel;
    // Sized for the widest form the row takes, so packed rows that will be expanded count as 8
    // bits a pixel.
    if (WidensToBytes(fullRow.ColourType, fullRow.BitDepth, alphaStream) && bits < 8) bits = 8;
    // A pass row widens in whole steps of up to 8 pixels and can overshoot the image: at width 13,
    // pass 0 holds 2 pixels and widens to 16. Converting to 64 bits before adding 7 keeps large
    // widths from wrapping.
    const uint64_t widened = (uint64_t{width} + 7u) / 8u * 8u;
    return RowBytesFor(widened, bits);
}

void ApplyTransparency(uint8_t *palette, uint32_t paletteCount, const uint8_t *transparency,
                       uint32_t transparencyLength, uint8_t colourType, uint32_t background)
{
    if (!transparency || transparencyLength == 0) return;
    if (colourType == 0) {
        const uint8_t grey = BackgroundGrey(background);
        // The index can reach 255 and is not checked against paletteCount, so the palette must
        // have room for all 256 entries.
        uint8_t *entry = palette + 4u * transparency[0];
        entry[0] = entry[1] = entry[2] = grey;
        return;
    }
    if (colourType != 3) return;
    const uint8_t red = background & 0xFF, green = (background >> 8) & 0xFF;
    const uint8_t blue = (background >> 16) & 0xFF;
    // A PLTE read after tRNS may have shortened the palette; entries past it are not the image's.
    uint32_t count = transparencyLength < paletteCount ? transparencyLength : paletteCount;
    if (count > 256) count = 256;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *entry = palette + 4u * i;
        const uint8_t alpha = transparency[i];
        // Palette entries hold blue first while `background` holds red in its low byte, hence the
        // crossed order. The fourth byte is left alone.
        entry[0] = ComposeSample(entry[0], alpha, blue);
        entry[1] = ComposeSample(entry[1], alpha, green);
        entry[2] = ComposeSample(entry[2], alpha, red);
    }
}

void ExpandSamples(RowInfo &info, uint8_t *row, bool alphaStream)
{
    // The loop below treats Pixels as the sample count, which holds only when a pixel is a single
    // sample, that is when BitsPerPixel equals BitDepth.
    if (!WidensToBytes(info.ColourType, info.BitDepth, alphaStream) || info.BitsPerPixel != info.BitDepth)
        return;
    const uint32_t bits = info.BitDepth;
    const uint32_t scale = SampleScale(info.ColourType, info.BitDepth);
    // Byte i is written after every sample at or before it has been read: sample i sits in byte
    // i * bits / 8 <= i.
    for (uint32_t i = info.Pixels; i-- > 0;) row[i] = static_cast<uint8_t>(ReadBits(row, i, bits) * scale);
    // The new depth also makes a second call on the same row do nothing.
    info.BitDepth = 8;
    info.BitsPerPixel = 8;
    info.RowBytes = info.Pixels;
}

void ReduceTo8Bits(RowInfo &info, uint8_t *row)
{
    if (info.BitDepth != 16) return;
    // Counts samples, not pixels: 10 RGBA pixels are 40 samples, shrinking from 80 bytes to 40.
    ReduceSamples(row, info.Channels * info.Pixels);
    info.BitDepth = 8;
    info.BitsPerPixel = static_cast<uint8_t>(info.Channels * 8u);
    info.RowBytes = info.Channels * info.Pixels;
}

void ComposeAlpha(RowInfo &info, const uint8_t *row, uint8_t *out, uint32_t background)
{
    if (info.BitDepth != 8) return;
    if (info.Channels == 4) {
        ComposeRgba(row, out, info.Pixels, background);
        info.Channels = 3;
        info.BitsPerPixel = 24;
        info.RowBytes = 3 * info.Pixels;
    } else if (info.Channels == 2) {
        ComposeGreyAlpha(row, out, info.Pixels, background);
        info.Channels = 1;
        info.BitsPerPixel = 8;
        info.RowBytes = info.Pixels;
    } else {
        return;
    }
    // Bit 4 of the PNG colour type marks an alpha channel; clearing it turns 6 into 2 and 4 into
    // 0, matching the reduced channel count.
    info.ColourType = static_cast<uint8_t>(info.ColourType & ~4u);
}

void ExpandInterlacedRow(RowInfo &info, uint8_t *row, uint32_t pass)
{
    if (pass >= kAdam7PassCount - 1) return;
    const uint32_t step = kAdam7Passes[pass].Step;
    const uint32_t bits = info.BitsPerPixel;
    if (IsSubByteDepth(bits)) {
        WidenBits(row, info.Pixels, step, bits);
    } else if (bits % 8 == 0) {
        WidenBytes(row, info.Pixels, step, bits / 8);
    } else {
        return;
    }
    // The result may exceed the image width, because a partial last group is widened in full.
    // CombineRow therefore takes the width as its own argument.
    info.Pixels *= step;
    info.RowBytes = static_cast<uint32_t>(RowBytesFor(info.Pixels, bits));
}

ComposeAlphaFunction SelectComposeAlpha()
{
#if defined(__i386__) || defined(__x86_64__)
    if (HasMmxAndSse2()) return ComposeAlphaSse2;
#endif
    return ComposeAlpha;
}

ExpandInterlacedFunction SelectExpandInterlacedRow()
{
#if defined(__i386__) || defined(__x86_64__)
    if (HasMmxAndSse2()) return ExpandInterlacedRowSse2;
#endif
    return ExpandInterlacedRow;
}

bool CombinePassRow(const RowInfo &info, const uint8_t *row, uint32_t pass, uint8_t *outRow)
{
    if (pass >= kAdam7PassCount - 1) return false;
    const Adam7Pass &p = kAdam7Passes[pass];
    // For sub-byte pixels this offset is 0 and unused, as the switch refuses them before anything
    // is stored. For 24 bits in pass 1 (start column 4, step 8), `out` begins at byte 12 and pixel
    // 1 lands at byte 36, column 12.
    uint8_t *out = outRow + size_t(p.StartColumn) * (info.BitsPerPixel / 8u);
    switch (info.BitsPerPixel) {
    case 8: ScatterPixels<1>(row, info.Pixels, out, p.Step); return true;
    case 16: ScatterPixels<2>(row, info.Pixels, out, p.Step); return true;
    case 24: ScatterPixels<3>(row, info.Pixels, out, p.Step); return true;
    case 32: ScatterPixels<4>(row, info.Pixels, out, p.Step); return true;
    case 48: ScatterPixels<6>(row, info.Pixels, out, p.Step); return true;
    case 64: ScatterPixels<8>(row, info.Pixels, out, p.Step); return true;
    default: return false;
    }
}

void CombineRow(const RowInfo &info, const uint8_t *row, uint32_t width, uint8_t *outRow, uint8_t mask)
{
    const uint32_t bits = info.BitsPerPixel;
    if (mask == 0xFF) {
        // The length comes from `width`, not info.RowBytes, since a widened row can be longer than
        // the host row.
        std::memcpy(outRow, row, static_cast<size_t>(RowBytesFor(width, bits)));
    } else if (IsSubByteDepth(bits)) {
        CombineBits(row, width, bits, outRow, mask);
    } else if (bits % 8 == 0) {
        CombineBytes(row, width, bits / 8, outRow, mask);
    }
}

}  // namespace fmt
