#include "runtime/os_memory.h"

#include <sys/mman.h>

namespace fmt {

void *OsCommitPages(uint32_t bytes)
{
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void OsReleasePages(void *pages, uint32_t bytes) { munmap(pages, bytes); }

}  // namespace fmt
