#include "threads.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <thread>
#include <vector>

unsigned ProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? unsigned(count) : 1;
}

void RunOnThreads(unsigned count, const std::function<void(unsigned)> &work)
{
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; i++) threads.emplace_back(work, i);
    for (std::thread &t : threads) t.join();
}

// glibc gives each thread an arena of its own, which still held 363 MiB when the photographs'
// batch ended on 15 workers: the exit spent 65 ms unmapping it. And it maps a fresh buffer for
// each large image, zeroed page by page by the kernel: 278,000 page faults for the 80 photographs.
// One arena that keeps what was freed (blocks up to the largest threshold glibc allows) gives each
// file the memory of the one before: 68,000 faults, 1 job 17 % and 15 jobs 12 % faster.
void ShareOneHeap()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}
