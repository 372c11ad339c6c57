// Small GIF streams built in the tests: an LZW code writer that follows the standard's width rule,
// a stream builder for screens, extensions and images, and a helper that decodes every page of a
// stream through the module's entry points.
#pragma once
#include <cstdint>
#include <vector>

#include "fmtplug/fmtplug.h"

namespace giftest {

// Packs codes least significant bit first at the width a standard decoder reads them with.
class CodeWriter {
public:
    explicit CodeWriter(uint32_t minCodeSize);
    void Clear();
    void End();
    void Code(uint32_t code);
    // Each pixel as a root code, clearing whenever the table is full.
    void Pixels(const std::vector<uint8_t> &pixels);
    // The packed bytes cut into sub-blocks, with the zero-length terminator.
    std::vector<uint8_t> SubBlocks() const;
    uint32_t Width() const { return width_; }

private:
    void Put(uint32_t code);
    uint32_t minCodeSize_, clear_, width_;
    uint32_t codesSinceClear_ = 0;
    uint64_t bits_ = 0;
    uint32_t bitCount_ = 0;
    std::vector<uint8_t> bytes_;
};

// Colour i of the test palettes: distinct for every index.
void TestColour(uint32_t i, uint8_t rgb[3]);

struct ImageSpec {
    uint32_t left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> pixels;  // width x height, rows top first
    uint32_t localColours = 0;    // 0: no local table; else 2, 4, ... 256 entries of TestColour(i + 100)
    bool interlaced = false;
    uint32_t minCodeSize = 8;
};

class GifBuilder {
public:
    // "GIF89a", the screen descriptor and, with globalColours not 0, a table of TestColour(i).
    GifBuilder(uint32_t width, uint32_t height, uint32_t globalColours, uint8_t background = 0);
    GifBuilder &Control(uint32_t disposal, bool transparent, uint8_t index);
    GifBuilder &Extension(uint8_t label, const std::vector<std::vector<uint8_t>> &subBlocks);
    GifBuilder &Image(const ImageSpec &image);
    // An image with this local table (red, green, blue triples, padded to a power of two with black).
    GifBuilder &Image(const ImageSpec &image, const std::vector<uint8_t> &localRgb);
    // An image whose data is the given sub-block bytes (minimum code size byte first).
    GifBuilder &RawImage(uint32_t width, uint32_t height, const std::vector<uint8_t> &data, uint8_t flags = 0);
    GifBuilder &Bytes(const std::vector<uint8_t> &bytes);
    GifBuilder &Trailer();
    const std::vector<uint8_t> &Data() const { return bytes_; }

private:
    void Le16(uint32_t v);
    std::vector<uint8_t> bytes_;
};

// Every page of a stream decoded through the entry points.
struct Decoded {
    uint32_t pages = 0;                   // the page count's answer
    uint32_t answer = 0;                  // fmt_DecodeAllPages's answer
    PageInfo info{};
    std::vector<std::vector<uint8_t>> bitmaps;   // stride x screen height each
    std::vector<std::vector<uint8_t>> palettes;  // 256 x 4 each
    std::vector<uint32_t> counts;
    std::vector<uint32_t> flags;                 // the page flags
    uint32_t endPosition = 0;                    // the stream's position after decoding
    uint32_t Stride() const { return uint32_t(FmtStride(info.Width, FmtPixelBits(info.PixelKind))); }
    uint8_t At(uint32_t page, uint32_t x, uint32_t y) const { return bitmaps[page][size_t(y) * Stride() + x]; }
};

// Scans, then decodes every page unless the scan fails or the bitmaps would exceed maxBytes; with
// lists, each page's properties go to lists[page]; value is the handle's creation value.
Decoded DecodeAll(const std::vector<uint8_t> &file, uint64_t maxBytes = 1ull << 28,
                  PageProperties **lists = nullptr, uint32_t value = 0);

}  // namespace giftest
