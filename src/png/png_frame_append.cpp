// Writing an animated PNG page after page, for hosts that ask for animation. The first page is the
// default image and frame 0 (acTL and fcTL before its image data); each later page is encoded as a
// PNG of its own in memory, whose image data becomes fdAT chunks of a new frame written over the
// stream's IEND, after which acTL's frame count is rewritten in place. A page appended by the handle
// that wrote the page before it is written as the smallest rectangle holding the pixels that changed
// (kept as drawn, replacing what lies below); other pages whole. Pages have the canvas's size and
// the first page's layout and palette, which the frames share. The stream is read whole for the
// first frame a handle appends; after that the handle remembers where its last frame ended, and
// checks the header, acTL and IEND it wrote, so a long animation costs no more than its frames.
#include <cstring>

#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "chunks/chunk_stream.h"
#include "codec/deflate/crc32.h"
#include "png/png_frames.h"
#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t CHUNK_acTL = FMT_FOURCC('a', 'c', 'T', 'L');
constexpr uint32_t CHUNK_fcTL = FMT_FOURCC('f', 'c', 'T', 'L');
constexpr uint32_t CHUNK_fdAT = FMT_FOURCC('f', 'd', 'A', 'T');
constexpr uint32_t kDefaultDelay = 50;  // hundredths, as for GIF pages without a delay

// acTL's play count from 'LOOP', the repeats after the first showing: none given is one showing.
uint32_t PlaysOf(const PropertyList &list)
{
    if (FindProperty(list, PROP_LOOP) < 0) return 1;
    const uint32_t repeats = PropertyValue(list, PROP_LOOP, 0);
    if (repeats == 0) return 0;
    return repeats < uint32_t(INT32_MAX) ? repeats + 1 : uint32_t(INT32_MAX);
}

uint32_t Crc(const uint8_t *typeAndData, uint32_t length)
{
    return DS_crc32(DS_crc32(0, nullptr, 0), typeAndData, length);
}

struct Rect {
    uint32_t Left, Top, Width, Height;
};

// fcTL's fields: the frame's rectangle, the host's 'DLAY' as hundredths, kept as drawn, painted
// over what lies below (dispose none, blend source).
void FrameControl(uint8_t fields[26], uint32_t sequence, const Rect &r, const PropertyList &list)
{
    MemZero(fields, 26);
    StoreBE32(fields, sequence);
    StoreBE32(fields + 4, r.Width);
    StoreBE32(fields + 8, r.Height);
    StoreBE32(fields + 12, r.Left);
    StoreBE32(fields + 16, r.Top);
    const uint32_t delay = PropertyValue(list, PROP_DLAY, kDefaultDelay);
    fields[20] = uint8_t(delay >> 8);
    fields[21] = uint8_t(delay);
    fields[23] = 100;
}

// A write callback that gathers the bytes in a growing block.
struct MemorySink {
    uint8_t *Bytes = nullptr;
    uint32_t Size = 0;
    uint32_t Capacity = 0;
    bool Failed = false;
};

uint32_t FMT_CALL WriteMemory(const uint8_t *buffer, uint32_t length, void *context)
{
    auto &sink = *static_cast<MemorySink *>(context);
    if (sink.Failed || length > uint32_t(INT32_MAX) - sink.Size) return 0;
    if (sink.Size + length > sink.Capacity) {
        uint64_t capacity = sink.Capacity ? uint64_t(sink.Capacity) * 2 : 65536;
        while (capacity < uint64_t(sink.Size) + length) capacity *= 2;
        if (capacity > uint32_t(INT32_MAX)) capacity = uint32_t(INT32_MAX);
        auto *grown = static_cast<uint8_t *>(AllocateBlock(uint32_t(capacity)));
        if (!grown) {
            sink.Failed = true;
            return 0;
        }
        if (sink.Size) MemMove(grown, sink.Bytes, sink.Size);
        FreeBlock(sink.Bytes);
        sink.Bytes = grown;
        sink.Capacity = uint32_t(capacity);
    }
    MemMove(sink.Bytes + sink.Size, buffer, length);
    sink.Size += length;
    return length;
}

// The page as a PNG of its own, encoded with the host's other options; its answer in *answer.
bool EncodeAlone(const PngInterface &png, PageProperties *properties, uint32_t width, uint32_t height,
                 const uint8_t *bits, const uint8_t *palette, uint32_t colourCount, MemorySink &sink,
                 uint32_t *answer)
{
    HostFunctions functions{};
    functions.IoContext = &sink;
    functions.Write = WriteMemory;
    const uint32_t options = HostOptions(png.Stream.Head.Value) & ~uint32_t(FMT_OPT_ANIMATION);
    auto *alone = static_cast<PngInterface *>(CreatePngHandle(FMT_OPTIONS(options), &functions));
    if (!alone) return false;
    *answer = EncodePngPage(*alone, properties, width, height, bits, palette, colourCount);
    DestroyPngHandle(*alone);
    FreeBlock(alone);
    return !IsError(*answer) && !sink.Failed;
}

