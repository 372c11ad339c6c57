// The quality setting a quantization table was most likely made with: the libjpeg quality (1 to
// 100) whose scaled standard luminance table lies nearest to it, as identify-style estimators do.
// Files from other encoders get the nearest libjpeg quality, which a save then reproduces closely.
#pragma once
#include <cstdint>

namespace fmt {

// table: 64 quantization steps in natural (row-major) order.
uint32_t EstimateJpegQuality(const uint16_t *table);

}  // namespace fmt
