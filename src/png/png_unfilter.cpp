// The plain filter loops, the reference every vector routine must match byte for byte, and the
// choice of routine for this processor.
#include "png/png_unfilter.h"

#include <cstdlib>

#include "runtime/cpu.h"

// GCC's -O3 splits the paths of a byte loop whose predictor ends in selects and turns them into
// branches, which photo rows mispredict half the time: the 1-byte Paeth loop ran 1.6 times slower.
#if defined(__GNUC__) && !defined(__clang__)
#define FMT_KEEP_SELECTS __attribute__((optimize("no-split-paths")))
#else
#define FMT_KEEP_SELECTS
#endif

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

FMT_KEEP_SELECTS void UndoPaeth(uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t bpp)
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

// The filters of one-byte pixels that chain from byte to byte, as the step from the left byte.
struct AverageStep {
    static int Predict(int a, int b, int) { return (a + b) >> 1; }
};

struct PaethStep {
    static int Predict(int a, int b, int c) { return PaethPredictorBranchFree(a, b, c); }
};

// Two rows of one-byte pixels at once, the second running one byte behind the first so that its
// upper byte is ready: the two byte chains are independent and overlap in the processor.
template <class First, class Second>
FMT_KEEP_SELECTS void UndoChainedPair(uint8_t *first, uint8_t *second, const uint8_t *previous, uint32_t n)
{
    int left0 = (first[0] + First::Predict(0, previous[0], 0)) & 0xFF, corner0 = previous[0];
    first[0] = static_cast<uint8_t>(left0);
    int left1 = 0, corner1 = 0;
    for (uint32_t i = 1; i < n; ++i) {
        const int up0 = previous[i];
        left0 = (first[i] + First::Predict(left0, up0, corner0)) & 0xFF;
        first[i] = static_cast<uint8_t>(left0);
        corner0 = up0;
        const int up1 = first[i - 1];
        left1 = (second[i - 1] + Second::Predict(left1, up1, corner1)) & 0xFF;
        second[i - 1] = static_cast<uint8_t>(left1);
        corner1 = up1;
    }
    second[n - 1] = static_cast<uint8_t>(second[n - 1] + Second::Predict(left1, first[n - 1], corner1));
}

bool IsChained(uint8_t filterType) { return filterType == FILTER_TYPE_AVERAGE || filterType == FILTER_TYPE_PAETH; }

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

bool UnfilterChainedPair(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                         uint8_t firstType, uint8_t secondType)
{
    const uint32_t n = info.RowBytes;
    if (FilterDistance(info) != 1 || n == 0 || !IsChained(firstType) || !IsChained(secondType)) return false;
    const bool paeth0 = firstType == FILTER_TYPE_PAETH, paeth1 = secondType == FILTER_TYPE_PAETH;
    if (paeth0 && paeth1) UndoChainedPair<PaethStep, PaethStep>(first, second, previous, n);
    else if (paeth0) UndoChainedPair<PaethStep, AverageStep>(first, second, previous, n);
    else if (paeth1) UndoChainedPair<AverageStep, PaethStep>(first, second, previous, n);
    else UndoChainedPair<AverageStep, AverageStep>(first, second, previous, n);
    return true;
}

void UnfilterPair(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                  uint8_t firstType, uint8_t secondType)
{
    if (UnfilterChainedPair(info, first, second, previous, firstType, secondType)) return;
    UnfilterRow(info, first, previous, firstType);
    UnfilterRow(info, second, first, secondType);
}

UnfilterFunction SelectUnfilter()
{
#if defined(__i386__) || defined(__x86_64__)
    if (HasMmxAndSse2()) return UnfilterRowSse2;
#endif
    return UnfilterRow;
}

UnfilterPairFunction SelectUnfilterPair()
{
#if defined(__i386__) || defined(__x86_64__)
    if (HasMmxAndSse2()) return UnfilterPairSse2;
#endif
    return UnfilterPair;
}

}  // namespace fmt
