// The writer's opaque alpha for RGB rows, eight pixels at a time with AVX2: 24 bytes spread to 32,
// each with 0xFF after its three. It works back to front in place, as the plain loop does: a group's
// 32 bytes are read before any store reaches them (the groups after it land from 4 bytes a pixel on,
// at or past its last byte read), and its own store only covers groups already read.
#include "png/png_writer.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

namespace fmt {

__attribute__((target("avx2"))) void AddOpaqueAlphaToRgbAvx2(uint8_t *bytes, uint32_t pixels)
{
    // Each 128-bit lane gets the 12 bytes of its four pixels, then spreads them.
    const __m256i toLanes = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    for (uint32_t i = pixels / 8 * 8; i >= 8; i -= 8) {
        const uint32_t first = i - 8;
        const __m256i rgb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + first * 3));
        const __m256i rgba = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rgb, toLanes), spread), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + first * 4), rgba);
    }
}

}  // namespace fmt
#endif