const uint8_t kEndChunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr uint32_t kHeaderBytes = 8 + 12 + 13;  // the signature and the IHDR chunk
constexpr uint32_t kHeaderFields = 8 + 8;       // where IHDR's width, height, depth... begin in it

}  // namespace

// What appending a frame needs of the animated PNG it goes onto: the chunks a frame must agree with
// or rewrites, and where the stream ends.
struct ApngAppendPoint {
    uint8_t Header[kHeaderBytes];   ///< the signature and IHDR chunk
    uint8_t Control[20];            ///< the acTL chunk
    uint8_t Palette[12 + 768];      ///< the whole PLTE chunk
    uint8_t Transparency[12 + 256]; ///< the whole tRNS chunk
    uint32_t PaletteLength;         ///< 0 when there is none
    uint32_t TransparencyLength;
    uint32_t ControlOffset;
    uint32_t FrameCount;
    uint32_t NextSequence;
    uint32_t EndOffset;             ///< where IEND begins; the stream ends 12 bytes later
};

namespace {

bool SameChunk(const uint8_t *kept, uint32_t keptLength, const uint8_t *chunk, uint32_t length)
{
    return keptLength == length && (length == 0 || std::memcmp(kept, chunk, length) == 0);
}

// Checks that the page's PNG has the stream's header and palette and turns its IDAT chunks into the
// new frame's chunks (fcTL, fdAT..., IEND) in *tail, and the sequence number after theirs in
// *nextSequence. FMT_ERR_PARAMS for a page of another layout.
uint32_t BuildFrameTail(const ApngAppendPoint &at, const MemorySink &page, const Rect &r, const PropertyList &list,
                        MemorySink &tail, uint32_t *nextSequence)
{
    uint32_t sequence = at.NextSequence;
    uint8_t chunk[12 + 26];
    StoreBE32(chunk, 26);
    StoreBE32(chunk + 4, CHUNK_fcTL);
    FrameControl(chunk + 8, sequence++, r, list);
    StoreBE32(chunk + 34, Crc(chunk + 4, 30));
    WriteMemory(chunk, sizeof chunk, &tail);
    bool sameHeader = false, samePalette = at.PaletteLength == 0, sameTransparency = at.TransparencyLength == 0;
    for (uint32_t offset = 8; page.Size - offset >= 12;) {
        const uint8_t *c = page.Bytes + offset;
        const uint32_t length = LoadBE32(c), type = LoadBE32(c + 4);
        if (length > page.Size - offset - 12) break;
        if (type == CHUNK_IHDR)
            sameHeader = length == 13 && LoadBE32(c + 8) == r.Width && LoadBE32(c + 12) == r.Height &&
                         std::memcmp(c + 16, at.Header + kHeaderFields + 8, 5) == 0;
        if (type == CHUNK_PLTE) samePalette = SameChunk(at.Palette, at.PaletteLength, c, length + 12);
        if (type == CHUNK_tRNS) sameTransparency = SameChunk(at.Transparency, at.TransparencyLength, c, length + 12);
        if (type == CHUNK_IDAT) {
            uint8_t head[12];
            StoreBE32(head, length + 4);
            StoreBE32(head + 4, CHUNK_fdAT);
            StoreBE32(head + 8, sequence++);
            const uint32_t crc = DS_crc32(Crc(head + 4, 8), c + 8, length);
            uint8_t crcBytes[4];
            StoreBE32(crcBytes, crc);
            WriteMemory(head, 12, &tail);
            WriteMemory(c + 8, length, &tail);
            WriteMemory(crcBytes, 4, &tail);
        }
        offset += length + 12;
    }
    if (!sameHeader || !samePalette || !sameTransparency) return FMT_ERR_PARAMS;
    WriteMemory(kEndChunk, 12, &tail);
    *nextSequence = sequence;
    return tail.Failed ? FMT_ERR_FAILED : 0;
}

bool WriteAt(const HostFunctions &host, uint32_t offset, const uint8_t *bytes, uint32_t length)
{
    return HostSeek(host, int32_t(offset), SEEK_FROM_START) == offset && HostWrite(host, bytes, length) == length;
}

// acTL's frame count one more, its CRC with it.
bool CountOneMore(const HostFunctions &host, ApngAppendPoint &at)
{
    StoreBE32(at.Control + 8, at.FrameCount + 1);
    StoreBE32(at.Control + 16, Crc(at.Control + 4, 12));
    return WriteAt(host, at.ControlOffset, at.Control, 20);
}

// A copy of the whole chunk into kept (of room bytes); false when it does not fit.
bool KeepChunk(const ApngTable &t, const ApngPiece &piece, uint8_t *kept, uint32_t room, uint32_t *length)
{
    *length = piece.Length;
    if (piece.Length > room) return false;
    if (piece.Length) MemMove(kept, t.Bytes + piece.Offset, piece.Length);
    return true;
}

// The append point of a whole animated PNG, read from the first length bytes of the stream; null
// when they are no such PNG (or one cut off, which takes no frames), or memory ran out. *answer
// tells which.
ApngAppendPoint *ReadAppendPoint(const HostFunctions &host, uint32_t length, uint32_t *answer)
{
    uint8_t *bytes = ReadStreamBytes(host, 0, length);
    ApngTable *t = bytes ? ParseApngTable(bytes, length) : nullptr;
    *answer = FMT_ERR_DATA;
    if (!t || t->EndOffset == t->Size || t->Size < kHeaderBytes || t->ControlOffset > t->Size - 20) {
        FreeApngTable(t);
        return nullptr;
    }
    auto *at = static_cast<ApngAppendPoint *>(AllocateBlock(sizeof(ApngAppendPoint)));
    *answer = at ? 0 : FMT_ERR_FAILED;
    if (at) {
        MemMove(at->Header, t->Bytes, kHeaderBytes);
        MemMove(at->Control, t->Bytes + t->ControlOffset, 20);
        at->ControlOffset = t->ControlOffset;
        at->FrameCount = t->FrameCount;
        at->NextSequence = t->NextSequence;
        at->EndOffset = t->EndOffset;
        // A palette or tRNS chunk longer than a valid one: no frame can agree with it.
        if (!KeepChunk(*t, t->Palette, at->Palette, sizeof at->Palette, &at->PaletteLength) ||
            !KeepChunk(*t, t->Transparency, at->Transparency, sizeof at->Transparency, &at->TransparencyLength)) {
            FreeBlock(at);
            at = nullptr;
            *answer = FMT_ERR_PARAMS;
        }
    }
    FreeApngTable(t);
    return at;
}

bool StreamHolds(const HostFunctions &host, uint32_t offset, const uint8_t *expected, uint32_t length)
{
    uint8_t bytes[kHeaderBytes];
    return HostSeek(host, int32_t(offset), SEEK_FROM_START) == offset && HostRead(host, bytes, length) == length &&
           std::memcmp(bytes, expected, length) == 0;
}

// The point the handle kept after its last append, while the stream still ends where that frame
// ended, with the header, acTL and IEND it knows; else null.
ApngAppendPoint *KeptAppendPoint(PngInterface &png, uint32_t length)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    ApngAppendPoint *at = png.AppendPoint;
    if (!at || png.LastPageEnd != length || at->EndOffset + 12 != length) return nullptr;
    if (!StreamHolds(host, 0, at->Header, kHeaderBytes) || !StreamHolds(host, at->ControlOffset, at->Control, 20) ||
        !StreamHolds(host, at->EndOffset, kEndChunk, 12))
        return nullptr;
    return at;
}

