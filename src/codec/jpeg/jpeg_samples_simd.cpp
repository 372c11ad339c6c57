// SSE2 twins of the 12-bit sample conversions, sixteen samples a step, exact for every input:
//   round(s * 255 / 4095) = (((s << 4) * 4081 >> 16) + 8) >> 4       for s = 0 to 4095
//   round(h * 4095 / 255) = (h << 4) + ((h + 8) * 3856 >> 16)         for h = 0 to 255
// (the second because 4095 / 255 = 16 + 1 / 17). Per-function target, so the 32-bit build runs
// them only where CpuFeatures reports SSE2.
#include "codec/jpeg/jpeg_samples.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>

#define FMT_SSE2 __attribute__((target("sse2")))

namespace fmt {
namespace {

FMT_SSE2 inline __m128i EightFromTwelve(__m128i s)
{
    const __m128i scaled = _mm_mulhi_epu16(_mm_slli_epi16(s, 4), _mm_set1_epi16(4081));
    return _mm_srli_epi16(_mm_add_epi16(scaled, _mm_set1_epi16(8)), 4);
}

FMT_SSE2 inline __m128i TwelveFromEight(__m128i h)
{
    const __m128i fraction = _mm_mulhi_epu16(_mm_add_epi16(h, _mm_set1_epi16(8)), _mm_set1_epi16(3856));
    return _mm_add_epi16(_mm_slli_epi16(h, 4), fraction);
}

}  // namespace

FMT_SSE2 void TwelveToHostSse2(const int16_t *in, uint8_t *out, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        const __m128i bytes = _mm_packus_epi16(EightFromTwelve(low), EightFromTwelve(high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
    TwelveToHostPlain(in + i, out + i, count - i);
}

FMT_SSE2 void HostToTwelveSse2(const uint8_t *in, int16_t *out, uint32_t count)
{
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), TwelveFromEight(_mm_unpacklo_epi8(bytes, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), TwelveFromEight(_mm_unpackhi_epi8(bytes, zero)));
    }
    HostToTwelvePlain(in + i, out + i, count - i);
}

}  // namespace fmt

#endif
