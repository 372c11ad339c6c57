// Turning an unfiltered PNG row, in place, into the host's pixel kind (1 bit, 1 byte or 3 bytes per
// pixel), widening Adam7 pass rows and storing them into the host bitmap row. All routines take
// their inputs explicitly; those given a RowInfo update it when they change the row's format.
#pragma once
#include <cstdint>

#include "png/png_row_info.h"

namespace fmt {

// The 8-bit level a 16-bit sample reduces to: h + 1 when l - h > 128 (signed), else h.
inline uint8_t ReduceSampleTo8Bits(uint16_t sample)
{
    const int high = sample >> 8;
    const int low = sample & 0xFF;
    return static_cast<uint8_t>(low - high > 128 ? high + 1 : high);
}

// Sample `colour` with `alpha` over `background`: exact rounding of the weighted sum by 255.
inline uint8_t ComposeSample(uint8_t colour, uint8_t alpha, uint8_t background)
{
    if (alpha == 255) return colour;
    if (alpha == 0) return background;
    const uint32_t t = uint32_t{background} * (255u - alpha) + uint32_t{colour} * alpha + 128u;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Grey of a background colour (red in the low byte, then green, blue); 255 for white.
inline uint8_t BackgroundGrey(uint32_t background)
{
    const uint32_t red = background & 0xFF, green = (background >> 8) & 0xFF;
    const uint32_t blue = (background >> 16) & 0xFF;
    return static_cast<uint8_t>((77u * red + 151u * green + 28u * blue) >> 8);
}

// Bytes the conversion steps may occupy from row[0] for an image `width` pixels wide whose rows are
// described by `fullRow` (sub-byte palette and grey rows widen to bytes, pass rows to the width
// rounded up to 8). The row engine sizes its row buffer with this; 64-bit so overflow can be refused.
uint64_t ConversionRowBytes(uint32_t width, const RowInfo &fullRow, bool alphaStream);

// Folds tRNS into a palette of 256 entries (blue, green, red, fourth byte) before the rows. Palette
// images compose entries below min(transparencyLength, paletteCount) over the background; grey
// images paint entry transparency[0] with the background's grey; other colour types are left.
void ApplyTransparency(uint8_t *palette, uint32_t paletteCount, const uint8_t *transparency,
                       uint32_t transparencyLength, uint8_t colourType, uint32_t background);

// 2- and 4-bit palette and grey rows to one byte per pixel (grey scaled to 0..255); 1-bit grey to
// 0x00/0xFF only in alpha-stream mode. Back to front, in place.
void ExpandSamples(RowInfo &info, uint8_t *row, bool alphaStream);

// 16-bit rows to 8 bits by ReduceSampleTo8Bits, written forward; other rows are left.
void ReduceTo8Bits(RowInfo &info, uint8_t *row);

// 8-bit grey+alpha rows to grey, RGBA rows to RGB, composed over `background` from `row` into `out`
// (the row itself, or a buffer of the composed row's bytes, which are written forward); other rows
// are left and `out` is not written.
void ComposeAlpha(RowInfo &info, const uint8_t *row, uint8_t *out, uint32_t background);

using ComposeAlphaFunction = void (*)(RowInfo &info, const uint8_t *row, uint8_t *out, uint32_t background);

// ComposeAlpha, or its SSE2 twin when CpuFeatures has CPU_MMX and CPU_SSE2. Called once when a
// decode starts.
ComposeAlphaFunction SelectComposeAlpha();

#if defined(__i386__) || defined(__x86_64__)
// SSE2 routine with the results of ComposeAlpha. Needs CPU_SSE2.
void ComposeAlphaSse2(RowInfo &info, const uint8_t *row, uint8_t *out, uint32_t background);
#endif

using ExpandInterlacedFunction = void (*)(RowInfo &info, uint8_t *row, uint32_t pass);

// Widens a row of pass 0..5 to Pixels * Step pixels, each pixel repeated Step times, back to front
// in place (the buffer must hold the widened row). Sub-byte pixels are written bit-field by
// bit-field; bits past the widened row's last pixel keep their value. Pass 6 rows are left.
void ExpandInterlacedRow(RowInfo &info, uint8_t *row, uint32_t pass);

// ExpandInterlacedRow, or its SSE2 twin for 1- to 4-byte pixels when CpuFeatures has CPU_MMX and
// CPU_SSE2. Called once when a decode starts.
ExpandInterlacedFunction SelectExpandInterlacedRow();

#if defined(__i386__) || defined(__x86_64__)
// SSE2 routine with the results of ExpandInterlacedRow. Needs CPU_SSE2.
void ExpandInterlacedRowSse2(RowInfo &info, uint8_t *row, uint32_t pass);
#endif

// Stores the columns of `row` selected by `mask` into the host row `outRow` of an image `width`
// pixels wide, at info.BitsPerPixel bits a pixel. 0xFF copies the whole row; otherwise column x is
// stored when bit 0x80 >> (x % 8) is set, sub-byte pixels touching only their own bits. No byte after
// the one holding pixel width - 1 is written, so the host row's padding stays as it was.
void CombineRow(const RowInfo &info, const uint8_t *row, uint32_t width, uint8_t *outRow, uint8_t mask);

// A row of pass 0..5 of whole-byte pixels, not widened, stored into its own columns of the host row:
// the bytes ExpandInterlacedRow and then CombineRow with the pass's mask store, in one step. Other
// rows answer false and store nothing.
bool CombinePassRow(const RowInfo &info, const uint8_t *row, uint32_t pass, uint8_t *outRow);

}  // namespace fmt
