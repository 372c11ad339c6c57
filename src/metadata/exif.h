// The one Exif field the module interprets: the orientation (tag 0x0112 of the first IFD). Exif
// blocks start at their TIFF header ("II*\0" or "MM\0*"), as eXIf holds them.
#pragma once
#include <cstdint>

namespace fmt {

// 1 to 8, or 0 when the block has no usable orientation.
uint32_t ExifOrientation(const uint8_t *exif, uint32_t size);
// Rewrites the orientation in place; false when the block has no orientation field to rewrite.
bool SetExifOrientation(uint8_t *exif, uint32_t size, uint32_t orientation);
// A minimal big-endian Exif block of kMinimalExifSize bytes holding only the orientation.
constexpr uint32_t kMinimalExifSize = 26;
void MakeOrientationExif(uint8_t *out, uint32_t orientation);

}  // namespace fmt
