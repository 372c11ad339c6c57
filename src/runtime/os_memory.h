// Whole committed pages of read-write memory from the operating system.
#pragma once
#include <cstdint>

namespace fmt {

// Zero-filled pages, or null; `bytes` is a multiple of the page size.
void *OsCommitPages(uint32_t bytes);
void OsReleasePages(void *pages, uint32_t bytes);

}  // namespace fmt
