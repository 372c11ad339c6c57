// Building the frame table of an animated PNG. The chunks are walked twice over the bytes in memory:
// once to count frames and data pieces, so that the arrays are sized by what the stream holds, not by
// what acTL declares, and once to fill them. Chunks whose sequence number or CRC is wrong, and data
// cut off by the end of the stream, mark the frame they belong to as damaged.
#include "png/png_frames.h"

#include <cstring>

#include "api/host_io.h"
#include "api/limits.h"
#include "api/options.h"
#include "chunks/chunk_stream.h"
#include "codec/deflate/crc32.h"
#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t CHUNK_acTL = FMT_FOURCC('a', 'c', 'T', 'L');
constexpr uint32_t CHUNK_fcTL = FMT_FOURCC('f', 'c', 'T', 'L');
constexpr uint32_t CHUNK_fdAT = FMT_FOURCC('f', 'd', 'A', 'T');
constexpr uint32_t kFrameControlLength = 26;

// The state of one walk over the chunks; with null arrays it only counts.
struct Walk {
    ApngTable &Table;
    uint32_t Frames = 0;
    uint32_t Pieces = 0;
    uint32_t Declared = 0;      // acTL's frame count
    uint32_t NextSequence = 0;
    bool HeaderSeen = false;
    bool ControlSeen = false;   // acTL before the image data
    bool ImageDataSeen = false;
    bool DefaultIsFrame = false;
};

ApngFrame *CurrentFrame(Walk &w)
{
    if (w.Frames == 0 || !w.Table.Frames) return nullptr;
    return &w.Table.Frames[w.Frames - 1];
}

void MarkDamaged(Walk &w)
{
    if (ApngFrame *frame = CurrentFrame(w)) frame->Damaged = true;
}

// Sequence numbers run 0, 1, 2... over fcTL and fdAT, one a chunk: a single wrong number marks only
// its own chunk, while a chunk missing or out of place marks every frame after it.
bool SequenceRight(Walk &w, const uint8_t *data)
{
    return LoadBE32(data) == w.NextSequence++;
}

uint32_t DelayHundredths(uint32_t numerator, uint32_t denominator)
{
    if (denominator == 0) denominator = 100;
    return uint32_t((uint64_t(numerator) * 100 + denominator / 2) / denominator);
}

bool FrameWithinCanvas(const ApngTable &table, const ApngFrame &frame)
{
    return frame.Width != 0 && frame.Height != 0 && uint64_t(frame.Left) + frame.Width <= CanvasWidth(table) &&
           uint64_t(frame.Top) + frame.Height <= CanvasHeight(table);
}

void ReadFrameControl(Walk &w, const uint8_t *data, uint32_t length, bool crcRight)
{
    const bool beforeImage = !w.ImageDataSeen;
    ++w.Frames;
    if (beforeImage) w.DefaultIsFrame = true;
    ApngFrame *frame = CurrentFrame(w);
    if (!frame) return;
    MemZero(frame, sizeof *frame);
    frame->FirstPiece = w.Pieces;
    if (length < kFrameControlLength) {
        ++w.NextSequence;
        frame->Damaged = true;
        return;
    }
    frame->Damaged = !crcRight || !SequenceRight(w, data);
    frame->Width = LoadBE32(data + 4);
    frame->Height = LoadBE32(data + 8);
    frame->Left = LoadBE32(data + 12);
    frame->Top = LoadBE32(data + 16);
    frame->Delay = DelayHundredths(uint32_t(data[20]) << 8 | data[21], uint32_t(data[22]) << 8 | data[23]);
    frame->Dispose = data[24] <= APNG_DISPOSE_PREVIOUS ? data[24] : uint8_t(APNG_DISPOSE_NONE);
    frame->Blend = data[25] <= APNG_BLEND_OVER ? data[25] : uint8_t(APNG_BLEND_SOURCE);
    if (data[24] > APNG_DISPOSE_PREVIOUS || data[25] > APNG_BLEND_OVER) frame->Damaged = true;
    frame->Drawable = FrameWithinCanvas(w.Table, *frame);
    // The default image as frame 0 has the canvas's size at its corner.
    if (beforeImage && (frame->Left != 0 || frame->Top != 0 || frame->Width != CanvasWidth(w.Table) ||
                        frame->Height != CanvasHeight(w.Table)))
        frame->Drawable = false;
    if (!frame->Drawable) frame->Damaged = true;
}

