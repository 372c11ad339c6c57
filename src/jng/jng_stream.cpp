// The engine's side of JNG: compressed bytes from the chunks of one stream, rows into the bitmap or
// the plane, host rows out, and the output cut into JDAT chunks. Image data skips the running CRC,
// as PNG's does: a mismatch would change nothing.
#include "jng/jng_stream.h"

#include "api/errors.h"
#include "api/options.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

bool JngJpegStream::FitsTarget() const
{
    const uint32_t wanted = mode_ == JNG_STREAM_COLOUR && JngIsColour(owner_) ? 1u : 0u;
    return Colour == wanted;
}

bool JngJpegStream::IsDataChunk(uint32_t type) const
{
    if (mode_ == JNG_STREAM_COLOUR) return type == CHUNK_JDAT;
    return type == CHUNK_JDAA || type == CHUNK_JdAA;
}

bool JngJpegStream::NextDataChunk()
{
    ChunkStream &s = owner_.Stream;
    FinishChunk(s, 0);
    for (;;) {
        if (!ReadChunkHeader(s)) return false;
        if (IsDataChunk(s.ChunkType)) return true;
        // Whatever follows IEND is not part of this file.
        if (s.ChunkType == CHUNK_IEND) return false;
        if (mode_ == JNG_STREAM_COLOUR) {
            uint32_t *known = s.ChunkType == CHUNK_IDAT                                    ? &owner_.IdatPosition
                              : s.ChunkType == CHUNK_JDAA || s.ChunkType == CHUNK_JdAA ? &owner_.JdaaPosition
                                                                                         : nullptr;
            if (known && *known == 0) *known = CurrentChunkStart(owner_);
        }
        if (!SkipJngChunk(owner_)) return false;
    }
}

uint32_t JngJpegStream::ReadCompressed(uint8_t *buffer, uint32_t length)
{
    ChunkStream &s = owner_.Stream;
    uint32_t delivered = 0;
    while (length > 0 && !ended_) {
        if (s.ChunkLength == 0) {
            ended_ = !NextDataChunk();
            continue;
        }
        const uint32_t n = s.ChunkLength < length ? s.ChunkLength : length;
        const uint32_t got = ReadRaw(s, buffer, n);
        delivered += got;
        s.ChunkLength -= got;
        buffer += got;
        length -= got;
        if (got < n) ended_ = true;
    }
    return delivered;
}

// Rows that fit are decoded where they belong; wider ones come through the engine's buffer.
uint8_t *JngJpegStream::RowTarget(uint32_t length)
{
    JngRowTransfer &t = Target();
    return t.RowsLeft > 0 && length <= t.RowBytes ? t.Row : nullptr;
}

// One row a call. Rows past the target's height are dropped and bytes past its row are cut off.
void JngJpegStream::WritePixels(const uint8_t *data, uint32_t length)
{
    JngRowTransfer &t = Target();
    if (t.RowsLeft == 0) return;
    if (data != t.Row) MemMove(t.Row, data, length < t.RowBytes ? length : t.RowBytes);
    t.Row += t.Stride;
    --t.RowsLeft;
}

// The host's row is handed over where it lies; a row of another size (which the engine never asks
// for) is copied as far as it goes and padded with zeros.
const uint8_t *JngJpegStream::ReadPixels(uint8_t *buffer, uint32_t length)
{
    JngRowTransfer &t = owner_.Rows;
    const uint8_t *row = t.Row;
    if (owner_.RowsCarryAlpha && t.RowsLeft > 0 && length == t.RowBytes) {
        // The colour of each pixel without its alpha byte.
        const uint32_t colours = JngIsColour(owner_) ? 3 : 1;
        for (uint32_t x = 0; x < owner_.Width; ++x)
            MemMove(buffer + x * colours, t.Row + x * (colours + 1), colours);
        row = buffer;
    } else if (t.RowsLeft == 0 || length != t.RowBytes) {
        MemZero(buffer, length);
        if (t.RowsLeft > 0) MemMove(buffer, t.Row, length < t.RowBytes ? length : t.RowBytes);
        row = buffer;
    }
    if (t.RowsLeft > 0) {
        t.Row += t.Stride;
        --t.RowsLeft;
    }
    return row;
}

// A JDAT chunk the host does not take whole stops the encode: the engine fails when fewer bytes
// than it gave are taken.
uint32_t JngJpegStream::WriteCompressed(const uint8_t *data, uint32_t length)
{
    JngInterface &jng = owner_;
    uint32_t taken = 0;
    while (length > 0) {
        const uint32_t room = jng.JdatCapacity - jng.JdatFilled;
        const uint32_t n = room < length ? room : length;
        MemMove(jng.JdatBuffer + jng.JdatFilled, data, n);
        jng.JdatFilled += n;
        data += n;
        length -= n;
        taken += n;
        if (jng.JdatFilled < jng.JdatCapacity) continue;
        if (WriteChunk(jng.Stream, CHUNK_JDAT, jng.JdatCapacity, jng.JdatBuffer) != jng.JdatCapacity + 12) {
            jng.JdatWriteFailed = true;
            return 0;
        }
        jng.JdatFilled = 0;
    }
    return taken;
}

uint32_t DecodeJngStream(JngInterface &jng, uint32_t mode)
{
    auto *stream = NewInBlock<JngJpegStream>(jng, mode);
    if (!stream) return FMT_ERR_FAILED;
    stream->PagePixels = uint64_t(jng.Width) * jng.Height;
    stream->WideSamples = mode == JNG_STREAM_COLOUR && jng.WideSamples ? 1 : 0;
    stream->KeepCutRow = HasOption(jng.Stream.Head.Value, FMT_OPT_CUT_ROW);
    // The frame, not JHDR's sample depth, picks the engine (ReadPageInfo sets Precision).
    uint32_t answer = stream->ReadPageInfo(nullptr, nullptr, nullptr);
    if (!IsError(answer) && !stream->FitsTarget()) answer = FMT_ERR_DATA;
    if (!IsError(answer)) {
        // Damage after the header leaves the rows it reached and is flagged, not answered; memory is.
        const uint32_t decoded = stream->Decode(1);
        answer = decoded == FMT_ERR_FAILED ? FMT_ERR_FAILED : 0;
        const JngRowTransfer &target = mode == JNG_STREAM_COLOUR ? jng.Rows : jng.Plane;
        if (IsError(decoded) || stream->InputEnded || stream->Damaged || target.RowsLeft > 0) jng.Damaged = 1;
    }
    DeleteInBlock(stream);
    return answer;
}

}  // namespace fmt
