// The only way the codecs reach the host's stream and progress callbacks. A null slot delivers
// 0 bytes, seeks to 0 and answers 1 (go on) to progress.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

// Reads until length bytes are in or the host answers 0: a short answer is not the end of the data
// (hosts reading pipes and sockets deliver what they have), so every codec sees the same bytes
// however the host splits them.
inline uint32_t HostRead(const HostFunctions &f, void *buffer, uint32_t length)
{
    if (!f.Read) return 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint32_t total = 0;
    while (total < length) {
        uint32_t n = f.Read(bytes + total, length - total, f.IoContext);
        if (n == 0) break;
        total += n > length - total ? length - total : n;  // a host answering more than it was asked must not widen our copy
    }
    return total;
}

inline uint32_t HostWrite(const HostFunctions &f, const void *buffer, uint32_t length)
{
    return f.Write ? f.Write(static_cast<const uint8_t *>(buffer), length, f.IoContext) : 0;
}

inline uint32_t HostSeek(const HostFunctions &f, int32_t offset, uint32_t origin)
{
    return f.Seek ? f.Seek(offset, origin, f.IoContext) : 0;
}

inline uint32_t HostProgress(const HostFunctions &f, uint32_t phase, uint32_t value)
{
    return f.Progress ? f.Progress(phase, value, f.ProgressContext) : 1;
}

// The stream position; 0 where the host gives no Seek.
inline uint32_t HostPosition(const HostFunctions &f) { return HostSeek(f, 0, SEEK_FROM_CURRENT); }

// Bytes per bitmap row for 1, 8 or 24 bits per pixel. The readers' page bound keeps it far below 4 GiB.
inline uint32_t RowStride(uint32_t width, uint32_t bitsPerPixel) { return uint32_t(FmtStride(width, bitsPerPixel)); }

}  // namespace fmt
