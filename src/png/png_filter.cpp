// The plain filter loops, the reference every vector routine must match byte for byte, and the
// choice of routine for this processor.
#include "png/png_filter.h"

#include <cstdlib>

#include "runtime/cpu.h"

namespace fmt {
namespace {

inline uint32_t ByteScore(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// One filter's loop, the filter type fixed so that the choice leaves the loop; Sub never reads the
// previous row, which a writer choosing only Sub does not keep.
template <uint8_t Type>
uint32_t FilterLoop(const uint8_t *row, const uint8_t *previous, uint32_t begin, uint32_t end, uint32_t distance,
                    uint8_t *out, uint32_t limit)
{
    uint32_t score = 0;
    for (uint32_t i = begin; i < end; ++i) {
        const uint8_t x = row[i];
        const uint8_t a = i >= distance ? row[i - distance] : 0;
        uint8_t v;
        if constexpr (Type == 1) {
            v = uint8_t(x - a);
        } else if constexpr (Type == 2) {
            v = uint8_t(x - previous[i]);
        } else if constexpr (Type == 3) {
            v = uint8_t(x - ((a + previous[i]) >> 1));
        } else {
            const uint8_t c = i >= distance ? previous[i - distance] : 0;
            v = uint8_t(x - Paeth(a, previous[i], c));
        }
        out[i] = v;
        score += ByteScore(v);
        if (score > limit) return score;
    }
    return score;
}

}  // namespace

uint32_t ScoreFilteredRow(const uint8_t *bytes, uint32_t n)
{
    uint32_t score = 0;
    for (uint32_t i = 0; i < n; ++i) score += ByteScore(bytes[i]);
    return score;
}

uint32_t FilterRowRange(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t begin, uint32_t end,
                        uint32_t distance, uint8_t *out, uint32_t limit)
{
    switch (filterType) {
    case 1:
        return FilterLoop<1>(row, previous, begin, end, distance, out, limit);
    case 2:
        return FilterLoop<2>(row, previous, begin, end, distance, out, limit);
    case 3:
        return FilterLoop<3>(row, previous, begin, end, distance, out, limit);
    default:
        return FilterLoop<4>(row, previous, begin, end, distance, out, limit);
    }
}

uint32_t FilterRow(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance,
                   uint8_t *out, uint32_t limit)
{
    return FilterRowRange(filterType, row, previous, 0, n, distance, out, limit);
}

FilterRoutines SelectFilterRoutines()
{
#if defined(__i386__) || defined(__x86_64__)
    if (!HasMmxAndSse2()) return {ScoreFilteredRow, FilterRow};
    if (CpuFeatures() & CPU_AVX2) return {ScoreFilteredRowAvx2, FilterRowAvx2};
    return {ScoreFilteredRowSse2, FilterRowSse2};
#endif
    return {ScoreFilteredRow, FilterRow};
}

}  // namespace fmt
