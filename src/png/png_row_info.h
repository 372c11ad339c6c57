// The shape of the row in the row buffer, and the Adam7 pass geometry. Every row-math routine takes
// a RowInfo and updates it when it changes the row's format; the pass table is read-only.
#pragma once
#include <cstdint>

namespace fmt {

struct RowInfo {
    uint32_t Pixels;       // pixels in the row (pass width, or the widened count after expansion)
    uint32_t RowBytes;     // bytes of pixel data, (BitsPerPixel * Pixels + 7) / 8
    uint8_t ColourType;    // PNG colour type of the row's pixels (alpha bit 4 cleared once composed)
    uint8_t BitDepth;      // bits per sample
    uint8_t Channels;      // samples per pixel
    uint8_t BitsPerPixel;  // BitDepth * Channels
};

// Bytes of one whole pixel; sub-byte pixels count as 1 (the filters' distance).
inline uint32_t FilterDistance(const RowInfo &info) { return (info.BitsPerPixel + 7u) / 8u; }

// Row bytes of `pixels` pixels of `bitsPerPixel` bits, in 64 bits so callers can refuse overflow.
inline uint64_t RowBytesFor(uint64_t pixels, uint32_t bitsPerPixel)
{
    return (pixels * bitsPerPixel + 7u) / 8u;
}

struct Adam7Pass {
    uint8_t RowModulus;    // row y belongs when y % RowModulus == RowRemainder
    uint8_t RowRemainder;
    uint8_t StartColumn;   // image column of the pass row's pixel 0
    uint8_t Step;          // columns between two pixels of the pass
    uint8_t MinimumWidth;  // narrower images have no pixel in this pass
    uint8_t Mask;          // CombineRow mask: bit 0x80 is column 0 of each group of 8
};

constexpr uint32_t kAdam7PassCount = 7;

inline constexpr Adam7Pass kAdam7Passes[kAdam7PassCount] = {
    {8, 0, 0, 8, 1, 0x80}, {8, 0, 4, 8, 5, 0x08}, {8, 4, 0, 4, 1, 0x88}, {4, 0, 2, 4, 3, 0x22},
    {4, 2, 0, 2, 1, 0xAA}, {2, 0, 1, 2, 2, 0x55}, {2, 1, 0, 1, 1, 0xFF},
};

// Pixels in one row of `pass` for an image `width` pixels wide (0 when the image is too narrow).
inline uint32_t PassWidth(uint32_t width, uint32_t pass)
{
    const Adam7Pass &p = kAdam7Passes[pass];
    return static_cast<uint32_t>((uint64_t{width} + p.Step - 1u - p.StartColumn) / p.Step);
}

// Whether image row `y` has pixels in `pass`: the row rule, and an image wide enough for the pass.
inline bool RowInPass(uint32_t y, uint32_t pass, uint32_t width)
{
    const Adam7Pass &p = kAdam7Passes[pass];
    return y % p.RowModulus == p.RowRemainder && width >= p.MinimumWidth;
}

}  // namespace fmt
