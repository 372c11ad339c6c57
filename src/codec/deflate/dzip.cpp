// The stream's facade and the one place its engine is chosen; zlib is the engine every build has.
#include "codec/deflate/dzip.h"

#include <cstring>

#include "codec/deflate/dzip_engines.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

bool gZlibOnly = false;

// zlib's own allocations go through the module allocator as well.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    return bytes > UINT32_MAX - 16 ? nullptr : AllocateBlock(uint32_t(bytes));
}

void ZFree(voidpf, voidpf block) { FreeBlock(block); }

uint32_t Translate(int z)
{
    if (z == Z_OK) return DZIP_PROGRESS;
    if (z == Z_STREAM_END) return DZIP_END;
    return z == Z_MEM_ERROR ? DZIP_NO_MEMORY : DZIP_FAILED;
}

constexpr int kFinish = 4;  // Z_FINISH

}  // namespace

bool HaveIsal()
{
#ifdef FMT_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

bool HaveWholeDeflate()
{
#ifdef FMT_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

void UseZlibOnly(bool only) { gZlibOnly = only; }

DZip::DZip()
{
    std::memset(&zlib_, 0, sizeof(zlib_));
    zlib_.zalloc = ZAlloc;
    zlib_.zfree = ZFree;
}

DZip::~DZip() { End(); }

uint32_t DZip::InitDecompress(int windowBits)
{
    End();
#ifdef FMT_HAVE_ISAL
    // ISA-L reads zlib streams with a 32 KiB window, the only kind PNG has.
    if (!gZlibOnly && windowBits == 15 && (state_ = StartIsalInflate()) != nullptr) {
        engine_ = DZipEngine::IsalInflate;
        return DZIP_PROGRESS;
    }
#endif
    if (inflateInit2(&zlib_, windowBits) != Z_OK) return DZIP_FAILED;
    engine_ = DZipEngine::ZlibInflate;
    return DZIP_PROGRESS;
}

uint32_t DZip::InitCompress(int level, int method, int windowBits, int memLevel, int strategy, uint64_t inputSize)
{
    End();
    const bool plainDeflate = method == 8 && windowBits == 15 && strategy == 0;
    if (plainDeflate && !gZlibOnly && StartFastDeflate(level, inputSize)) return DZIP_PROGRESS;
    if (deflateInit2(&zlib_, level, method, windowBits, memLevel, strategy) != Z_OK) return DZIP_FAILED;
    engine_ = DZipEngine::ZlibDeflate;
    return DZIP_PROGRESS;
}

bool DZip::StartFastDeflate(int level, uint64_t inputSize)
{
    if (level == 1 && (state_ = fmt::StartFastDeflate()) != nullptr) {
        engine_ = DZipEngine::FastDeflate;
        return true;
    }
#ifdef FMT_HAVE_ISAL
    if (level >= 2 && level <= 3 && (state_ = StartIsalDeflate(level)) != nullptr) {
        engine_ = DZipEngine::IsalDeflate;
        return true;
    }
#endif
#ifdef FMT_HAVE_LIBDEFLATE
    if (level >= 4 && level <= 9 && inputSize <= kWholeDeflateLimit &&
        (state_ = StartWholeDeflate(level, inputSize)) != nullptr) {
        engine_ = DZipEngine::WholeDeflate;
        return true;
    }
#endif
    (void)level;
    (void)inputSize;
    return false;
}

uint32_t DZip::AvailIn() const
{
#ifdef FMT_HAVE_ISAL
    if (engine_ == DZipEngine::IsalInflate && buffers_.AvailIn == 0) return IsalPendingOutput(state_);
#endif
    return buffers_.AvailIn;
}

void DZip::SetInBuffer(const void *buffer, uint32_t length)
{
    buffers_.In = static_cast<const uint8_t *>(buffer);
    buffers_.AvailIn = length;
}

void DZip::SetOutBuffer(void *buffer, uint32_t length)
{
    buffers_.Out = static_cast<uint8_t *>(buffer);
    buffers_.AvailOut = length;
}

uint32_t DZip::RunZlib(int flush)
{
    zlib_.next_in = const_cast<Bytef *>(buffers_.In);
    zlib_.avail_in = buffers_.AvailIn;
    zlib_.next_out = buffers_.Out;
    zlib_.avail_out = buffers_.AvailOut;
    const int z = engine_ == DZipEngine::ZlibInflate ? inflate(&zlib_, flush) : deflate(&zlib_, flush);
    buffers_.In = zlib_.next_in;
    buffers_.AvailIn = zlib_.avail_in;
    buffers_.Out = zlib_.next_out;
    buffers_.AvailOut = zlib_.avail_out;
    if (engine_ == DZipEngine::ZlibDeflate && z == Z_BUF_ERROR && zlib_.avail_out == 0)
        return DZIP_PROGRESS;  // the caller drains and calls again
    return Translate(z);
}

uint32_t DZip::Decompress(int flush)
{
    switch (engine_) {
    case DZipEngine::ZlibInflate:
        return RunZlib(flush);
#ifdef FMT_HAVE_ISAL
    case DZipEngine::IsalInflate:
        return RunIsalInflate(state_, buffers_);
#endif
    default:
        return DZIP_FAILED;
    }
}

uint32_t DZip::Compress(int flush)
{
    switch (engine_) {
    case DZipEngine::ZlibDeflate:
        return RunZlib(flush);
    case DZipEngine::FastDeflate:
        return RunFastDeflate(state_, buffers_, flush == kFinish);
#ifdef FMT_HAVE_ISAL
    case DZipEngine::IsalDeflate:
        return RunIsalDeflate(state_, buffers_, flush == kFinish);
#endif
#ifdef FMT_HAVE_LIBDEFLATE
    case DZipEngine::WholeDeflate:
        return RunWholeDeflate(state_, buffers_, flush == kFinish);
#endif
    default:
        return DZIP_FAILED;
    }
}

void DZip::Reset()
{
    switch (engine_) {
    case DZipEngine::ZlibInflate:
        inflateReset(&zlib_);
        break;
    case DZipEngine::ZlibDeflate:
        deflateReset(&zlib_);
        break;
    case DZipEngine::FastDeflate:
        ResetFastDeflate(state_);
        break;
#ifdef FMT_HAVE_ISAL
    case DZipEngine::IsalInflate:
        ResetIsalInflate(state_);
        break;
    case DZipEngine::IsalDeflate:
        ResetIsalDeflate(state_);
        break;
#endif
#ifdef FMT_HAVE_LIBDEFLATE
    case DZipEngine::WholeDeflate:
        ResetWholeDeflate(state_);
        break;
#endif
    default:
        break;
    }
}

void DZip::End()
{
    switch (engine_) {
    case DZipEngine::ZlibInflate:
        inflateEnd(&zlib_);
        break;
    case DZipEngine::ZlibDeflate:
        deflateEnd(&zlib_);
        break;
    case DZipEngine::FastDeflate:
        EndFastDeflate(state_);
        break;
#ifdef FMT_HAVE_ISAL
    case DZipEngine::IsalInflate:
        EndIsalInflate(state_);
        break;
    case DZipEngine::IsalDeflate:
        EndIsalDeflate(state_);
        break;
#endif
#ifdef FMT_HAVE_LIBDEFLATE
    case DZipEngine::WholeDeflate:
        EndWholeDeflate(state_);
        break;
#endif
    default:
        break;
    }
    state_ = nullptr;
    engine_ = DZipEngine::None;
}

}  // namespace fmt
