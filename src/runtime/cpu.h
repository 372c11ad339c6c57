// Processor features, detected once when the module is loaded and read-only afterwards.
#pragma once
#include <cstdint>

namespace fmt {

enum : uint32_t {
    CPU_MMX = 0x4,  // CPUID function 1, EDX bit 23
    CPU_SSE2 = 0x8, // CPUID function 1, EDX bit 26
    CPU_AVX = 0x10, // CPUID function 1, ECX bit 28, with the upper halves saved by the system
    CPU_BMI2 = 0x20, // CPUID function 7, EBX bit 8: shifts by a register without the flags' uops
    CPU_AVX2 = 0x40, // CPUID function 7, EBX bit 5, with CPU_AVX's saved upper halves
    // AVX-512 F, BW and VBMI (CPUID function 7, EBX bits 16 and 30, ECX bit 1), with the mask and
    // 512-bit registers saved by the system: byte permutes across 64 bytes.
    CPU_AVX512_VBMI = 0x80,
};

uint32_t CpuFeatures();

// What the PNG row loops written with SSE2 intrinsics need: MMX and SSE2.
inline bool HasMmxAndSse2()
{
    const uint32_t wanted = CPU_MMX | CPU_SSE2;
    return (CpuFeatures() & wanted) == wanted;
}

// Marks the upper halves of the vector registers clean. Engines written in assembly may return with
// them dirty, and every SSE2 instruction after that pays for merging them (twice the time of the
// PNG unfilter); call it after such an engine when vector code of ours comes next.
void ClearUpperVectorState();

}  // namespace fmt
