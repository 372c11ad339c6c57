// Reversing the PNG row filters (method 0: None, Sub, Up, Average, Paeth) in place. The plain loops
// are the reference; a vector routine with identical results is picked at run time per decode.
// Contract for every routine: row and previous point at byte 1 of their buffers (after the filter
// type byte); only row[0, RowBytes) is written and only row[0, RowBytes) and previous[0, RowBytes)
// are read, so no slack is needed on either side. previous is all zero for a pass's first row. A
// pair routine keeps to the same for both of its rows.
#pragma once
#include <cstdint>

#include "png/png_row_info.h"

namespace fmt {

enum : uint8_t {
    FILTER_TYPE_NONE = 0,
    FILTER_TYPE_SUB = 1,
    FILTER_TYPE_UP = 2,
    FILTER_TYPE_AVERAGE = 3,
    FILTER_TYPE_PAETH = 4,
};

// Rows narrower than this always take the plain loops, as do Average and Paeth of one-byte pixels.
constexpr uint32_t kVectorUnfilterMinBytes = 128;

using UnfilterFunction = void (*)(const RowInfo &info, uint8_t *row, const uint8_t *previous,
                                  uint8_t filterType);

// Two rows of one pass, the second filtered against the first: the same bytes as unfiltering the
// first against previous and then the second against the first, in one go so that the two rows'
// chains can overlap.
using UnfilterPairFunction = void (*)(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                                      uint8_t firstType, uint8_t secondType);

// The plain loops. An unknown filter type zeroes row[0] and leaves the rest; an empty row is left.
void UnfilterRow(const RowInfo &info, uint8_t *row, const uint8_t *previous, uint8_t filterType);

// The plain pair: one-byte pixels whose rows both take Average or Paeth run in one interleaved
// loop; anything else goes row by row through UnfilterRow.
void UnfilterPair(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                  uint8_t firstType, uint8_t secondType);

// The interleaved loop alone: false, touching nothing, unless the pixels are one byte and both types
// are Average or Paeth.
bool UnfilterChainedPair(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                         uint8_t firstType, uint8_t secondType);

// The routines for this processor: the vector ones when CpuFeatures has CPU_MMX and CPU_SSE2, else
// the plain ones. Called once when a decode starts.
UnfilterFunction SelectUnfilter();
UnfilterPairFunction SelectUnfilterPair();

#if defined(__i386__) || defined(__x86_64__)
// SSE2 routine; falls back to UnfilterRow below the thresholds above. Needs CPU_SSE2.
void UnfilterRowSse2(const RowInfo &info, uint8_t *row, const uint8_t *previous, uint8_t filterType);
void UnfilterPairSse2(const RowInfo &info, uint8_t *first, uint8_t *second, const uint8_t *previous,
                      uint8_t firstType, uint8_t secondType);
#endif

}  // namespace fmt
