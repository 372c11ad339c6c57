// The CRC-32 of the PNG standard: DS_crc32(0, null, 0) is the starting value 0.
#pragma once
#include <cstdint>

#include <zlib.h>

namespace fmt {

inline uint32_t DS_crc32(uint32_t crc, const void *buffer, uint32_t length)
{
    return uint32_t(crc32(crc, static_cast<const Bytef *>(buffer), length));
}

}  // namespace fmt
