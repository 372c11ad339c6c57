// What the module holds while it decodes or encodes, beyond the host's bitmaps and streams: its
// working memory per format, from the pages' sizes and, where those do not tell it, the file's own
// headers. Upper estimates of what grows with the image; what does not (tables, a few rows of a
// narrow image) is left to the slack the README states.
#pragma once
#include <cstdint>
#include <vector>

#include "decoding.h"

// Decoding the described pages of a file with these bytes, in the format with the FourCC.
uint64_t ModuleDecodeMemory(uint32_t fourCC, const std::vector<uint8_t> &bytes, const std::vector<DecodedPage> &pages);
// Encoding a page of width x height at bitsPerPixel in the format with the FourCC.
uint64_t ModuleEncodeMemory(uint32_t fourCC, uint32_t width, uint32_t height, uint32_t bitsPerPixel);
