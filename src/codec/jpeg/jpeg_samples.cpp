#include "codec/jpeg/jpeg_samples.h"

#include "runtime/cpu.h"

namespace fmt {

void TwelveToHostPlain(const int16_t *in, uint8_t *out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) out[i] = TwelveToEight(uint16_t(in[i]));
}

void HostToTwelvePlain(const uint8_t *in, int16_t *out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) out[i] = EightToTwelve(in[i]);
}

TwelveToHostRow TwelveToHostRoutine() { return CpuFeatures() & CPU_SSE2 ? TwelveToHostSse2 : TwelveToHostPlain; }

HostToTwelveRow HostToTwelveRoutine() { return CpuFeatures() & CPU_SSE2 ? HostToTwelveSse2 : HostToTwelvePlain; }

namespace {

uint8_t Multiply255(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

}  // namespace

// Left to right: pixel x's three bytes never overtake pixel x's four.
void CmykRowToRgb(uint8_t *row, uint32_t width, bool adobeInverted)
{
    const uint8_t *in = row;
    uint8_t *out = row;
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        uint32_t k = adobeInverted ? in[3] : 255u - in[3];
        uint32_t c = adobeInverted ? in[0] : 255u - in[0];
        uint32_t m = adobeInverted ? in[1] : 255u - in[1];
        uint32_t y = adobeInverted ? in[2] : 255u - in[2];
        out[0] = Multiply255(c, k);
        out[1] = Multiply255(m, k);
        out[2] = Multiply255(y, k);
    }
}

}  // namespace fmt
