// ISA-L behind DZip: inflate of zlib streams, and deflate at levels 2 and 3, both streaming. Answers
// follow zlib's: a data error stays an error for the rest of the stream, and a call that could make
// no progress is a failure that the next call, given bytes, recovers from. ISA-L decodes ahead of
// the output it hands out, into a buffer of its own; what it holds there counts as output to come.
#include <isa-l/igzip_lib.h>

#include "codec/deflate/dzip_engines.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

struct IsalInflater {
    inflate_state State;
    bool Broken;  // a data error was met; zlib's stream would stay broken too
};

struct IsalDeflater {
    isal_zstream Stream;
    uint8_t *LevelBuffer;
};

void PrepareInflate(IsalInflater &s)
{
    isal_inflate_init(&s.State);
    s.State.crc_flag = ISAL_ZLIB;  // the zlib header and the Adler-32 after the data are checked
    s.Broken = false;
}

int32_t HeldOutput(const inflate_state &st)
{
    const int32_t held = st.tmp_out_valid - st.tmp_out_processed;
    return held > 0 ? held : 0;
}

// After a data error, the bytes decoded ahead of it are still handed out, as zlib, which decodes no
// further than its output reaches, would have delivered them; the failure is answered once they are
// gone (a row they complete stays whole).
uint32_t ServeHeldOutput(IsalInflater &s, DZipBuffers &b)
{
    inflate_state &st = s.State;
    const int32_t held = HeldOutput(st);
    const uint32_t n = uint32_t(held) < b.AvailOut ? uint32_t(held) : b.AvailOut;
    MemMove(b.Out, st.tmp_out_buffer + st.tmp_out_processed, n);
    st.tmp_out_processed += int32_t(n);
    b.Out += n;
    b.AvailOut -= n;
    // Without room for a byte nothing moves: answering progress would have the caller call for ever.
    return n && HeldOutput(st) > 0 ? DZIP_PROGRESS : DZIP_FAILED;
}

uint32_t LevelBufferSize(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    default:
        return ISAL_DEF_LVL3_DEFAULT;
    }
}

void PrepareDeflate(IsalDeflater &s, int level)
{
    isal_deflate_init(&s.Stream);
    s.Stream.level = uint32_t(level);
    s.Stream.level_buf = s.LevelBuffer;
    s.Stream.level_buf_size = LevelBufferSize(level);
    s.Stream.gzip_flag = IGZIP_ZLIB;
    s.Stream.flush = NO_FLUSH;
}

// Bytes decoded ahead (ISA-L takes input greedily) and not yet handed out.
uint32_t PendingOutput(const void *state)
{
    const inflate_state &st = static_cast<const IsalInflater *>(state)->State;
    return uint32_t(HeldOutput(st)) + uint32_t(st.copy_overflow_length > 0 ? st.copy_overflow_length : 0) +
           uint32_t(st.write_overflow_len > 0 ? st.write_overflow_len : 0);
}

uint32_t RunInflate(void *state, DZipBuffers &b, bool)
{
    auto &s = *static_cast<IsalInflater *>(state);
    if (s.Broken) return ServeHeldOutput(s, b);
    inflate_state &st = s.State;
    if (st.block_state == ISAL_BLOCK_FINISH) return DZIP_END;
    st.next_in = const_cast<uint8_t *>(b.In);
    st.avail_in = b.AvailIn;
    st.next_out = b.Out;
    st.avail_out = b.AvailOut;
    const int r = isal_inflate(&st);
    ClearUpperVectorState();
    const bool moved = st.avail_in != b.AvailIn || st.avail_out != b.AvailOut;
    b.In = st.next_in;
    b.AvailIn = st.avail_in;
    b.Out = st.next_out;
    b.AvailOut = st.avail_out;
    if (r < 0 || r == ISAL_NEED_DICT) {
        s.Broken = true;
        return ServeHeldOutput(s, b);
    }
    if (st.block_state == ISAL_BLOCK_FINISH) return DZIP_END;
    return moved ? DZIP_PROGRESS : DZIP_FAILED;
}

void ResetInflate(void *state) { PrepareInflate(*static_cast<IsalInflater *>(state)); }

void EndInflate(void *state) { FreeBlock(state); }

uint32_t RunDeflate(void *state, DZipBuffers &b, bool finish)
{
    isal_zstream &z = static_cast<IsalDeflater *>(state)->Stream;
    if (z.internal_state.state == ZSTATE_END) return DZIP_END;
    z.next_in = const_cast<uint8_t *>(b.In);
    z.avail_in = b.AvailIn;
    z.next_out = b.Out;
    z.avail_out = b.AvailOut;
    z.end_of_stream = finish ? 1 : 0;
    const int r = isal_deflate(&z);
    ClearUpperVectorState();
    b.In = z.next_in;
    b.AvailIn = z.avail_in;
    b.Out = z.next_out;
    b.AvailOut = z.avail_out;
    if (r != COMP_OK) return DZIP_FAILED;
    return z.internal_state.state == ZSTATE_END ? DZIP_END : DZIP_PROGRESS;
}

void ResetDeflate(void *state)
{
    auto &s = *static_cast<IsalDeflater *>(state);
    PrepareDeflate(s, int(s.Stream.level));
}

void EndDeflate(void *state)
{
    auto *s = static_cast<IsalDeflater *>(state);
    FreeBlock(s->LevelBuffer);
    FreeBlock(s);
}

}  // namespace

// From the heap, not whole pages: the state is some 90 KiB, and mapping and unmapping it for every
// decode cost a system call each way and, on many threads, a context switch.
void *StartIsalInflate()
{
    auto *s = static_cast<IsalInflater *>(AllocateBlock(sizeof(IsalInflater), ALLOC_HEAP));
    if (s) PrepareInflate(*s);
    return s;
}

void *StartIsalDeflate(int level)
{
    auto *s = static_cast<IsalDeflater *>(AllocateBlock(sizeof(IsalDeflater)));
    if (!s) return nullptr;
    s->LevelBuffer = static_cast<uint8_t *>(AllocateBlock(LevelBufferSize(level)));
    if (!s->LevelBuffer) {
        FreeBlock(s);
        return nullptr;
    }
    PrepareDeflate(*s, level);
    return s;
}

const DZipOps kIsalInflate = {true, RunInflate, ResetInflate, EndInflate, PendingOutput};
const DZipOps kIsalDeflate = {false, RunDeflate, ResetDeflate, EndDeflate, NothingHeld};

}  // namespace fmt
