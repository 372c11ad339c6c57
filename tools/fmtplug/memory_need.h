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
    uint32_t format = 0;        ///< the FourCC of the module's format they are written in
    uint32_t bitsPerPixel = 0;  ///< the depth asked for, 0 for the page's own
    std::string target;         ///< what they are written to, for the message
};

// What decoding the described pages of a file with these bytes holds besides the bitmaps: the bytes
// and the module's working memory.
uint64_t DecodeWork(const FormatEntry &format, const std::vector<uint8_t> &bytes, const std::vector<DecodedPage> &pages);

// Empty when count pages can be described within maxMiB (each page's record and palette are made
// before its size is asked); else the sentence refusing it.
std::string PageCountRefusal(uint32_t count, uint32_t maxMiB);
// Empty when decoding the described pages, and converting and writing those of written, stay within
// maxMiB; else the sentence refusing it, e.g. "decoding needs 7.8 TiB (2000 pages of 65535 x 65535),
// more than --max-memory 4096 MiB". decodeWork is what the decode holds besides the bitmaps: the
// file's bytes and the module's working memory (module_memory.h). The bitmaps are held throughout;
// the decode's work is given back before the pages are converted and written, which hold the
// conversion's buffers, the encoded file and the module's encoder.
std::string MemoryRefusal(const std::vector<DecodedPage> &pages, uint64_t decodeWork, const WrittenPages &written,
                          uint32_t maxMiB);
// The most the encoded file of these pages may take, reserved before it is written so that it is never
// copied to grow: each page's pixels at the larger of the depth given to the module (pixelKind) and
// the depth written, an eighth more, and for GIF half as much again (12-bit codes for 8-bit indices).
uint64_t EncodedBytes(const std::vector<const DecodedPage *> &pages, uint32_t pixelKind, uint32_t bitsPerPixel,
                      uint32_t format);
