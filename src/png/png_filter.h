// Applying the PNG row filters (Sub, Up, Average, Paeth) and scoring the result for the writer's
// filter choice. The plain loops are the reference; a vector routine with identical results is
// picked at run time per encode. row, previous and out point at the row bytes (after the filter-type
// byte); bytes left of the row count as 0, and previous is all zero for a pass's first row.
#pragma once
#include <cstdint>

namespace fmt {

// The filter score of n filtered bytes: v below 128 counts v, else 256 - v, summed in 32 bits.
using ScoreFunction = uint32_t (*)(const uint8_t *bytes, uint32_t n);

// Fills out[0, n) with the filtered row (filterType 1 to 4, distance the bytes of one pixel, at least
// 1) and answers its score. Once the running score exceeds limit the filling may stop: the answer is
// then above limit and out is only partly filled. A score at or below limit is exact.
using FilterFunction = uint32_t (*)(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n,
                                    uint32_t distance, uint8_t *out, uint32_t limit);

struct FilterRoutines {
    ScoreFunction Score;
    FilterFunction Filter;
};

// The plain loops; they stop at the first byte that takes the score above limit.
uint32_t ScoreFilteredRow(const uint8_t *bytes, uint32_t n);
uint32_t FilterRow(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n, uint32_t distance,
                   uint8_t *out, uint32_t limit);
// Bytes [begin, end) of the row only, answering their score; the vector routines' heads and tails.
uint32_t FilterRowRange(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t begin, uint32_t end,
                        uint32_t distance, uint8_t *out, uint32_t limit);

// The routines for this processor: the AVX2 ones when CpuFeatures has CPU_AVX2, the SSE2 ones when it
// has CPU_MMX and CPU_SSE2, else the plain loops. Called once when an encode starts.
FilterRoutines SelectFilterRoutines();

#if defined(__i386__) || defined(__x86_64__)
// SSE2 routines; they look at the limit once every 64 bytes. Need CPU_SSE2.
uint32_t ScoreFilteredRowSse2(const uint8_t *bytes, uint32_t n);
uint32_t FilterRowSse2(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n,
                       uint32_t distance, uint8_t *out, uint32_t limit);
// AVX2 routines; they look at the limit once every 128 bytes. Need CPU_AVX2 (and SSE2 for short rows).
uint32_t ScoreFilteredRowAvx2(const uint8_t *bytes, uint32_t n);
uint32_t FilterRowAvx2(uint8_t filterType, const uint8_t *row, const uint8_t *previous, uint32_t n,
                       uint32_t distance, uint8_t *out, uint32_t limit);
#endif

}  // namespace fmt
