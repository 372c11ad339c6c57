// A zlib deflate or inflate stream. Decompress and Compress answer 0 for progress, 1 at the end of
// the stream, anything else for a failure. Callers refill when AvailIn() is 0 and drain when
// AvailOut() is 0.
#pragma once
#include <cstdint>

#include <zlib.h>

namespace fmt {

class DZip {
public:
    DZip();
    ~DZip();
    DZip(const DZip &) = delete;
    DZip &operator=(const DZip &) = delete;

    uint32_t InitDecompress(int windowBits);
    uint32_t InitCompress(int level, int method, int windowBits, int memLevel, int strategy);
    void SetInBuffer(const void *buffer, uint32_t length);
    void SetOutBuffer(void *buffer, uint32_t length);
    uint32_t Decompress(int flush);
    uint32_t Compress(int flush);
    void Reset();
    void End();

    uint32_t AvailIn() const { return stream_.avail_in; }
    uint32_t AvailOut() const { return stream_.avail_out; }
    void SetAvailOut(uint32_t count) { stream_.avail_out = count; }
    uint64_t TotalOut() const { return stream_.total_out; }

private:
    enum class Mode { None, Inflate, Deflate };
    z_stream stream_;
    Mode mode_ = Mode::None;
};

// zlib answers become the module's: 0 progress, 1 end, 2 failure.
enum : uint32_t { DZIP_PROGRESS = 0, DZIP_END = 1, DZIP_FAILED = 2 };

}  // namespace fmt
