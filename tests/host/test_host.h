// The in-memory host every test uses: a byte stream behind the callbacks with injectable faults,
// a progress recorder, and property lists built with the block scheme.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fmtplug/fmtplug.h"

namespace testhost {

std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
// The corpus and bench folders as configured by the build.
std::string CorpusPath(const std::string &relative);
std::string BenchPath(const std::string &relative);

// What the write call writeShortCall takes of its bytes.
enum class Shortfall { Half, AllButOne, Nothing };

// A byte stream with a position, shared by reads and writes, with optional faults.
struct MemoryStream {
    std::vector<uint8_t> data;
    uint32_t position = 0;
    uint32_t readLimit = UINT32_MAX;   // reads end early here: the stream seems to end at this offset
    uint32_t readChunk = UINT32_MAX;   // each read delivers at most this many bytes
    uint32_t writeShortAt = UINT32_MAX;// writes reaching past this offset take only the bytes before it
    uint32_t writeShortCall = UINT32_MAX; // the write call of this number (from 0) takes less:
    Shortfall writeShortBy = Shortfall::Half; // this much
    bool failSeeks = false;            // seeks answer UINT32_MAX and leave the position
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    uint32_t readCalls = 0, writeCalls = 0, seekCalls = 0;

    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
};

// One progress report.
struct ProgressEvent {
    uint32_t phase;
    uint32_t value;
    bool operator==(const ProgressEvent &o) const { return phase == o.phase && value == o.value; }
};

struct ProgressRecorder {
    std::vector<ProgressEvent> events;
    uint32_t beginAnswer = 1;  // 0 refuses the start
};

// The callbacks over a stream (and, optionally, a progress recorder).
HostFunctions Functions(MemoryStream *stream, ProgressRecorder *progress = nullptr);

// A property list in blocks of the module's scheme; released on destruction.
class Properties {
public:
    explicit Properties(int32_t growBy = 4);
    ~Properties();
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;

    PageProperties *get() { return &page_; }
    PropertyList &list() { return page_.List; }
    void SetInt(uint32_t key, uint32_t value);
    void SetString(uint32_t key, const char *text);
    // The record of the key, or null.
    const Property *Find(uint32_t key) const;
    bool Has(uint32_t key) const { return Find(key) != nullptr; }
    uint32_t Int(uint32_t key) const;
    std::string Text(uint32_t key) const;
    std::vector<uint32_t> Keys() const;

private:
    PageProperties page_{};
};

// A zero-filled bitmap with the module's stride, and a sentinel byte pattern in the padding.
struct Bitmap {
    uint32_t width = 0, height = 0, bitsPerPixel = 0, stride = 0;
    std::vector<uint8_t> bits;
    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t h, uint32_t bpp, uint8_t fill = 0);
    uint8_t *row(uint32_t y) { return bits.data() + size_t(y) * stride; }
    const uint8_t *row(uint32_t y) const { return bits.data() + size_t(y) * stride; }
    uint32_t rowBytes() const { return (width * bitsPerPixel + 7) / 8; }
    // True when every padding byte still holds fill.
    bool PaddingIs(uint8_t fill) const;
};

uint32_t BitsPerPixel(uint32_t pixelKind);

// A handle that is destroyed when the test ends.
class Handle {
public:
    Handle(uint32_t kind, const HostFunctions &functions, uint32_t value = 0);
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    FmtHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    FmtHandle handle_;
};

}  // namespace testhost
