#include "codec/deflate/segment_deflate.h"

#include <zlib.h>

#include "codec/deflate/dzip_engines.h"
#include "runtime/alloc.h"

namespace fmt {

struct SegmentDeflater {
    z_stream Zlib;
    uint8_t *Output;       // a module block of OutputSize bytes
    uint32_t OutputSize;
    uint32_t Adler;
};

namespace {

// Room for a sync flush's empty stored block and the bits before it, beyond deflateBound.
constexpr uint64_t kFlushRoom = 64;
// The largest output block: the allocator's blocks stop below 4 GiB with their header.
constexpr uint64_t kMaxOutput = UINT32_MAX - 4096;

// The output block grown by half again; the bytes already made stay.
bool GrowOutput(SegmentDeflater &d)
{
    const uint32_t made = d.OutputSize - d.Zlib.avail_out;
    uint64_t size = uint64_t(d.OutputSize) + d.OutputSize / 2 + kFlushRoom;
    if (size > kMaxOutput) size = kMaxOutput;
    if (size <= d.OutputSize) return false;
    auto *grown = static_cast<uint8_t *>(ReallocateBlock(d.Output, uint32_t(size)));
    if (!grown) return false;
    d.Output = grown;
    d.OutputSize = uint32_t(size);
    d.Zlib.next_out = grown + made;
    d.Zlib.avail_out = d.OutputSize - made;
    return true;
}

// Runs deflate until it has taken all its input and (flushing) has nothing more to give.
bool Run(SegmentDeflater &d, int flush)
{
    for (;;) {
        if (d.Zlib.avail_out == 0 && !GrowOutput(d)) return false;
        const int answer = deflate(&d.Zlib, flush);
        if (answer == Z_STREAM_END) return true;
        if (answer != Z_OK && answer != Z_BUF_ERROR) return false;
        if (d.Zlib.avail_out != 0 && d.Zlib.avail_in == 0) return true;
    }
}

}  // namespace

SegmentDeflater *NewSegmentDeflater(int level)
{
    auto *d = NewInBlock<SegmentDeflater>();
    if (!d) return nullptr;
    PrepareZlib(d->Zlib);
    // Raw deflate with the window and memory level of the module's one-stream deflate.
    if (deflateInit2(&d->Zlib, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        DeleteInBlock(d);
        return nullptr;
    }
    return d;
}

void FreeSegmentDeflater(SegmentDeflater *d)
{
    if (!d) return;
    deflateEnd(&d->Zlib);
    FreeBlock(d->Output);
    DeleteInBlock(d);
}

bool BeginSegment(SegmentDeflater &d, const uint8_t *dictionary, uint32_t dictionaryLength, uint64_t inputSize)
{
    FreeBlock(d.Output);
    d.Output = nullptr;
    d.OutputSize = 0;
    d.Adler = adler32(0, nullptr, 0);
    if (deflateReset(&d.Zlib) != Z_OK) return false;
    if (dictionaryLength > kDeflateWindow) {
        dictionary += dictionaryLength - kDeflateWindow;
        dictionaryLength = kDeflateWindow;
    }
    if (dictionaryLength != 0 && deflateSetDictionary(&d.Zlib, dictionary, dictionaryLength) != Z_OK) return false;
    const uint64_t bound = inputSize < kMaxOutput ? deflateBound(&d.Zlib, uLong(inputSize)) + kFlushRoom : kMaxOutput;
    const uint64_t size = bound < kMaxOutput ? bound : kMaxOutput;
    d.Output = static_cast<uint8_t *>(AllocateBlock(uint32_t(size)));
    if (!d.Output) return false;
    d.OutputSize = uint32_t(size);
    d.Zlib.next_out = d.Output;
    d.Zlib.avail_out = d.OutputSize;
    return true;
}

bool DeflateSegmentBytes(SegmentDeflater &d, const uint8_t *bytes, uint32_t length)
{
    d.Adler = uint32_t(adler32(d.Adler, bytes, length));
    d.Zlib.next_in = const_cast<Bytef *>(bytes);
    d.Zlib.avail_in = length;
    return Run(d, Z_NO_FLUSH);
}

bool EndSegment(SegmentDeflater &d, bool last)
{
    d.Zlib.next_in = nullptr;
    d.Zlib.avail_in = 0;
    return Run(d, last ? Z_FINISH : Z_SYNC_FLUSH);
}

uint8_t *TakeSegmentOutput(SegmentDeflater &d, uint32_t *length)
{
    *length = d.OutputSize - d.Zlib.avail_out;
    uint8_t *output = d.Output;
    d.Output = nullptr;
    d.OutputSize = 0;
    d.Zlib.avail_out = 0;
    return output;
}

uint32_t SegmentAdler(const SegmentDeflater &d) { return d.Adler; }

void ZlibStreamHeader(int level, uint8_t header[2])
{
    // zlib's own choice of the level field, so that one-stream and segmented files start alike.
    const unsigned levelField = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned bits = 0x7800u | levelField << 6;
    bits += 31 - bits % 31;
    header[0] = uint8_t(bits >> 8);
    header[1] = uint8_t(bits);
}

uint32_t CombineAdler(uint32_t first, uint32_t second, uint32_t secondLength)
{
    return uint32_t(adler32_combine(first, second, z_off_t(secondLength)));
}

}  // namespace fmt
