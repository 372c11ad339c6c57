/*
 * Backs the allocator's three kinds with the Win32 process heap, LocalAlloc and VirtualAlloc.
 */
#include "runtime/os_memory.h"

#include <windows.h>

namespace fmt {

void *OsHeapAllocate(uint32_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void *OsHeapResize(void *block, uint32_t bytes) { return HeapReAlloc(GetProcessHeap(), 0, block, bytes); }

void OsHeapFree(void *block) { HeapFree(GetProcessHeap(), 0, block); }

// LPTR asks for fixed, zeroed memory, so the handle returned is the pointer itself.
void *OsLocalAllocate(uint32_t bytes) { return LocalAlloc(LPTR, bytes); }

void OsLocalFree(void *block) { LocalFree(block); }

// VirtualAlloc hands out committed pages already zeroed.
void *OsCommitPages(uint32_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

// MEM_RELEASE drops the whole reservation and requires a size of 0, so the byte count goes unused.
void OsReleasePages(void *pages, uint32_t) { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace fmt
