// The CRC-32 of the PNG standard: DS_crc32(0, null, 0) is the starting value 0. libdeflate's folds
// with carry-less multiplies where the build has it, several times zlib's speed.
#pragma once
#include <cstdint>

#include <zlib.h>
#ifdef FMT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace fmt {

inline uint32_t DS_crc32(uint32_t crc, const void *buffer, uint32_t length)
{
#ifdef FMT_HAVE_LIBDEFLATE
    if (buffer) return libdeflate_crc32(crc, buffer, length);
#endif
    return uint32_t(crc32(crc, static_cast<const Bytef *>(buffer), length));
}

}  // namespace fmt
