// Sample conversions between the JPEG engines and the host's rows.
//
// 12-bit samples reach the host as 8 bits and 8-bit host samples are saved as 12 bits, both scaled
// and rounded to the nearest value: host = round(s * 255 / 4095) and s = round(host * 4095 / 255).
// So 8 -> 12 -> 8 gives back every host value, and 0 and the maximum map onto each other.
//
// CMYK and YCCK sources become RGB: R = (255 - C) * (255 - K) / 255 (likewise G and B), with the
// stored values taken as 255 - C and 255 - K, the inverted inks Adobe's files store. A file without
// Adobe's marker is read the same way, as every other reader reads it (Chromium, Pillow,
// ImageMagick, gdk-pixbuf, libvips, OpenCV, FFmpeg and netpbm all ignore the marker here).
#pragma once
#include <cstdint>

namespace fmt {

constexpr uint32_t kTwelveBitMax = 4095;

constexpr uint8_t TwelveToEight(uint32_t sample) { return uint8_t((sample * 255 + kTwelveBitMax / 2) / kTwelveBitMax); }
constexpr int16_t EightToTwelve(uint32_t sample) { return int16_t((sample * kTwelveBitMax + 127) / 255); }

// count samples of 0 to 4095 to host bytes; in and out do not overlap.
using TwelveToHostRow = void (*)(const int16_t *in, uint8_t *out, uint32_t count);
// count host bytes to 12-bit samples.
using HostToTwelveRow = void (*)(const uint8_t *in, int16_t *out, uint32_t count);

void TwelveToHostPlain(const int16_t *in, uint8_t *out, uint32_t count);
void HostToTwelvePlain(const uint8_t *in, int16_t *out, uint32_t count);
// The SSE2 twins, the same results; need CPU_SSE2.
void TwelveToHostSse2(const int16_t *in, uint8_t *out, uint32_t count);
void HostToTwelveSse2(const uint8_t *in, int16_t *out, uint32_t count);
// The routines for this processor, chosen when a decode or encode starts.
TwelveToHostRow TwelveToHostRoutine();
HostToTwelveRow HostToTwelveRoutine();

// In place: four bytes a pixel in, three out.
void CmykRowToRgb(uint8_t *row, uint32_t width);

}  // namespace fmt
