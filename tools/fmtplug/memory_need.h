// What a command is about to allocate for pages, measured from their descriptions before anything is
// allocated, and the bound --max-memory puts on it: a few header bytes claiming a huge screen and
// thousands of pages must be refused, not decoded until the system runs out of memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoding.h"

// The default bound in MiB: what a 32-bit process can hope to find in one address space, a generous
// share of a 64-bit machine.
constexpr uint32_t kDefaultMaxMemoryMiB = sizeof(void *) == 4 ? 1024 : 4096;
// The largest bound; on a 32-bit host the one below which every buffer measured fits in a size_t.
constexpr uint32_t kLargestMaxMemoryMiB = sizeof(void *) == 4 ? 4095 : 0xFFFFFFFFu;

// Bytes from one bitmap row to the next and bytes of a whole bitmap, in 64 bits whatever the size
// claimed (saturating rather than wrapping), so a page too large for a uint32_t stride is measured
// right.
uint64_t RowBytes(uint32_t width, uint32_t pixelKind);
uint64_t BitmapBytes(const PageInfo &info);

// Decoding the described pages holds every bitmap with its palette at once.
uint64_t DecodeNeed(const std::vector<DecodedPage> &pages);

// How decoded pages are written: as PPM or PGM by fmtplug, or through the module with the host's
// pixels as they are or quantized to a palette.
enum class PageOutput { Netpbm, Module, ModuleQuantized };

// The pages of a decode that are then converted and written, [first, end): one file for all
// (together, their encoded bytes kept until it is written) or a file each.
struct WrittenPages {
    size_t first = 0, end = 0;
    bool together = false;
    PageOutput output = PageOutput::Netpbm;
    std::string target;  ///< what they are written to, for the message
};

// Empty when count pages can be described within maxMiB (each page's record and palette are made
// before its size is asked); else the sentence refusing it.
std::string PageCountRefusal(uint32_t count, uint32_t maxMiB);
// Empty when decoding the described pages, and converting and writing those of written, stay within
// maxMiB; else the sentence refusing it, e.g. "decoding needs 7.8 TiB (2000 pages of 65535 x 65535),
// more than --max-memory 4096 MiB".
std::string MemoryRefusal(const std::vector<DecodedPage> &pages, const WrittenPages &written, uint32_t maxMiB);
