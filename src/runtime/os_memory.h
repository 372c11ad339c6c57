// The operating system's memory services behind the allocator's three kinds: the process heap
// (kind 1), local memory (kind 2) and whole committed pages (kind 3). os_memory.cpp has the POSIX
// half (the C heap serves kinds 1 and 2), os_memory_win.cpp the Windows one.
#pragma once
#include <cstdint>

namespace fmt {

// Zero-filled, or null.
void *OsHeapAllocate(uint32_t bytes);
// May move the block; bytes past the old size are not cleared. Null leaves the block as it was.
void *OsHeapResize(void *block, uint32_t bytes);
void OsHeapFree(void *block);

// Zero-filled, or null.
void *OsLocalAllocate(uint32_t bytes);
void OsLocalFree(void *block);

// Zero-filled pages, or null; `bytes` is a multiple of the page size.
void *OsCommitPages(uint32_t bytes);
void OsReleasePages(void *pages, uint32_t bytes);

}  // namespace fmt
