// PNG writing test helpers: encoding a bitmap through the module's entry points into memory,
// libpng's raw decode (file samples, no transforms) as the independent reader, the chunk list of a
// file, and pngcheck's verdict.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "png_fixtures.h"

namespace pngtest {

struct Encoded {
    uint32_t verifyAnswer = 0;
    uint32_t pixelKind = 0, colourCount = 0, flags = 0;
    uint32_t answer = 0;
    Bytes file;
};

// The save check, then the encoder, through one handle writing into memory.
Encoded EncodeWithModule(testhost::Properties &properties, const testhost::Bitmap &bitmap, const uint8_t *palette,
                         uint32_t colourCount, testhost::ProgressRecorder *progress = nullptr,
                         uint32_t value = 0);

// The bitmap a save check's answer asks for, filled with noise (1-bit and index bytes included).
testhost::Bitmap NoiseBitmap(uint32_t width, uint32_t height, uint32_t pixelKind, uint32_t seed);

// libpng's decode without transforms: file samples, rows packed as in the file, 16-bit big-endian.
struct RawImage {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0, channels = 0;
    size_t rowBytes = 0;
    Bytes rows;
    std::vector<uint8_t> plte;  // red, green, blue
    uint32_t Sample(uint32_t x, uint32_t y, uint32_t channel) const;
};
RawImage DecodeRawWithLibpng(const Bytes &file);

struct Chunk {
    std::string type;
    Bytes data;
};
std::vector<Chunk> Chunks(const Bytes &file);
std::vector<std::string> ChunkTypes(const Bytes &file);
// The zlib stream: every IDAT's data in order.
Bytes ImageData(const Bytes &file);

// The PngSuite files of the corpus, sorted.
std::vector<std::string> SuiteFileNames();

// Sub-byte grey saves take samples, not levels: what a host does with the grey bitmap it decoded.
void LevelsToSamples(testhost::Bitmap &b, uint32_t bitDepth);

// True when pngcheck reports no error; its output in *report.
bool PngcheckAccepts(const Bytes &file, std::string *report);

}  // namespace pngtest
