// Row shapes for the row-math tests: a RowInfo as the row engine fills it for a colour type and
// bit depth.
#pragma once
#include <cstdint>

#include "png/png_row_info.h"

namespace fmt {

inline uint8_t ChannelsOf(uint8_t colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

inline RowInfo MakeRow(uint8_t colourType, uint8_t bitDepth, uint32_t pixels)
{
    RowInfo info{};
    info.Pixels = pixels;
    info.ColourType = colourType;
    info.BitDepth = bitDepth;
    info.Channels = ChannelsOf(colourType);
    info.BitsPerPixel = static_cast<uint8_t>(info.Channels * bitDepth);
    info.RowBytes = static_cast<uint32_t>(RowBytesFor(pixels, info.BitsPerPixel));
    return info;
}

}  // namespace fmt
