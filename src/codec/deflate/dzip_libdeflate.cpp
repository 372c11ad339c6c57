// libdeflate behind DZip: it deflates one whole buffer, so the stream keeps every byte it is given
// (the caller announced how many) and deflates them when it is told to finish, then hands the
// compressed stream out as the caller drains it, as zlib's finishing calls would.
#include <libdeflate.h>

#include "codec/deflate/dzip_engines.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

struct WholeDeflater {
    libdeflate_compressor *Compressor;
    uint8_t *Input;       // made at the first byte
    uint32_t Capacity;    // the announced input size
    uint32_t Filled;
    uint8_t *Output;      // the compressed stream, once finished
    uint32_t OutputSize;
    uint32_t Sent;
};

void ReleaseBuffers(WholeDeflater &s)
{
    FreeBlock(s.Input);
    FreeBlock(s.Output);
    s.Input = s.Output = nullptr;
    s.Filled = s.OutputSize = s.Sent = 0;
}

bool TakeInput(WholeDeflater &s, DZipBuffers &b)
{
    if (b.AvailIn == 0) return true;
    if (b.AvailIn > s.Capacity - s.Filled) return false;  // more than was announced
    if (!s.Input && !(s.Input = static_cast<uint8_t *>(AllocateBlock(s.Capacity)))) return false;
    MemMove(s.Input + s.Filled, b.In, b.AvailIn);
    s.Filled += b.AvailIn;
    b.In += b.AvailIn;
    b.AvailIn = 0;
    return true;
}

bool CompressAll(WholeDeflater &s)
{
    const size_t bound = libdeflate_zlib_compress_bound(s.Compressor, s.Filled);
    if (bound > UINT32_MAX - 2 * kPageSize) return false;
    s.Output = static_cast<uint8_t *>(AllocateBlock(uint32_t(bound)));
    if (!s.Output) return false;
    s.OutputSize = uint32_t(libdeflate_zlib_compress(s.Compressor, s.Input, s.Filled, s.Output, bound));
    FreeBlock(s.Input);
    s.Input = nullptr;
    return s.OutputSize != 0;
}

uint32_t Run(void *state, DZipBuffers &b, bool finish)
{
    auto &s = *static_cast<WholeDeflater *>(state);
    if (!s.Output) {
        if (!TakeInput(s, b)) return DZIP_FAILED;
        if (!finish) return DZIP_PROGRESS;
        if (!CompressAll(s)) return DZIP_FAILED;
    }
    uint32_t n = s.OutputSize - s.Sent;
    if (n > b.AvailOut) n = b.AvailOut;
    MemMove(b.Out, s.Output + s.Sent, n);
    s.Sent += n;
    b.Out += n;
    b.AvailOut -= n;
    return s.Sent == s.OutputSize ? DZIP_END : DZIP_PROGRESS;
}

void Reset(void *state) { ReleaseBuffers(*static_cast<WholeDeflater *>(state)); }

void End(void *state)
{
    auto *s = static_cast<WholeDeflater *>(state);
    ReleaseBuffers(*s);
    libdeflate_free_compressor(s->Compressor);
    FreeBlock(s);
}

}  // namespace

void *StartWholeDeflate(int level, uint64_t inputSize)
{
    if (inputSize == 0 || inputSize > kWholeDeflateLimit) return nullptr;
    auto *s = static_cast<WholeDeflater *>(AllocateBlock(sizeof(WholeDeflater)));
    if (!s) return nullptr;
    s->Compressor = libdeflate_alloc_compressor(level);
    if (!s->Compressor) {
        FreeBlock(s);
        return nullptr;
    }
    s->Capacity = uint32_t(inputSize);
    return s;
}

const DZipOps kWholeDeflate = {false, Run, Reset, End, NothingHeld};

}  // namespace fmt
