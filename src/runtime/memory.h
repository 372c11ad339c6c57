// The memory routines the codecs copy and fill with: set when the module is built, never changed.
#pragma once
#include <cstdint>
#include <cstring>

namespace fmt {

// Correct for overlapping areas.
inline void MemMove(void *destination, const void *source, uint32_t length)
{
    if (length) std::memmove(destination, source, length);
}

inline void MemFill(void *destination, uint32_t length, uint8_t value)
{
    if (length) std::memset(destination, value, length);
}

inline void MemZero(void *destination, uint32_t length) { MemFill(destination, length, 0); }

}  // namespace fmt
