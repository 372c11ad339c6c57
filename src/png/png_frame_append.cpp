// Writing an animated PNG page after page, for hosts that ask for animation. The first page is the
// default image and frame 0 (acTL and fcTL before its image data); each later page is encoded as a
// PNG of its own in memory, whose image data becomes fdAT chunks of a new frame written over the
// stream's IEND, after which acTL's frame count is rewritten in place. A page appended by the handle
// that wrote the page before it is written as the smallest rectangle holding the pixels that changed
// (kept as drawn, replacing what lies below); other pages whole. Pages have the canvas's size and
// the first page's layout and palette, which the frames share.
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

bool SameChunk(const ApngTable &t, const ApngPiece &piece, const uint8_t *chunk, uint32_t length)
{
    return piece.Length == length && (length == 0 || std::memcmp(t.Bytes + piece.Offset, chunk, length) == 0);
}

// Checks that the page's PNG has the stream's header and palette and turns its IDAT chunks into the
// new frame's chunks (fcTL, fdAT..., IEND) in *tail. FMT_ERR_PARAMS for a page of another layout.
uint32_t BuildFrameTail(const ApngTable &t, const MemorySink &page, const Rect &r, const PropertyList &list,
                        MemorySink &tail)
{
    uint32_t sequence = t.NextSequence;
    uint8_t chunk[12 + 26];
    StoreBE32(chunk, 26);
    StoreBE32(chunk + 4, CHUNK_fcTL);
    FrameControl(chunk + 8, sequence++, r, list);
    StoreBE32(chunk + 34, Crc(chunk + 4, 30));
    WriteMemory(chunk, sizeof chunk, &tail);
    bool sameHeader = false, samePalette = t.Palette.Length == 0, sameTransparency = t.Transparency.Length == 0;
    for (uint32_t at = 8; page.Size - at >= 12;) {
        const uint8_t *c = page.Bytes + at;
        const uint32_t length = LoadBE32(c), type = LoadBE32(c + 4);
        if (length > page.Size - at - 12) break;
        if (type == CHUNK_IHDR)
            sameHeader = length == 13 && LoadBE32(c + 8) == r.Width && LoadBE32(c + 12) == r.Height &&
                         std::memcmp(c + 16, t.Header + 8, 5) == 0;
        if (type == CHUNK_PLTE) samePalette = SameChunk(t, t.Palette, c, length + 12);
        if (type == CHUNK_tRNS) sameTransparency = SameChunk(t, t.Transparency, c, length + 12);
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
        at += length + 12;
    }
    if (!sameHeader || !samePalette || !sameTransparency) return FMT_ERR_PARAMS;
    const uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    WriteMemory(end, 12, &tail);
    return tail.Failed ? FMT_ERR_FAILED : 0;
}

bool WriteAt(const HostFunctions &host, uint32_t offset, const uint8_t *bytes, uint32_t length)
{
    return HostSeek(host, int32_t(offset), SEEK_FROM_START) == offset && HostWrite(host, bytes, length) == length;
}

// acTL's frame count one more, its CRC with it.
bool CountOneMore(const HostFunctions &host, const ApngTable &t)
{
    uint8_t chunk[20];
    MemMove(chunk, t.Bytes + t.ControlOffset, 20);
    StoreBE32(chunk + 8, t.FrameCount + 1);
    StoreBE32(chunk + 16, Crc(chunk + 4, 12));
    return WriteAt(host, t.ControlOffset, chunk, 20);
}

// Keeps a copy of the page for the next append's difference; without memory the next is whole.
void KeepPage(PngInterface &png, const uint8_t *bits, uint32_t stride, uint32_t height, uint32_t end)
{
    FreeBlock(png.LastPage);
    png.LastPage = nullptr;
    const uint64_t size = uint64_t(stride) * height;
    if (size == 0 || size > UINT32_MAX) return;
    png.LastPage = static_cast<uint8_t *>(AllocateBlock(uint32_t(size)));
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
    const uint32_t bytes = pixelBits / 8;
    uint32_t left = width, right = 0, top = height, bottom = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *now = bits + size_t(y) * stride, *before = png.LastPage + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            if (std::memcmp(now + size_t(x) * bytes, before + size_t(x) * bytes, bytes) == 0) continue;
            if (x < left) left = x;
            if (x > right) right = x;
            if (y < top) top = y;
            bottom = y;
        }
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
    uint8_t *bytes = ReadStreamBytes(host, 0, length);
    ApngTable *t = bytes ? ParseApngTable(bytes, length) : nullptr;
    // Only an animated PNG that is whole takes frames: a PNG without acTL, or one cut off, does not.
    if (!t || t->EndOffset == t->Size) {
        FreeApngTable(t);
        return FMT_ERR_DATA;
    }
    uint32_t answer = 0;
    const uint32_t pixelBits = SavePixelBits(png, properties);
    if (width != CanvasWidth(*t) || height != CanvasHeight(*t) || pixelBits == 0 || !bits) answer = FMT_ERR_PARAMS;
    const Rect r = answer ? Rect{0, 0, width, height} : ChangedRect(png, length, width, height, pixelBits, bits);
    const bool whole = r.Width == width && r.Height == height;
    uint8_t *crop = whole || answer ? nullptr : CropPage(bits, width, pixelBits, r);
    if (!whole && !answer && !crop) answer = FMT_ERR_FAILED;
    MemorySink page, tail;
    if (!answer && !EncodeAlone(png, properties, r.Width, r.Height, whole ? bits : crop, palette, colourCount, page,
                                &answer) &&
        !IsError(answer))
        answer = FMT_ERR_FAILED;
    if (!answer) answer = BuildFrameTail(*t, page, r, properties->List, tail);
    if (!answer && (!WriteAt(host, t->EndOffset, tail.Bytes, tail.Size) || !CountOneMore(host, *t)))
        answer = FMT_ERR_FAILED;
    if (!answer) KeepPage(png, bits, RowStride(width, pixelBits), height, t->EndOffset + tail.Size);
    FreeBlock(crop);
    FreeBlock(page.Bytes);
    FreeBlock(tail.Bytes);
    FreeApngTable(t);
    return answer;
}

}  // namespace fmt
