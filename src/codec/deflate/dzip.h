// The deflate and inflate stream. Decompress and Compress answer 0 for progress, 1 at the end of the
// stream, anything else for a failure (also when no progress was possible). Callers refill when
// AvailIn() is 0 and drain when AvailOut() is 0. The engine behind it is picked when a stream is
// initialised: ISA-L inflates where the build has it, zlib otherwise; deflate level 1 goes to the
// module's own fast deflater (every build), levels 2 and 3 to ISA-L, 4 to 9 to libdeflate over the whole input when its announced size is at most 64 MiB, and
// everything else (level 0, larger or unknown inputs, builds without them) to zlib.
#pragma once
#include <cstdint>

#include <zlib.h>

namespace fmt {

constexpr uint64_t kUnknownInputSize = UINT64_MAX;
// The most input the whole-buffer deflater holds; above it, deflate streams through zlib.
constexpr uint64_t kWholeDeflateLimit = uint64_t(64) << 20;

// The caller's buffers, as every engine sees them.
struct DZipBuffers {
    const uint8_t *In;
    uint32_t AvailIn;
    uint8_t *Out;
    uint32_t AvailOut;
};

// What a Compress call is told: more input is to come, or the input given is the last.
enum class DZipFlush : uint8_t { More, Finish };

struct DZipOps;

class DZip {
public:
    DZip();
    ~DZip();
    DZip(const DZip &) = delete;
    DZip &operator=(const DZip &) = delete;

    uint32_t InitDecompress(int windowBits);
    // inputSize: the bytes the stream will be given in all, when the caller knows them.
    uint32_t InitCompress(int level, int method, int windowBits, int memLevel, int strategy,
                          uint64_t inputSize = kUnknownInputSize);
    void SetInBuffer(const void *buffer, uint32_t length);
    void SetOutBuffer(void *buffer, uint32_t length);
    uint32_t Decompress();
    uint32_t Compress(DZipFlush flush);
    void Reset();
    void End();

    // Input not yet consumed. ISA-L takes input ahead of the output it hands out; while it still holds
    // output, the stream counts that as input left, so that callers do not refill too early.
    uint32_t AvailIn() const;
    uint32_t AvailOut() const { return buffers_.AvailOut; }
    void SetAvailOut(uint32_t count) { buffers_.AvailOut = count; }

private:
    // Takes the engine when its state could be had.
    bool Attach(const DZipOps &ops, void *state);
    // The fast deflater, or ISA-L or libdeflate when the build has them; false leaves zlib to it.
    bool StartFastDeflate(int level, uint64_t inputSize);
    z_stream zlib_;
    const DZipOps *ops_ = nullptr;  // the engine, picked at Init
    void *state_ = nullptr;         // its state: zlib_, or a block the engine made
    DZipBuffers buffers_{};
};

// zlib answers become the module's: 0 progress, 1 end, 2 failure, 3 memory ran out (zlib takes its
// window at the first output).
enum : uint32_t { DZIP_PROGRESS = 0, DZIP_END = 1, DZIP_FAILED = 2, DZIP_NO_MEMORY = 3 };

// Names of the engines this build has, for the build's report and the tests.
bool HaveIsal();
bool HaveWholeDeflate();
// Whether a plain deflate stream of this level and announced input size goes to the whole-buffer
// deflater (otherwise, at levels 4 to 9, to zlib's stream).
bool GoesToWholeDeflate(int level, uint64_t inputSize);

}  // namespace fmt
