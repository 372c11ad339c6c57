// The plain filter loops, the reference every vector routine must match byte for byte, and the
// choice of routine for this processor.
#include "png/png_unfilter.h"

#include <cstdlib>

#include "runtime/cpu.h"

namespace fmt {
namespace {

// One-byte pixels (8-bit grey and palette, and sub-byte rows) carry the left and upper-left bytes
// in locals: reading back the byte just stored would put a store-to-load round trip on every byte.
void UndoSub(uint8_t *row, uint32_t n, uint32_t bpp)
{
    if (bpp == 1) {
        uint8_t left = row[0];
        for (uint32_t i = 1; i < n; ++i) row[i] = left = static_cast<uint8_t>(row[i] + left);
        return;
    }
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
    if (bpp == 1) {
        uint32_t left = row[0];
        for (uint32_t i = 1; i < n; ++i) row[i] = static_cast<uint8_t>(left = (row[i] + ((left + previous[i]) >> 1)) & 0xFF);
        return;
    }
    for (uint32_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
}

int PaethPredictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The same predictor in a form compilers turn into conditional moves, with a short dependency on
// a: with t = 3c - b - a, lo = min(a, b) and hi = max(a, b), it is hi when t <= lo, else lo when
// t >= hi, else c. A byte loop carries a from byte to byte, so mispredicted branches and the chain
// length are what it costs.
int PaethPredictorBranchFree(int a, int b, int c)
{
    const int t = 3 * c - b - a;
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    // Photo rows make these coin tosses: say so, so the compiler picks conditional moves.
    const int loOrC = __builtin_expect_with_probability(t >= hi, 1, 0.5) ? lo : c;
    return __builtin_expect_with_probability(t <= lo, 1, 0.5) ? hi : loOrC;
}

void UndoPaeth(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp)
{
    const uint32_t lead = bpp < n ? bpp : n;
    for (uint32_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
    if (bpp == 1) {
        int left = row[0], corner = previous[0];
        for (uint32_t i = 1; i < n; ++i) {
            const int up = previous[i];
            left = (row[i] + PaethPredictorBranchFree(left, up, corner)) & 0xFF;
            row[i] = static_cast<uint8_t>(left);
            corner = up;
        }
        return;
    }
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
    case FILTER_TYPE_NONE: return;
    case FILTER_TYPE_SUB: UndoSub(row, n, bpp); return;
    case FILTER_TYPE_UP: UndoUp(row, previous, n); return;
    case FILTER_TYPE_AVERAGE: UndoAverage(row, previous, n, bpp); return;
    case FILTER_TYPE_PAETH: UndoPaeth(row, previous, n, bpp); return;
    default: row[0] = 0; return;
    }
}

UnfilterFunction SelectUnfilter()
{
#if defined(__i386__) || defined(__x86_64__)
    if (HasMmxAndSse2()) return UnfilterRowSse2;
#endif
    return UnfilterRow;
}

}  // namespace fmt
