// The extended host kinds of a PNG page: alpha kept straight (colour types 4 and 6, and tRNS of every
// colour type turned into alpha) and 16-bit samples kept whole in the host's byte order. Only hosts
// that asked for FMT_OPT_ALPHA or FMT_OPT_FULL_DEPTH reach this file; rows here are converted one
// pixel at a time, so the classic kinds' vector paths stay as they are.
#include <cstring>

#include "api/options.h"
#include "png/png_handle.h"

namespace fmt {
namespace {

// A pixel at the host's precision: colour (or grey in [0]) and alpha.
struct Samples {
    uint32_t Colour[3];
    uint32_t Alpha;
};

uint32_t ReadBitsAt(const uint8_t *row, uint32_t x, uint32_t bits)
{
    const uint32_t shift = 8u - bits - (x * bits) % 8u;
    return (row[x * bits / 8u] >> shift) & ((1u << bits) - 1u);
}

uint32_t LoadBE16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Sample k of pixel x as the file holds it.
uint32_t RawSample(const PngInterface &png, const uint8_t *row, uint32_t x, uint32_t k)
{
    const uint32_t channels = png.Channels;
    switch (png.BitDepth) {
    case 16:
        return LoadBE16(row + 2 * (x * channels + k));
    case 8:
        return row[x * channels + k];
    default:
        return ReadBitsAt(row, x, png.BitDepth);
    }
}

// A raw sample at the host's precision: 16-bit samples whole or reduced as the classic kinds reduce
// them, sub-byte grey scaled so the top sample is 255.
uint32_t HostSample(const PngInterface &png, uint32_t raw)
{
    if (png.BitDepth == 16) return png.FullDepth ? raw : ReduceSampleTo8Bits(uint16_t(raw));
    if (png.BitDepth == 8) return raw;
    return raw * (255u / ((1u << png.BitDepth) - 1u));
}

Samples ReadPixel(const PngInterface &png, const uint8_t *row, uint32_t x, uint32_t top)
{
    Samples p{{0, 0, 0}, top};
    if (png.ColourType == 3) {
        const uint32_t index = RawSample(png, row, x, 0);
        const uint8_t *entry = png.Stream.Palette + 4 * index;
        p.Colour[0] = entry[2];
        p.Colour[1] = entry[1];
        p.Colour[2] = entry[0];
        p.Alpha = png.AlphaTable[index];
        return p;
    }
    const uint32_t colours = (png.ColourType & 2) ? 3 : 1;
    bool keyed = png.HasKey != 0;
    for (uint32_t k = 0; k < colours; ++k) {
        const uint32_t raw = RawSample(png, row, x, k);
        keyed = keyed && raw == png.KeySamples[k];
        p.Colour[k] = HostSample(png, raw);
    }
    if (png.ColourType & 4) p.Alpha = HostSample(png, RawSample(png, row, x, colours));
    if (keyed) p.Alpha = 0;
    return p;
}

// Colour over white, for hosts that take full depth but not alpha.
uint32_t OverWhite(uint32_t colour, uint32_t alpha, uint32_t top)
{
    return (colour * alpha + top * (top - alpha) + top / 2) / top;
}

void StoreSample(uint8_t *&out, uint32_t value, bool wide)
{
    if (!wide) {
        *out++ = uint8_t(value);
        return;
    }
    const uint16_t v = uint16_t(value);
    std::memcpy(out, &v, 2);
    out += 2;
}

void WritePixel(const PngInterface &png, Samples p, uint8_t *out, uint32_t top)
{
    const uint32_t colours = (png.ColourType & 2) ? 3 : 1;
    const bool wide = png.FullDepth != 0;
    for (uint32_t k = 0; k < colours; ++k)
        StoreSample(out, png.KeepAlpha ? p.Colour[k] : OverWhite(p.Colour[k], p.Alpha, top), wide);
    if (png.KeepAlpha) StoreSample(out, p.Alpha, wide);
}

bool CarriesTransparency(const PngInterface &png)
{
    if (png.ColourType & 4) return true;
    if (png.ColourType == 3) return png.TransparencyLength != 0;
    return png.HasKey != 0;
}

uint32_t ExtendedKind(const PngInterface &png)
{
    if ((png.ColourType & 2) == 0)
        return png.KeepAlpha ? (png.FullDepth ? PIXEL_GRAY_ALPHA16 : PIXEL_GRAY_ALPHA) : PIXEL_GRAY16;
    return png.KeepAlpha ? (png.FullDepth ? PIXEL_RGBA16 : PIXEL_RGBA) : PIXEL_RGB16;
}

}  // namespace

void SettleHostFormat(PngInterface &png)
{
    const uint32_t options = HostOptions(png.Stream.Head.Value);
    png.Extended = png.KeepAlpha = png.FullDepth = 0;
    if (png.AlphaStream || options == 0) return;
    png.KeepAlpha = (options & FMT_OPT_ALPHA) && CarriesTransparency(png);
    png.FullDepth = (options & FMT_OPT_FULL_DEPTH) && png.BitDepth == 16;
    if (!png.KeepAlpha && !png.FullDepth) return;
    png.Extended = 1;
    png.HostKind = ExtendedKind(png);
    png.HostBitsPerPixel = FmtPixelBits(png.HostKind);
    png.HostStride = uint32_t(FmtStride(png.Width, png.HostBitsPerPixel));
    if (png.ColourType != 3 || !png.Transparency) return;
    std::memset(png.AlphaTable, 0xFF, sizeof png.AlphaTable);
    const uint32_t n = png.TransparencyLength < 256 ? png.TransparencyLength : 256;
    std::memcpy(png.AlphaTable, png.Transparency, n);
}

void ConvertExtendedRow(const PngInterface &png, RowInfo &info, uint8_t *row)
{
    const uint32_t top = png.FullDepth ? 65535u : 255u;
    const uint32_t outBytes = png.HostBitsPerPixel / 8;
    // In place: a row that grows is written back to front, one that shrinks front to back, so no
    // pixel is overwritten before it is read.
    if (png.HostBitsPerPixel >= png.BitsPerPixel) {
        for (uint32_t x = info.Pixels; x-- > 0;) WritePixel(png, ReadPixel(png, row, x, top), row + x * outBytes, top);
    } else {
        for (uint32_t x = 0; x < info.Pixels; ++x) WritePixel(png, ReadPixel(png, row, x, top), row + x * outBytes, top);
    }
    info.BitDepth = png.FullDepth ? 16 : 8;
    info.Channels = uint8_t(png.HostBitsPerPixel / info.BitDepth);
    info.BitsPerPixel = uint8_t(png.HostBitsPerPixel);
    info.RowBytes = info.Pixels * outBytes;
}

}  // namespace fmt
