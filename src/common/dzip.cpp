/*
 * Drives one zlib stream as either an inflater or a deflater. An Init call picks the direction and
 * records it in mode_, which Decompress, Compress, Reset and End consult before touching zlib.
 * Buffers are borrowed, so they must outlive the calls that use them.
 */
#include "common/dzip.h"

#include <cstring>

#include "runtime/alloc.h"

namespace fmt {
namespace {

// zlib's own allocations go through the module allocator as well.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    // Multiplied in 64 bits because 65536 items of 65536 bytes would wrap to 0 in 32.
    return bytes > UINT32_MAX - 16 ? nullptr : AllocateBlock(uint32_t(bytes));
}

void ZFree(voidpf, voidpf block) { FreeBlock(block); }

uint32_t Translate(int z)
{
    if (z == Z_OK) return DZIP_PROGRESS;
    if (z == Z_STREAM_END) return DZIP_END;
    // Z_BUF_ERROR lands here too, so Decompress needs input or output room to progress.
    return DZIP_FAILED;
}

}  // namespace

DZip::DZip()
{
    std::memset(&stream_, 0, sizeof(stream_));
    stream_.zalloc = ZAlloc;
    stream_.zfree = ZFree;
}

DZip::~DZip() { End(); }

uint32_t DZip::InitDecompress(int windowBits)
{
    // Frees any earlier zlib state, which the init would otherwise overwrite and leak.
    End();
    if (inflateInit2(&stream_, windowBits) != Z_OK) return DZIP_FAILED;
    mode_ = Mode::Inflate;
    return DZIP_PROGRESS;
}

uint32_t DZip::InitCompress(int level, int method, int windowBits, int memLevel, int strategy)
{
    End();
    if (deflateInit2(&stream_, level, method, windowBits, memLevel, strategy) != Z_OK) return DZIP_FAILED;
    mode_ = Mode::Deflate;
    return DZIP_PROGRESS;
}

void DZip::SetInBuffer(const void *buffer, uint32_t length)
{
    stream_.next_in = static_cast<Bytef *>(const_cast<void *>(buffer));
    stream_.avail_in = length;
}

void DZip::SetOutBuffer(void *buffer, uint32_t length)
{
    stream_.next_out = static_cast<Bytef *>(buffer);
    stream_.avail_out = length;
}

uint32_t DZip::Decompress(int flush)
{
    if (mode_ != Mode::Inflate) return DZIP_FAILED;
    return Translate(inflate(&stream_, flush));
}

uint32_t DZip::Compress(int flush)
{
    if (mode_ != Mode::Deflate) return DZIP_FAILED;
    int z = deflate(&stream_, flush);
    if (z == Z_BUF_ERROR && stream_.avail_out == 0) return DZIP_PROGRESS;  // caller drains and calls again
    return Translate(z);
}

void DZip::Reset()
{
    // Keeps the allocated state and settings; buffer pointers and counts stay as they were.
    if (mode_ == Mode::Inflate) inflateReset(&stream_);
    if (mode_ == Mode::Deflate) deflateReset(&stream_);
}

void DZip::End()
{
    if (mode_ == Mode::Inflate) inflateEnd(&stream_);
    if (mode_ == Mode::Deflate) deflateEnd(&stream_);
    // Makes a repeated End, as from the destructor, do nothing.
    mode_ = Mode::None;
}

}  // namespace fmt
