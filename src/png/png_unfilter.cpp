// The plain filter loops, the reference every vector routine must match byte for byte, and the
// choice of routine for this processor.
#include "png/png_unfilter.h"

#include <cstdlib>

#include "runtime/cpu.h"

namespace fmt {
namespace {

void UndoSub(uint8_t *row, uint32_t n, uint32_t bpp)
{
    for (uint32_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void UndoUp(uint8_t *row, const uint8_t *previous, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

void UndoAverage(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp)
{
    const uint32_t lead = bpp < n ? bpp : n;
    for (uint32_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
}

uint8_t PaethPredictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

void UndoPaeth(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp)
{
    const uint32_t lead = bpp < n ? bpp : n;
    for (uint32_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - bpp], previous[i], previous[i - bpp]));
}

}  // namespace

void UnfilterRow(const RowInfo &info, uint8_t *row, const uint8_t *previous, uint8_t filterType)
{
    const uint32_t n = info.RowBytes;
    const uint32_t bpp = FilterDistance(info);
    if (n == 0) return;
    switch (filterType) {
    case FILTER_NONE: return;
    case FILTER_SUB: UndoSub(row, n, bpp); return;
    case FILTER_UP: UndoUp(row, previous, n); return;
    case FILTER_AVERAGE: UndoAverage(row, previous, n, bpp); return;
    case FILTER_PAETH: UndoPaeth(row, previous, n, bpp); return;
    default: row[0] = 0; return;
    }
}

UnfilterFunction SelectUnfilter()
{
#if defined(__i386__) || defined(__x86_64__)
    const uint32_t wanted = CPU_MMX | CPU_SSE2;
    if ((CpuFeatures() & wanted) == wanted) return UnfilterRowSse2;
#endif
    return UnfilterRow;
}

}  // namespace fmt