// Keeps a copy of the page for the next append's difference, in the block of the page before when
// it has the size; without memory the next is whole.
void KeepPage(PngInterface &png, const uint8_t *bits, uint32_t stride, uint32_t height, uint32_t end)
{
    const uint64_t size = uint64_t(stride) * height;
    const bool fits = size != 0 && size <= UINT32_MAX;
    if (png.LastPage && (!fits || HeaderOf(png.LastPage)->RequestedSize != size)) {
        FreeBlock(png.LastPage);
        png.LastPage = nullptr;
    }
    if (!fits) return;
    if (!png.LastPage) png.LastPage = static_cast<uint8_t *>(AllocateBlock(uint32_t(size)));
    if (!png.LastPage) return;
    MemMove(png.LastPage, bits, uint32_t(size));
    png.LastPageStride = stride;
    png.LastPageEnd = end;
}

// The smallest rectangle holding the pixels that differ from the page this handle wrote last (one
// pixel when none does); the whole canvas when there is none to compare with, or pixels smaller
// than a byte.
Rect ChangedRect(const PngInterface &png, uint32_t length, uint32_t width, uint32_t height, uint32_t pixelBits,
                 const uint8_t *bits)
{
    const Rect whole{0, 0, width, height};
    const uint32_t stride = RowStride(width, pixelBits);
    if (!png.LastPage || png.LastPageEnd != length || png.LastPageStride != stride || pixelBits % 8 != 0)
        return whole;
    const uint32_t bytes = pixelBits / 8, rowBytes = width * bytes;
    uint32_t left = width, right = 0, top = height, bottom = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *now = bits + size_t(y) * stride, *before = png.LastPage + size_t(y) * stride;
        if (std::memcmp(now, before, rowBytes) == 0) continue;
        uint32_t first = 0, last = rowBytes - 1;
        while (now[first] == before[first]) ++first;
        while (now[last] == before[last]) --last;
        if (first / bytes < left) left = first / bytes;
        if (last / bytes > right) right = last / bytes;
        if (y < top) top = y;
        bottom = y;
    }
    if (left == width) return Rect{0, 0, 1, 1};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The rectangle's pixels as a page of their own; null without memory.
