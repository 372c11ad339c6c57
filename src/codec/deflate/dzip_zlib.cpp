// zlib behind DZip: inflate of any window, and deflate at every level and strategy.
#include <cstring>

#include "codec/deflate/dzip_engines.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

// zlib's own allocations go through the module allocator as well.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    // The product is taken in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32.
    // Null makes zlib answer Z_MEM_ERROR.
    return bytes > UINT32_MAX - 16 ? nullptr : AllocateBlock(uint32_t(bytes));
}

void ZFree(voidpf, voidpf block) { FreeBlock(block); }

// Z_BUF_ERROR, Z_DATA_ERROR and Z_NEED_DICT all end up as DZIP_FAILED.
uint32_t Translate(int z)
{
    if (z == Z_OK) return DZIP_PROGRESS;
    if (z == Z_STREAM_END) return DZIP_END;
    return z == Z_MEM_ERROR ? DZIP_NO_MEMORY : DZIP_FAILED;
}

z_stream &StreamOf(void *state) { return *static_cast<z_stream *>(state); }

// zlib advances its own copies of the pointers and counts, so each run must pair this with Store,
// or the caller would offer the same bytes again.
void Load(z_stream &z, const DZipBuffers &b)
{
    z.next_in = const_cast<Bytef *>(b.In);
    z.avail_in = b.AvailIn;
    z.next_out = b.Out;
    z.avail_out = b.AvailOut;
}

void Store(const z_stream &z, DZipBuffers &b)
{
    b.In = z.next_in;
    b.AvailIn = z.avail_in;
    b.Out = z.next_out;
    b.AvailOut = z.avail_out;
}

uint32_t RunInflate(void *state, DZipBuffers &b, bool)
{
    z_stream &z = StreamOf(state);
    Load(z, b);
    const int answer = inflate(&z, Z_NO_FLUSH);
    Store(z, b);
    return Translate(answer);
}

uint32_t RunDeflate(void *state, DZipBuffers &b, bool finish)
{
    z_stream &z = StreamOf(state);
    Load(z, b);
    const int answer = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    Store(z, b);
    // With output room left, Z_BUF_ERROR means there was nothing to do, and it fails below.
    if (answer == Z_BUF_ERROR && z.avail_out == 0) return DZIP_PROGRESS;  // the caller drains and calls again
    return Translate(answer);
}

void ResetInflate(void *state) { inflateReset(&StreamOf(state)); }
void ResetDeflate(void *state) { deflateReset(&StreamOf(state)); }
// Frees what zlib allocated, through ZFree, but not the z_stream itself.
void EndInflate(void *state) { inflateEnd(&StreamOf(state)); }
void EndDeflate(void *state) { deflateEnd(&StreamOf(state)); }

}  // namespace

// Must come before either start function: init takes the allocator from these fields, and a null
// zalloc would select zlib's own.
void PrepareZlib(z_stream &z)
{
    std::memset(&z, 0, sizeof(z));
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
}

// A negative windowBits selects raw deflate data, without zlib header or Adler-32.
bool StartZlibInflate(z_stream &z, int windowBits) { return inflateInit2(&z, windowBits) == Z_OK; }

bool StartZlibDeflate(z_stream &z, int level, int method, int windowBits, int memLevel, int strategy)
{
    return deflateInit2(&z, level, method, windowBits, memLevel, strategy) == Z_OK;
}

// Never reads the state, so it fits any engine's table.
uint32_t NothingHeld(const void *) { return 0; }

const DZipOps kZlibInflate = {true, RunInflate, ResetInflate, EndInflate, NothingHeld};
const DZipOps kZlibDeflate = {false, RunDeflate, ResetDeflate, EndDeflate, NothingHeld};

}  // namespace fmt
