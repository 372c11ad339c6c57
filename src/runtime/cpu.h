// Processor features, detected once when the module is loaded and read-only afterwards.
#pragma once
#include <cstdint>

namespace fmt {

enum : uint32_t {
    CPU_MMX = 0x4,  // CPUID function 1, EDX bit 23
    CPU_SSE2 = 0x8, // CPUID function 1, EDX bit 26
    CPU_AVX = 0x10, // CPUID function 1, ECX bit 28, with the upper halves saved by the system
    CPU_BMI2 = 0x20, // CPUID function 7, EBX bit 8: shifts by a register without the flags' uops
};

uint32_t CpuFeatures();

// Marks the upper halves of the vector registers clean. Engines written in assembly may return with
// them dirty, and every SSE2 instruction after that pays for merging them (twice the time of the
// PNG unfilter); call it after such an engine when vector code of ours comes next.
void ClearUpperVectorState();

// Test hook: clears feature bits so tests can run the plain loops on a vector-capable machine.
void MaskCpuFeatures(uint32_t cleared);
void RestoreCpuFeatures();

}  // namespace fmt