void AddPiece(Walk &w, uint32_t offset, uint32_t length, bool crcRight)
{
    if (w.Table.Pieces) w.Table.Pieces[w.Pieces] = ApngPiece{offset, length};
    ++w.Pieces;
    if (ApngFrame *frame = CurrentFrame(w)) {
        frame->PieceCount += 1;
        if (!crcRight) frame->Damaged = true;
    }
}

void ReadChunk(Walk &w, uint32_t type, uint32_t offset, uint32_t length, bool crcRight)
{
    ApngTable &t = w.Table;
    const uint8_t *data = t.Bytes + offset + 8;
    switch (type) {
    case CHUNK_IHDR:
        if (length == 13 && !w.HeaderSeen) {
            MemMove(t.Header, data, 13);
            w.HeaderSeen = true;
        }
        break;
    case CHUNK_PLTE:
        if (!w.ImageDataSeen) t.Palette = ApngPiece{offset, length + 12};
        break;
    case CHUNK_tRNS:
        if (!w.ImageDataSeen) t.Transparency = ApngPiece{offset, length + 12};
        break;
    case CHUNK_acTL:
        if (!w.ImageDataSeen && length >= 8) {
            w.ControlSeen = true;
            t.ControlOffset = offset;
            w.Declared = LoadBE32(data);
            t.Plays = LoadBE32(data + 4);
        }
        break;
    case CHUNK_fcTL:
        if (w.HeaderSeen) ReadFrameControl(w, data, length, crcRight);
        break;
    case CHUNK_IDAT:
        // Only the default image as frame 0 takes IDAT data into the animation.
        if (w.DefaultIsFrame && w.Frames == 1) AddPiece(w, offset + 8, length, crcRight);
        w.ImageDataSeen = true;
        break;
    case CHUNK_fdAT:
        if (!w.ImageDataSeen || w.Frames == 0 || (w.DefaultIsFrame && w.Frames == 1)) break;
        if (length < 4) {
            MarkDamaged(w);
            break;
        }
        if (!SequenceRight(w, data)) MarkDamaged(w);
        AddPiece(w, offset + 12, length - 4, crcRight);
        break;
    default:
        break;
    }
}

// One walk from the signature to IEND or the end of the bytes.
void WalkChunks(Walk &w)
{
    const ApngTable &t = w.Table;
    uint32_t offset = 8;
    w.Table.EndOffset = t.Size;
    while (t.Size - offset >= 12) {
        const uint32_t length = LoadBE32(t.Bytes + offset);
        const uint32_t type = LoadBE32(t.Bytes + offset + 4);
        if (length > t.Size - offset - 12) {
            MarkDamaged(w);  // cut off: the frame being read loses the rest of its data
            return;
        }
        const uint32_t stored = LoadBE32(t.Bytes + offset + 8 + length);
        const bool crcRight = DS_crc32(DS_crc32(0, nullptr, 0), t.Bytes + offset + 4, length + 4) == stored;
        if (type == CHUNK_IEND) {
            w.Table.EndOffset = offset;
            return;
        }
        ReadChunk(w, type, offset, length, crcRight);
        offset += length + 12;
    }
    MarkDamaged(w);
}

}  // namespace

