// Worker threads for batch conversion, from the operating system: the Windows build's C++ runtime
// (mingw-w64 with win32 threads) has no std::thread. threads_posix.cpp and threads_win.cpp are the
// two halves.
#pragma once
#include <atomic>
#include <functional>

// The processors the system offers, at least 1.
unsigned ProcessorCount();
// Runs work(0) to work(count - 1), each on a thread of its own, and returns when all have ended.
void RunOnThreads(unsigned count, const std::function<void(unsigned)> &work);
// One heap for every thread, where the C library would give each its own, keeping the memory that
// is freed: each file of a batch then reuses what the files before it freed.
void ShareOneHeap();

// A lock for a few instructions' worth of work (a progress bar's redraw), for std::lock_guard.
class SpinLock {
public:
    void lock()
    {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
