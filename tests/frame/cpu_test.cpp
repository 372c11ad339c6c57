// Processor features as the module detects them once at load, against the compiler's own detection
// (which also asks the operating system about the AVX register state).
#include <gtest/gtest.h>

#include "runtime/cpu.h"

namespace fmt {
namespace {

#if defined(__i386__) || defined(__x86_64__)
TEST(ProcessorFeatures, MatchTheCompilersDetection)
{
    __builtin_cpu_init();
    EXPECT_EQ((CpuFeatures() & CPU_MMX) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((CpuFeatures() & CPU_SSE2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((CpuFeatures() & CPU_AVX) != 0, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ((CpuFeatures() & CPU_BMI2) != 0, __builtin_cpu_supports("bmi2") != 0);
    EXPECT_EQ((CpuFeatures() & CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
    const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi");
    EXPECT_EQ((CpuFeatures() & CPU_AVX512_VBMI) != 0, vbmi);
}
#endif

}  // namespace
}  // namespace fmt
