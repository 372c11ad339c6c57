// The switches tests turn: failing allocations, masking processor features, zlib alone, a lower
// JPEG memory limit. They exist only in the test build's library (FMT_TEST_HOOKS, test_hooks.cpp);
// in the shipped module each reads as its default, a constant. A source that includes this header
// is compiled once for each (CMakeLists.txt finds such sources by the include).
#pragma once
#include <cstdint>

namespace fmt {

#ifdef FMT_TEST_HOOKS
// The next `count` platform allocations after `skip` successful ones fail.
void SetAllocationFailure(int skip, int count);
// True while failures set above are still to come (the run ended before reaching them).
bool AllocationFailurePending();
// Clears feature bits so tests can run the plain loops on a vector-capable machine.
void MaskCpuFeatures(uint32_t cleared);
void RestoreCpuFeatures();
// Every stream made after it uses zlib alone, until called with false.
void UseZlibOnly(bool only);
// Decoders made from now on get bytes as their limit; 0 restores the default.
void SetJpegDecodeMemoryLimit(uint64_t bytes);

// What the module reads.
bool HookRefusesAllocation();  // counts the allocation against SetAllocationFailure's
uint32_t HookClearedCpuFeatures();
bool HookZlibOnly();
uint64_t HookJpegDecodeMemoryLimit();  // 0: the default
#else
inline bool HookRefusesAllocation() { return false; }
inline uint32_t HookClearedCpuFeatures() { return 0; }
inline bool HookZlibOnly() { return false; }
inline uint64_t HookJpegDecodeMemoryLimit() { return 0; }
#endif

}  // namespace fmt
