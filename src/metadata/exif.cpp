/*
 * Reads, overwrites or creates the orientation in an Exif block, a small TIFF structure of either
 * byte order. Reading and rewriting share a path: the header check settles byte order and least
 * size, the directory search answers where the value lies, and the caller reads or patches the
 * bytes there. Offset 0 lies in the header, so it can stand for a field not found.
 */
#include "metadata/exif.h"

namespace fmt {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;
constexpr uint16_t kSignedLongType = 9;  // not the standard's type, but cameras write it and readers take it

struct TiffReader {
    const uint8_t *data;
    uint32_t size;
    bool little;

    uint32_t U16(uint32_t at) const
    {
        return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 : uint32_t(data[at]) << 8 | data[at + 1];
    }
    uint32_t U32(uint32_t at) const
    {
        return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
    }
};

bool OpenTiff(const uint8_t *exif, uint32_t size, TiffReader &tiff)
{
    if (!exif || size < 8) return false;
    tiff = TiffReader{exif, size, exif[0] == 'I'};
    if (!((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) return false;
    return tiff.U16(2) == 42;
}

// The offset of the orientation entry's value field in the first IFD, or 0; its type in type.
uint32_t OrientationValueOffset(const TiffReader &tiff, uint32_t &type)
{
    uint32_t ifd = tiff.U32(4);
    // The header check left at least 8 bytes, so size - 2 cannot wrap and the two-byte count is
    // inside the block.
    if (ifd > tiff.size - 2 || ifd < 8) return 0;
    uint32_t count = tiff.U16(ifd);
    // Summed in 64 bits, since an offset near the top of the range would wrap. After this the loop
    // needs no bounds checks: one entry in a directory at 8 ends at 8 + 2 + 12 = 22.
    if (uint64_t(ifd) + 2 + uint64_t(count) * 12 > tiff.size) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = ifd + 2 + i * 12;
        if (tiff.U16(entry) != kOrientationTag) continue;
        type = tiff.U16(entry + 2);
        if ((type != kShortType && type != kLongType && type != kSignedLongType) || tiff.U32(entry + 4) != 1) return 0;
        return entry + 8;
    }
    return 0;
}

}  // namespace

uint32_t ExifOrientation(const uint8_t *exif, uint32_t size)
{
    TiffReader tiff;
    if (!OpenTiff(exif, size, tiff)) return 0;
    uint32_t type = 0;
    uint32_t at = OrientationValueOffset(tiff, type);
    if (at == 0) return 0;
    // A short fills the first two of the field's four bytes: big-endian 6 is 00 06 00 00, which
    // U32 would read as 0x60000.
    uint32_t value = type == kShortType ? tiff.U16(at) : tiff.U32(at);
    return value >= 1 && value <= 8 ? value : 0;
}

bool SetExifOrientation(uint8_t *exif, uint32_t size, uint32_t orientation)
{
    TiffReader tiff;
    if (!OpenTiff(exif, size, tiff)) return false;
    uint32_t type = 0;
    uint32_t at = OrientationValueOffset(tiff, type);
    if (at == 0) return false;
    const uint32_t bytes = type == kShortType ? 2 : 4;
    for (uint32_t i = 0; i < bytes; ++i) exif[at + i] = 0;
    // The low byte comes first in little-endian order and last otherwise: offset 1 for a
    // big-endian short, 3 for a long.
    exif[at + (tiff.little ? 0 : bytes - 1)] = uint8_t(orientation);
    return true;
}

void MakeOrientationExif(uint8_t *out, uint32_t orientation)
{
    const uint8_t block[kMinimalExifSize] = {'M', 'M', 0, 42, 0, 0, 0, 8,     // header, IFD at 8
                                             0, 1,                           // one entry
                                             0x01, 0x12, 0, kShortType, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,
                                             0, 0, 0, 0};                    // no next IFD
    for (uint32_t i = 0; i < kMinimalExifSize; ++i) out[i] = block[i];
}

}  // namespace fmt
