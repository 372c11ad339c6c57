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

// Left to right: pixel x's three bytes never overtake pixel x's four. The stored values are
// 255 - ink, so R = (255 - C) * (255 - K) / 255 is the product of the stored bytes.
void CmykRowToRgb(uint8_t *row, uint32_t width)
{
    const uint8_t *in = row;
    uint8_t *out = row;
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        const uint32_t k = in[3];
        out[0] = Multiply255(in[0], k);
        out[1] = Multiply255(in[1], k);
        out[2] = Multiply255(in[2], k);
    }
}

}  // namespace fmt
