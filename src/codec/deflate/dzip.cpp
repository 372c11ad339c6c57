// The stream's facade and the one place its engine is chosen; zlib is the engine every build has.
#include "codec/deflate/dzip.h"

#include "codec/deflate/dzip_engines.h"
#include "runtime/test_hooks.h"

namespace fmt {
bool HaveIsal() { return kHaveIsal; }

bool HaveWholeDeflate() { return kHaveWholeDeflate; }

// The limit is inclusive: 67108864 bytes still qualify, one more does not. An unannounced size is
// kUnknownInputSize, the largest uint64_t, so it fails the same test.
bool GoesToWholeDeflate(int level, uint64_t inputSize)
{
    return kHaveWholeDeflate && !HookZlibOnly() && level >= 4 && level <= 9 && inputSize <= kWholeDeflateLimit;
}

DZip::DZip() { PrepareZlib(zlib_); }

DZip::~DZip() { End(); }

// A null state changes nothing, so after a failed start the caller can go on to the next engine.
bool DZip::Attach(const DZipOps &ops, void *state)
{
    if (!state) return false;
    ops_ = &ops;
    state_ = state;
    return true;
}

uint32_t DZip::InitDecompress(int windowBits)
{
    // The previous engine's state must be released before Attach overwrites the pointers to it. If
    // no engine starts, ops_ stays null and Decompress answers DZIP_FAILED.
    End();
    // ISA-L reads zlib streams with a 32 KiB window, the only kind PNG has.
    if constexpr (kHaveIsal) {
        if (!HookZlibOnly() && windowBits == 15 && Attach(kIsalInflate, StartIsalInflate())) return DZIP_PROGRESS;
    }
    if (!StartZlibInflate(zlib_, windowBits)) return DZIP_FAILED;
    Attach(kZlibInflate, &zlib_);
    return DZIP_PROGRESS;
}

uint32_t DZip::InitCompress(int level, int method, int windowBits, int memLevel, int strategy, uint64_t inputSize)
{
    End();
    // The other engines are not passed method, window or strategy, so any other combination has to
    // go to zlib.
    const bool plainDeflate = method == 8 && windowBits == 15 && strategy == 0;
    if (plainDeflate && !HookZlibOnly() && StartFastDeflate(level, inputSize)) return DZIP_PROGRESS;
    if (!StartZlibDeflate(zlib_, level, method, windowBits, memLevel, strategy)) return DZIP_FAILED;
    Attach(kZlibDeflate, &zlib_);
    return DZIP_PROGRESS;
}

bool DZip::StartFastDeflate(int level, uint64_t inputSize)
{
    // The fmt:: prefix picks the free function that makes the state block; unqualified, the name
    // would find this member.
    if (level == 1 && Attach(kFastDeflate, fmt::StartFastDeflate())) return true;
    if constexpr (kHaveIsal) {
        if (level >= 2 && level <= 3 && Attach(kIsalDeflate, StartIsalDeflate(level))) return true;
    }
    if constexpr (kHaveWholeDeflate) {
        if (GoesToWholeDeflate(level, inputSize) && Attach(kWholeDeflate, StartWholeDeflate(level, inputSize)))
            return true;
    }
    return false;
}

uint32_t DZip::AvailIn() const
{
    // With no input left and 500 bytes held, this answers 500, so the caller drains before
    // refilling.
    if (ops_ && buffers_.AvailIn == 0) return ops_->Held(state_);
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

uint32_t DZip::Decompress()
{
    if (!ops_ || !ops_->Inflates) return DZIP_FAILED;
    return ops_->Run(state_, buffers_, false);
}

uint32_t DZip::Compress(DZipFlush flush)
{
    if (!ops_ || ops_->Inflates) return DZIP_FAILED;
    return ops_->Run(state_, buffers_, flush == DZipFlush::Finish);
}

void DZip::Reset()
{
    // The engine and the caller's buffers stay in place; only the stream starts over.
    if (ops_) ops_->Reset(state_);
}

void DZip::End()
{
    if (ops_) ops_->End(state_);
    // Clearing the pointers lets the destructor or the next Init call End again without a double
    // release.
    ops_ = nullptr;
    state_ = nullptr;
}

}  // namespace fmt
