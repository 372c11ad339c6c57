// The largest page a reader takes. Files claiming more are refused before anything is allocated for
// them: a few bytes of header must not make the module or its host reserve gigabytes.
// What the readers accept beyond the formats' rules, and every bound they set, are listed in
// leniencies.md beside this file.
#pragma once
#include <cstdint>

namespace fmt {

constexpr uint32_t kMaxPageSide = 1000000;         // pixels a side, as libpng's default limits
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 28;  // 16384 x 16384; 1 GiB as 32-bit pixels

constexpr bool PageSizeAllowed(uint32_t width, uint32_t height)
{
    return width <= kMaxPageSide && height <= kMaxPageSide && uint64_t(width) * height <= kMaxPagePixels;
}

}  // namespace fmt