ApngTable *ParseApngTable(uint8_t *bytes, uint32_t size)
{
    auto *table = static_cast<ApngTable *>(AllocateBlock(sizeof(ApngTable)));
    if (!table) {
        FreeBlock(bytes);
        return nullptr;
    }
    MemZero(table, sizeof *table);
    table->Bytes = bytes;
    table->Size = size;
    if (size < 8 || std::memcmp(bytes, kPngSignature, 8) != 0) {
        FreeApngTable(table);
        return nullptr;
    }
    Walk count{*table};
    WalkChunks(count);
    if (!count.HeaderSeen || !count.ControlSeen || count.Frames == 0 || count.Declared == 0) {
        FreeApngTable(table);
        return nullptr;
    }
    table->Frames = static_cast<ApngFrame *>(AllocateBlock(count.Frames * uint32_t(sizeof(ApngFrame))));
    table->Pieces = static_cast<ApngPiece *>(AllocateBlock((count.Pieces + 1) * uint32_t(sizeof(ApngPiece))));
    if (!table->Frames || !table->Pieces) {
        FreeApngTable(table);
        return nullptr;
    }
    Walk fill{*table};
    WalkChunks(fill);
    // Frames past the declared count are not part of the animation.
    table->FrameCount = fill.Frames < fill.Declared ? fill.Frames : fill.Declared;
    table->PieceCount = fill.Pieces;
    table->NextSequence = fill.NextSequence;
    for (uint32_t i = 0; i < table->FrameCount; ++i)
        if (table->Frames[i].PieceCount == 0) table->Frames[i].Damaged = true;
    return table;
}

void FreeApngTable(ApngTable *table)
{
    if (!table) return;
    FreeBlock(table->Bytes);
    FreeBlock(table->Frames);
    FreeBlock(table->Pieces);
    FreeBlock(table);
}

namespace {

// The stream from its signature to its end, read with the host's seek; the host's position is put
// back. False when the host cannot seek or the stream cannot be read whole.
bool ReadWholeStream(PngInterface &png, uint8_t *&bytes, uint32_t &size)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    if (!host.Seek || !host.Read) return false;
    const bool scanned = (png.Stream.Flags & ~STREAM_BUSY) != 0;
    if (scanned && !png.StartKnown) return false;
    const uint32_t here = HostPosition(host);
    const uint32_t start = scanned ? png.StreamStart : here;
    const uint32_t end = HostSeek(host, 0, SEEK_FROM_END);
    const bool ok = here <= uint32_t(INT32_MAX) && end > start && end <= uint32_t(INT32_MAX);
    size = ok ? end - start : 0;
    bytes = ok ? ReadStreamBytes(host, start, size) : nullptr;
    HostSeek(host, int32_t(here), SEEK_FROM_START);
    return bytes != nullptr;
}

}  // namespace

uint8_t *ReadStreamBytes(const HostFunctions &host, uint32_t start, uint32_t length)
{
    if (!host.Seek || !host.Read || length == 0 || start > uint32_t(INT32_MAX)) return nullptr;
    auto *bytes = static_cast<uint8_t *>(AllocateBlock(length));
    if (!bytes) return nullptr;
    if (HostSeek(host, int32_t(start), SEEK_FROM_START) == start && HostRead(host, bytes, length) == length)
        return bytes;
    FreeBlock(bytes);
    return nullptr;
}

ApngTable *AnimationOf(PngInterface &png)
{
    if (png.AlphaStream || !HasOption(png.Stream.Head.Value, FMT_OPT_ANIMATION)) return nullptr;
    if (png.AnimationRead) return png.Animation;
    png.AnimationRead = true;
    uint8_t *bytes;
    uint32_t size;
    if (!ReadWholeStream(png, bytes, size)) return nullptr;
    png.Animation = ParseApngTable(bytes, size);
    if (png.Animation && !PageSizeAllowed(CanvasWidth(*png.Animation), CanvasHeight(*png.Animation))) {
        FreeApngTable(png.Animation);
        png.Animation = nullptr;
    }
    return png.Animation;
}

}  // namespace fmt
