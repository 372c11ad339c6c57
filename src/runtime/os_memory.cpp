/*
 * Backs the allocator with calloc, realloc and anonymous mmap, so new memory arrives zeroed.
 */
#include "runtime/os_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace fmt {

void *OsHeapAllocate(uint32_t bytes) { return std::calloc(1, bytes); }

void *OsHeapResize(void *block, uint32_t bytes) { return std::realloc(block, bytes); }

void OsHeapFree(void *block) { std::free(block); }

void *OsLocalAllocate(uint32_t bytes) { return std::calloc(1, bytes); }

void OsLocalFree(void *block) { std::free(block); }

void *OsCommitPages(uint32_t bytes)
{
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated here.
    return p == MAP_FAILED ? nullptr : p;
}

// munmap needs the length, so pass the size that was committed.
void OsReleasePages(void *pages, uint32_t bytes) { munmap(pages, bytes); }

}  // namespace fmt
