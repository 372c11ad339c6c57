// libjpeg-turbo used directly, as the reference the module's JPEG pages are checked against, and
// the module driven through its entry points the way a host does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace jpegtest {

// A decode by libjpeg-turbo with default settings; CMYK and YCCK come as CMYK and are turned into
// RGB by the module's documented rule (the inks stored inverted, with or without Adobe's marker).
struct Reference {
    bool ok = false;          // libjpeg-turbo decoded every row
    uint32_t width = 0, height = 0, components = 0;  // components of the delivered rows: 1 or 3
    uint8_t densityUnit = 0;
    uint16_t densityX = 0, densityY = 0;
    bool sawJfif = false;
    uint32_t warnings = 0;    // libjpeg's warnings (corrupt data, premature end, extraneous bytes)
    std::vector<uint8_t> pixels;  // rows packed, width * components bytes each
    const uint8_t *row(uint32_t y) const { return pixels.data() + size_t(y) * width * components; }
};
// scaleDenominator 2, 4 or 8 decodes at that fraction of the size through the DCT, as djpeg -scale.
Reference DecodeReference(const std::vector<uint8_t> &bytes, uint32_t scaleDenominator = 1);

// libjpeg-turbo's own encode of packed rows with its defaults and the quality; progressive: with
// its standard progression, as cjpeg -progressive writes it.
std::vector<uint8_t> EncodeReference(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height,
                                     bool colour, int quality, bool progressive = false);

// A CMYK file from packed four-byte pixels, with or without the Adobe marker.
std::vector<uint8_t> EncodeReferenceCmyk(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height,
                                         bool adobeMarker);

// A progressive frame of the size, every coefficient coded zero (mid-grey): a DC scan of all
// components, then scans - 1 times the same AC scan of one component (taking the components in
// turn), each a few end-of-band runs whatever the size, and decoding each a pass over the image.
// components 1, 3 or 4; precision 8 or 12.
std::vector<uint8_t> ManyScanJpeg(uint32_t width, uint32_t height, uint32_t scans, uint32_t components = 1,
                                  uint32_t precision = 8);

// What one run of page information and decoding through the module gave.
struct ModuleDecode {
    uint32_t infoAnswer = 0;
    uint32_t answer = 0;
    PageInfo info{};
    testhost::Bitmap bitmap;
    std::vector<uint8_t> palette = std::vector<uint8_t>(1024, 0xEE);
    uint32_t colourCount = 0xC0C0;
    uint32_t flags = 0xFFFF;
    std::vector<testhost::ProgressEvent> progress;
    uint32_t RowsDelivered() const;  // the STEP reports
};

constexpr uint8_t kPadding = 0xA5;  // sentinel in the padding bytes of every bitmap we hand over

// Page information, then (when it succeeded) decoding into a zero-filled bitmap with sentinel
// padding. The stream may carry faults.
// value: the creation value (the host's options).
ModuleDecode DecodeWithModule(testhost::MemoryStream &stream, PageProperties *properties = nullptr, uint32_t value = 0);
ModuleDecode DecodeWithModule(const std::vector<uint8_t> &bytes, PageProperties *properties = nullptr,
                              uint32_t value = 0);

// Packs a bitmap's rows, dropping the padding.
std::vector<uint8_t> Packed(const testhost::Bitmap &bitmap);

// Peak signal-to-noise ratio of two sample arrays of equal size, in dB.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// A smooth test picture, packed rows.
std::vector<uint8_t> Gradient(uint32_t width, uint32_t height, bool colour);
// A 16 x 16 Gradient as libjpeg-turbo codes it at quality 90: a small, valid stream to build on.
constexpr uint32_t kSmallJpegSide = 16;
std::vector<uint8_t> SmallJpeg(bool colour);

}  // namespace jpegtest
