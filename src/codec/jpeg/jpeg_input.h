// The compressed bytes the JPEG engines read, shared by the engines that read one stream: while a
// header is read the bytes accumulate, so that when the frame turns out to need the other engine
// (12-bit samples for the 8-bit one) that engine reads the same bytes again; the codec never seeks.
#pragma once
#include <cstdint>

namespace fmt {

class JPEG_Core;

struct JpegInput {
    uint8_t *Data = nullptr;  ///< the bytes read (a module block), or null before the first read
    uint32_t Filled = 0;      ///< bytes in Data
    uint32_t Capacity = 0;
    uint32_t Delivered = 0;   ///< bytes of Data handed to an engine
    bool Keeping = false;     ///< reads append to Data instead of replacing it
};

// The next bytes for an engine: what was kept and not yet delivered, else up to 128 KiB more from
// core.ReadCompressed. *size 0 at the end of the data. False when memory ran out.
bool FillJpegInput(JpegInput &input, JPEG_Core &core, const uint8_t **data, uint32_t *size);
// The next fill starts again at the first byte read.
void ReplayJpegInput(JpegInput &input);
void ReleaseJpegInput(JpegInput &input);

}  // namespace fmt
