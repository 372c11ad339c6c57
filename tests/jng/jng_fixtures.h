// JNG test helpers: a chunk list read from and written to files (for rearranged and hostile
// fixtures), decoding through the module's entry points with the in-memory host, and the
// independent reference: libjpeg-turbo on the concatenated JDAT (and JDAA/JdAA) data, libpng on the
// IDAT data wrapped as a grey PNG of the JHDR's size, composed over white by the documented formula.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace jngtest {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks after the signature; stops at the first one that does not fit in the file.
std::vector<Chunk> ParseChunks(const Bytes &file);
// Signature and chunks with their lengths and CRCs.
Bytes BuildJng(const std::vector<Chunk> &chunks);
// The data of every chunk of the types, in file order.
Bytes Concatenated(const std::vector<Chunk> &chunks, const std::vector<std::string> &types);
// data cut into chunks of the type of at most piece bytes.
std::vector<Chunk> Split(const std::string &type, const Bytes &data, size_t piece);
Bytes JhdrData(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth = 8, uint8_t alphaDepth = 0,
               uint8_t alphaCompression = 0);
Bytes Corpus(const std::string &name);  // a file of the corpus's jng folder

struct DecodeOptions {
    uint32_t readChunk = UINT32_MAX;
    uint32_t readLimit = UINT32_MAX;
    bool failSeeks = false;
    testhost::Properties *properties = nullptr;
    testhost::ProgressRecorder *progress = nullptr;
    uint8_t fill = 0;  // initial bitmap bytes; the padding holds kPadding
    uint32_t value = 0;  // the handle's creation value
};

constexpr uint8_t kPadding = 0xA5;

struct ModuleDecode {
    uint32_t pages = 0;
    uint32_t infoAnswer = 0;
    uint32_t answer = 0xDEAD;
    PageInfo info{};
    testhost::Bitmap bitmap;
    Bytes palette = Bytes(1024, 0xEE);
    uint32_t colourCount = 0xC0C0;
    uint32_t flags = 0xFFFF;
    Bytes Pixels() const;  // rows packed, without padding
};

// Page count, page information and, when it answered 0, decoding.
ModuleDecode DecodeWithModule(const Bytes &file, const DecodeOptions &options = {});

struct Reference {
    bool ok = false;
    uint32_t width = 0, height = 0, channels = 0;
    Bytes pixels;  // packed rows, alpha composed
    Bytes colour;  // packed rows as the JPEG decoder gives them
    Bytes alpha;   // one byte a pixel; empty without alpha
};
Reference DecodeReference(const Bytes &file);

// The compose rule, written out again for the reference.
uint8_t OverWhite(uint32_t sample, uint32_t alpha);

// libpng's decode of grey data at the depth as 8-bit samples (1-bit samples as 0 and 255); empty on
// failure.
Bytes DecodeGreyWithLibpng(const Bytes &idat, uint32_t width, uint32_t height, uint8_t depth);

}  // namespace jngtest
