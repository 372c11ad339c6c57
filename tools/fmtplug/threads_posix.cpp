#include "threads.h"

#include <unistd.h>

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
