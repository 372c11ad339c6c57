#include "runtime/cpu.h"

#include "runtime/test_hooks.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace fmt {
namespace {

#if defined(__i386__) || defined(__x86_64__)
uint32_t ReadXcr0()
{
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

__attribute__((target("avx"))) void ZeroUpperHalves() { _mm256_zeroupper(); }
#endif

uint32_t Detect()
{
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max checks the ID flag of EFLAGS on 32-bit processors before running CPUID.
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 1) return 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    uint32_t features = 0;
    if (edx & (1u << 23)) features |= CPU_MMX;
    if (edx & (1u << 26)) features |= CPU_SSE2;
    // AVX also needs the operating system to save the upper register halves (OSXSAVE and XCR0).
    const bool osSaves = (ecx & (1u << 27)) != 0;
    if (osSaves && (ecx & (1u << 28)) && (ReadXcr0() & 6) == 6) features |= CPU_AVX;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (ebx & (1u << 8)) features |= CPU_BMI2;
        if ((features & CPU_AVX) && (ebx & (1u << 5))) features |= CPU_AVX2;
        const bool avx512 = (ebx & (1u << 16)) && (ebx & (1u << 30)) && (ecx & (1u << 1));
        if ((features & CPU_AVX) && avx512 && (ReadXcr0() & 0xE0) == 0xE0) features |= CPU_AVX512_VBMI;
    }
    return features;
#else
    return 0;
#endif
}

uint32_t g_detected = 0;

// Runs when the module is loaded, before any entry point can be called.
__attribute__((constructor)) void DetectAtLoad() { g_detected = Detect(); }

}  // namespace

uint32_t CpuFeatures() { return g_detected & ~HookClearedCpuFeatures(); }

void ClearUpperVectorState()
{
#if defined(__i386__) || defined(__x86_64__)
    // The detected bit, not the test mask: the instruction's need does not change with the switch.
    if (g_detected & CPU_AVX) ZeroUpperHalves();
#endif
}

}  // namespace fmt
