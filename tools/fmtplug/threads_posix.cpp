#include "threads.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// glibc gives each thread an arena of its own, which keeps the memory its last file freed: with
// 15 workers 363 MiB were still held when the photographs' batch ended, and the exit spent 65 ms
// unmapping it (one arena: 7 MiB, 6 ms).
void ShareOneHeap()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}
