// The process's resident memory: the module's large blocks are whole pages of their own, outside
// the C heap, so the heap's own count would miss them.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdio>

inline size_t ResidentBytes()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}
