// A host that decodes between guard bytes: every buffer it hands the module sits between guard
// bytes, so a write outside it shows in every build, not only in the sanitizer build; and the chunk
// builders the crafted inputs of the bug-class tests are made of.
#pragma once
#include <cstdint>
#include <vector>

#include "test_host.h"

namespace guarded {

using Bytes = std::vector<uint8_t>;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;
constexpr uint64_t kLargestBitmap = 1u << 24;  // the most a test hands over
constexpr uint32_t kNotDecoded = 0xDEAD;       // the answer when no decoding was asked for

// A host buffer with guard bytes on both sides.
class Guarded {
public:
    explicit Guarded(size_t size = 0, uint8_t fill = 0);
    uint8_t *data() { return bytes_.data() + kGuard; }
    const uint8_t *data() const { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    Bytes Contents() const { return Bytes(data(), data() + size_); }
    bool GuardsIntact() const;

private:
    Bytes bytes_;
    size_t size_;
};

void Append(Bytes &to, const Bytes &from);
void StoreBE32(uint8_t *to, uint32_t v);

// A chunk whose length field says lengthField, whatever data it holds.
Bytes RawChunk(const char *type, const Bytes &data, uint32_t lengthField);
Bytes RawChunk(const char *type, const Bytes &data);

extern const Bytes kPngSignature;
extern const Bytes kJngSignature;

Bytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0);
// The sizes an empty image may claim: no columns, no rows, neither.
struct Size {
    uint32_t width, height;
};
constexpr Size kEmptySizes[] = {{0, 4}, {4, 0}, {0, 0}};

// A file of the signature and the chunks, in order.
Bytes Chunks(const Bytes &signature, const std::vector<Bytes> &chunks);

// What a host got from one single-page handle.
struct Page {
    uint32_t pages = 0, infoAnswer = 0, answer = 0;
    PageInfo info{};
    Guarded bitmap;
    Guarded palette{1024, 0xEE};
    uint32_t colourCount = 0xDEADBEEF;
    uint32_t flags = 0;
    uint32_t Stride() const { return FmtStride(info.Width, testhost::BitsPerPixel(info.PixelKind)); }
    // Row y's pixels; the bits after the last pixel of a 1-bit row read as 0.
    Bytes Row(uint32_t y) const;
    bool Intact() const { return bitmap.GuardsIntact() && palette.GuardsIntact(); }
};

// Page count, page information and decoding as a host does them, into a bitmap of the size page
// information described (none when it fails); a page larger than any test needs is not decoded.
Page DecodeSingle(uint32_t kind, const Bytes &file, uint8_t fill = 0);

// Every page of a GIF stream, each screen between guards.
struct GifPages {
    uint32_t pages = 0, answer = 0xDEAD;
    PageInfo info{};
    std::vector<Guarded> bitmaps, palettes;
    std::vector<uint32_t> counts;
    uint32_t Stride() const { return FmtStride(info.Width, 8); }
    uint8_t At(uint32_t page, uint32_t x, uint32_t y) const { return bitmaps[page].data()[size_t(y) * Stride() + x]; }
    bool Intact() const;
};

GifPages DecodeGif(const Bytes &file, uint8_t fill = 0xEE);
// The page's pixels, rows packed.
Bytes GifPixels(const GifPages &g, uint32_t page);

}  // namespace guarded
