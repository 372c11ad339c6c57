#include "codec/jpeg/jpeg_quality.h"

namespace fmt {
namespace {

// The luminance table of the JPEG standard's annex K, in natural order, as libjpeg scales it.
const uint16_t kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table with baseline limits.
uint32_t ScaledStep(uint32_t standard, uint32_t quality)
{
    uint32_t scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    uint32_t step = (standard * scale + 50) / 100;
    return step < 1 ? 1 : step > 255 ? 255 : step;
}

}  // namespace

uint32_t EstimateJpegQuality(const uint16_t *table)
{
    uint32_t best = 100;
    uint64_t bestDistance = UINT64_MAX;
    // From the top, so that of equally near qualities the higher one wins.
    for (uint32_t quality = 100; quality >= 1; --quality) {
        uint64_t distance = 0;
        for (uint32_t i = 0; i < 64; ++i) {
            int64_t d = int64_t(table[i]) - int64_t(ScaledStep(kStandardLuminance[i], quality));
            distance += uint64_t(d < 0 ? -d : d);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

}  // namespace fmt
