// Processor features, detected once when the module is loaded and read-only afterwards.
#pragma once
#include <cstdint>

namespace fmt {

enum : uint32_t {
    CPU_MMX = 0x4,  // CPUID function 1, EDX bit 23
    CPU_SSE2 = 0x8, // CPUID function 1, EDX bit 26
};

uint32_t CpuFeatures();

// Test hook: clears feature bits so tests can run the plain loops on a vector-capable machine.
void MaskCpuFeatures(uint32_t cleared);
void RestoreCpuFeatures();

}  // namespace fmt
