// The test switches' state, one record; built into the test build's library only.
#include "runtime/test_hooks.h"

#include <atomic>

namespace fmt {
namespace {

struct TestHooks {
    int failSkip = -1;  // allocations to let through before failing; -1: none fail
    int failCount = 0;  // allocations to fail after them
    uint32_t clearedCpuFeatures = 0;
    bool zlibOnly = false;
    uint64_t jpegDecodeMemoryLimit = 0;
};

TestHooks g_hooks;
// Encoders with worker threads allocate on several threads at once: the failure count is shared.
std::atomic_flag g_allocationLock = ATOMIC_FLAG_INIT;

struct AllocationLock {
    AllocationLock()
    {
        while (g_allocationLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~AllocationLock() { g_allocationLock.clear(std::memory_order_release); }
};

}  // namespace

void SetAllocationFailure(int skip, int count)
{
    AllocationLock lock;
    g_hooks.failSkip = count > 0 ? skip : -1;
    g_hooks.failCount = count;
}

bool AllocationFailurePending()
{
    AllocationLock lock;
    return g_hooks.failSkip >= 0;
}

void MaskCpuFeatures(uint32_t cleared) { g_hooks.clearedCpuFeatures = cleared; }

void RestoreCpuFeatures() { g_hooks.clearedCpuFeatures = 0; }

void UseZlibOnly(bool only) { g_hooks.zlibOnly = only; }

void SetJpegDecodeMemoryLimit(uint64_t bytes) { g_hooks.jpegDecodeMemoryLimit = bytes; }

bool HookRefusesAllocation()
{
    AllocationLock lock;
    if (g_hooks.failSkip < 0) return false;
    if (g_hooks.failSkip > 0) {
        --g_hooks.failSkip;
        return false;
    }
    if (g_hooks.failCount > 0 && --g_hooks.failCount == 0) g_hooks.failSkip = -1;
    return true;
}

uint32_t HookClearedCpuFeatures() { return g_hooks.clearedCpuFeatures; }

bool HookZlibOnly() { return g_hooks.zlibOnly; }

uint64_t HookJpegDecodeMemoryLimit() { return g_hooks.jpegDecodeMemoryLimit; }

}  // namespace fmt
