// PNG test helpers: a small file builder for synthetic fixtures, decoding through the module's entry
// points with the in-memory host, libpng's full-depth decode turned into the module's documented
// output (16 to 8 bits, alpha over white, tRNS in the palette), and bitmaps expanded to RGB.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

Bytes Deflate(const Bytes &raw, int level = 6);

// Writes a PNG file chunk by chunk.
class PngBuilder {
public:
    PngBuilder();
    PngBuilder &Chunk(const std::string &type, const Bytes &data);
    PngBuilder &Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint8_t interlace = 0);
    PngBuilder &Text(const std::string &keyword, const std::string &text);
    PngBuilder &ZText(const std::string &keyword, const std::string &text);
    PngBuilder &Phys(uint32_t x, uint32_t y, uint8_t unit);
    // The compressed stream cut into IDAT chunks of at most `piece` bytes, with `emptyBetween`
    // zero-length IDAT chunks after each.
    PngBuilder &Idat(const Bytes &compressed, size_t piece = SIZE_MAX, int emptyBetween = 0);
    PngBuilder &Iend();
    const Bytes &bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// One chunk's bytes (length, type, data, CRC) as the builder writes them.
Bytes ChunkBytes(const std::string &type, const Bytes &data);

// Raw image data for a non-interlaced image: each row's filter byte (type) then its bytes.
Bytes FilteredRows(const std::vector<Bytes> &rows, uint8_t filterType = 0);

// Deterministic pseudo-random bytes.
Bytes NoiseBytes(size_t n, uint32_t seed);

// Offset of the first byte of the first chunk of the type, or SIZE_MAX.
size_t FindChunk(const Bytes &file, const char *type);

// What the module answered for a file and what it wrote.
struct ModuleResult {
    uint32_t pages = 0;
    uint32_t infoAnswer = 0;
    uint32_t decodeAnswer = 0;
    PageInfo info{};
    testhost::Bitmap bitmap;
    uint8_t palette[1024] = {};
    uint32_t colourCount = 0xDEADBEEF;
    uint32_t flags = 0xFFFFFFFF;
};

struct DecodeOptions {
    uint32_t readChunk = UINT32_MAX;   // bytes each host read delivers at most
    uint32_t readLimit = UINT32_MAX;   // the stream ends here
    uint8_t fill = 0;                  // initial bitmap bytes
    uint8_t padding = 0xA5;            // initial padding bytes
    testhost::Properties *properties = nullptr;
    testhost::ProgressRecorder *progress = nullptr;
    bool countPages = true;            // page count before page info, as hosts do
    uint32_t value = 0;                // the creation value: FMT_OPTIONS(...) asks for extended output
};

ModuleResult DecodeWithModule(const Bytes &file, const DecodeOptions &options = {});

// The host bitmap as 8-bit RGB through the palette for 1- and 8-bit kinds.
Bytes ModuleRgb(const ModuleResult &result);

// libpng's decode at full depth, converted by the module's rules.
struct Reference {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    uint32_t pixelKind = 0;
    Bytes rgb;      // 3 bytes a pixel
    Bytes indices;  // palette images: the index of each pixel
};

Reference DecodeWithLibpng(const Bytes &file);

// libpng's decode with png_set_expand, png_set_tRNS_to_alpha and png_set_expand_16, as 16-bit
// RGBA whatever the file holds (grey repeated, alpha 65535 where there is none).
using Wide = std::vector<uint16_t>;  // 4 samples a pixel: red, green, blue, alpha
struct Expanded {
    bool ok = false;
    int colourType = 0, bitDepth = 0;
    bool transparent = false;  // alpha channel or tRNS
    Wide pixels;
};
Expanded DecodeExpanded(const Bytes &file);

// The module's compose rule, written independently for the reference.
uint8_t ComposeOverWhite(uint32_t colour, uint32_t alpha);
uint8_t Reduce16(uint32_t sample);

}  // namespace pngtest
