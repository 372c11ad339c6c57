/*
 * Holds the constant descriptors that fmt_GetFormatInfo copies to the host by index. The copy is
 * shallow, so the host receives pointers to the signature arrays here, which last as long as the
 * module stays loaded.
 */
#include "api/format_table.h"

namespace fmt {
namespace {

// Each signature is followed in storage by one zero byte.
const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0};
// The array takes its length from the literal, whose terminator supplies the closing zero byte.
const uint8_t kGifSignature[] = "GIF8{7,9}a";
const uint8_t kJngSignature[] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0};
const uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF, 0};

constexpr uint32_t kInfoSize = sizeof(FormatInfo);

}  // namespace

const FormatInfo kFormatTable[kFormatCount] = {
    {kInfoSize, FMT_FOURCC('P', 'N', 'G', ' '), "PNG Files", "*.png", FMT_KIND_PNG, 8, -1, kPngSignature, 0x33},
    {kInfoSize, FMT_FOURCC('G', 'I', 'F', ' '), "GIF Files", "*.gif", FMT_KIND_GIF, 6, -1, kGifSignature, 0x8332},
    {kInfoSize, FMT_FOURCC('J', 'N', 'G', ' '), "JNG - JPEG Network Graphics", "*.jng", FMT_KIND_JNG, 8, -1,
     kJngSignature, 0x32},
    {kInfoSize, FMT_FOURCC('J', 'P', 'G', ' '), "JPEG Files", "*.jpg;*.jpe;*.jpeg", FMT_KIND_JPEG, 3, -1,
     kJpegSignature, 0x33},
};

}  // namespace fmt
