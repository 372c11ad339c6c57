// Composing a decoded JNG row over white with its alpha row: for each sample s with alpha a,
// t = s a + 255 (255 - a) + 128 and s := (t + (t >> 8)) >> 8, the exact rounding of
// s a / 255 + 255 (1 - a / 255). The plain loop is the reference; the vector twin gives the same bytes.
#pragma once
#include <cstdint>

namespace fmt {

// row holds width pixels of channels (1 or 3) bytes, alpha width bytes.
using ComposeJngRowFunction = void (*)(uint8_t *row, const uint8_t *alpha, uint32_t width, uint32_t channels);

void ComposeJngRow(uint8_t *row, const uint8_t *alpha, uint32_t width, uint32_t channels);

// ComposeJngRow, or its SSE2 twin when CpuFeatures has CPU_SSE2. Called once a composition.
ComposeJngRowFunction SelectComposeJngRow();

#if defined(__i386__) || defined(__x86_64__)
// SSE2 routine with the results of ComposeJngRow. Needs CPU_SSE2.
void ComposeJngRowSse2(uint8_t *row, const uint8_t *alpha, uint32_t width, uint32_t channels);
#endif

inline uint8_t ComposeOverWhite(uint32_t sample, uint32_t alpha)
{
    const uint32_t t = sample * alpha + 255u * (255u - alpha) + 128u;
    return uint8_t((t + (t >> 8)) >> 8);
}

}  // namespace fmt