uint8_t *CropPage(const uint8_t *bits, uint32_t width, uint32_t pixelBits, const Rect &r)
{
    const uint32_t stride = RowStride(width, pixelBits), cropStride = RowStride(r.Width, pixelBits);
    const uint64_t size = uint64_t(cropStride) * r.Height;
    if (size > UINT32_MAX) return nullptr;
    auto *crop = static_cast<uint8_t *>(AllocateBlock(uint32_t(size)));
    if (!crop) return nullptr;
    MemZero(crop, uint32_t(size));
    const uint32_t bytes = pixelBits / 8;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(crop + size_t(y) * cropStride, bits + size_t(r.Top + y) * stride + size_t(r.Left) * bytes,
                r.Width * bytes);
    return crop;
}

}  // namespace

void KeepLastPage(PngInterface &png, const uint8_t *bits)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    KeepPage(png, bits, png.Writer.HostStride, png.Writer.Height, HostPosition(host));
    FreeBlock(png.AppendPoint);
    png.AppendPoint = nullptr;
}

bool AppendsFrames(const PngInterface &png)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    return HasOption(png.Stream.Head.Value, FMT_OPT_ANIMATION) && host.Seek && !png.AlphaStream;
}

uint32_t WriteAnimationStart(PngInterface &png, const PropertyList &list)
{
    uint8_t control[8];
    StoreBE32(control, 1);
    StoreBE32(control + 4, PlaysOf(list));
    uint8_t frame[26];
    FrameControl(frame, 0, Rect{0, 0, png.Writer.Width, png.Writer.Height}, list);
    if (WriteChunk(png.Stream, CHUNK_acTL, 8, control) != 20) return FMT_ERR_FAILED;
    return WriteChunk(png.Stream, CHUNK_fcTL, 26, frame) == 38 ? 0 : FMT_ERR_FAILED;
}

uint32_t AppendPngFrame(PngInterface &png, uint32_t length, PageProperties *properties, uint32_t width,
                        uint32_t height, const uint8_t *bits, const uint8_t *palette, uint32_t colourCount)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    uint32_t answer = 0;
    ApngAppendPoint *at = KeptAppendPoint(png, length);
    if (!at) {
        FreeBlock(png.AppendPoint);
        png.AppendPoint = ReadAppendPoint(host, length, &answer);
        at = png.AppendPoint;
        if (!at) return answer;
    }
    const uint32_t pixelBits = SavePixelBits(png, properties);
    if (width != LoadBE32(at->Header + kHeaderFields) || height != LoadBE32(at->Header + kHeaderFields + 4) ||
        pixelBits == 0 || !bits)
        answer = FMT_ERR_PARAMS;
    const Rect r = answer ? Rect{0, 0, width, height} : ChangedRect(png, length, width, height, pixelBits, bits);
    const bool whole = r.Width == width && r.Height == height;
    uint8_t *crop = whole || answer ? nullptr : CropPage(bits, width, pixelBits, r);
    if (!whole && !answer && !crop) answer = FMT_ERR_FAILED;
    MemorySink page, tail;
    if (!answer && !EncodeAlone(png, properties, r.Width, r.Height, whole ? bits : crop, palette, colourCount, page,
                                &answer) &&
        !IsError(answer))
        answer = FMT_ERR_FAILED;
    uint32_t nextSequence = 0;
    if (!answer) answer = BuildFrameTail(*at, page, r, properties->List, tail, &nextSequence);
    if (!answer && (!WriteAt(host, at->EndOffset, tail.Bytes, tail.Size) || !CountOneMore(host, *at)))
        answer = FMT_ERR_FAILED;
    FreeBlock(crop);
    FreeBlock(page.Bytes);
    FreeBlock(tail.Bytes);
    if (answer) {
        // A write that failed part way leaves the stream as the host has it: read again next time.
        FreeBlock(png.AppendPoint);
        png.AppendPoint = nullptr;
        return answer;
    }
    at->EndOffset += tail.Size - 12;
    at->FrameCount += 1;
    at->NextSequence = nextSequence;
    KeepPage(png, bits, RowStride(width, pixelBits), height, at->EndOffset + 12);
    return 0;
}

}  // namespace fmt
