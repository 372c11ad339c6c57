// Decoding the frames of an animated PNG onto its canvas. Each frame is rebuilt as a PNG of its own
// in memory (the stream's header with the frame's size, its palette and transparency, the frame's
// data as IDAT) and decoded by a PNG handle reading that memory, with alpha kept; the frame is then
// composed onto an RGBA canvas with its blend operation and left with its dispose operation.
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

constexpr uint32_t kPngFourCC = FMT_FOURCC('P', 'N', 'G', ' ');

struct MemoryStream {
    const uint8_t *Bytes;
    uint32_t Size;
    uint32_t Position;
};

// Reads past the end are cut short and the count tells the caller. Position stays within Size, as
// the seek below refuses anything else, so the subtraction cannot wrap.
uint32_t FMT_CALL ReadMemory(uint8_t *buffer, uint32_t length, void *context)
{
    auto &m = *static_cast<MemoryStream *>(context);
    const uint32_t n = length < m.Size - m.Position ? length : m.Size - m.Position;
    MemMove(buffer, m.Bytes + m.Position, n);
    m.Position += n;
    return n;
}

uint32_t FMT_CALL SeekMemory(int32_t offset, uint32_t origin, void *context)
{
    auto &m = *static_cast<MemoryStream *>(context);
    // An origin other than start or current counts from the end. The sum is signed and 64 bits
    // wide, so a negative offset can be tested below; a target outside the block leaves the
    // position where it was.
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? m.Position : m.Size;
    const int64_t target = base + offset;
    if (target >= 0 && target <= m.Size) m.Position = uint32_t(target);
    return m.Position;
}

// A chunk of type with length data bytes at out, CRC computed; answers the bytes written.
uint32_t PutChunk(uint8_t *out, uint32_t type, const uint8_t *data, uint32_t length)
{
    StoreBE32(out, length);
    StoreBE32(out + 4, type);
    if (length) MemMove(out + 8, data, length);
    // The CRC covers the type and the data but not the length field, hence the start at out + 4
    // and the 4 extra bytes.
    StoreBE32(out + 8 + length, DS_crc32(DS_crc32(0, nullptr, 0), out + 4, length + 4));
    return length + 12;
}

// The frame as a PNG of its own; null when it would not fit in memory.
uint8_t *BuildFramePng(const ApngTable &t, const ApngFrame &frame, uint32_t &size)
{
    // The signature, an IHDR chunk of 13 + 12 bytes, the palette and transparency chunks, and an
    // empty IEND. A frame with one piece of 100 bytes and neither palette nor transparency takes
    // 45 + 112 = 157. This sum must match what is written below, since the writes are not checked
    // against it.
    uint64_t total = 8 + 25 + uint64_t(t.Palette.Length) + t.Transparency.Length + 12;
    for (uint32_t i = 0; i < frame.PieceCount; ++i) total += 12 + uint64_t(t.Pieces[frame.FirstPiece + i].Length);
    if (total > uint32_t(INT32_MAX)) return nullptr;
    auto *bytes = static_cast<uint8_t *>(AllocateBlock(uint32_t(total)));
    if (!bytes) return nullptr;
    uint8_t *out = bytes;
    MemMove(out, kPngSignature, 8);
    out += 8;
    // Width and height are the first eight bytes of the header. The other five, such as bit depth
    // and interlacing, hold for the frame as for the stream. The change is made in a copy because
    // the table serves all frames.
    uint8_t header[13];
    MemMove(header, t.Header, 13);
    StoreBE32(header, frame.Width);
    StoreBE32(header + 4, frame.Height);
    out += PutChunk(out, CHUNK_IHDR, header, 13);
    // These two spans are copied as they stand, already framed as chunks with their length and
    // CRC, unlike the image data, which gets new framing.
    MemMove(out, t.Bytes + t.Palette.Offset, t.Palette.Length);
    out += t.Palette.Length;
    MemMove(out, t.Bytes + t.Transparency.Offset, t.Transparency.Length);
    out += t.Transparency.Length;
    for (uint32_t i = 0; i < frame.PieceCount; ++i) {
        const ApngPiece &piece = t.Pieces[frame.FirstPiece + i];
        out += PutChunk(out, CHUNK_IDAT, t.Bytes + piece.Offset, piece.Length);
    }
    out += PutChunk(out, CHUNK_IEND, nullptr, 0);
    size = uint32_t(out - bytes);
    return bytes;
}

// One decoded frame as straight RGBA, red first, 4 * width bytes a row.
struct FramePixels {
    // Owned by whoever asked for the frame, which must free it even after a failed decode. Null
    // with a successful answer means the frame could not be read and there is nothing to paint.
    uint8_t *Rgba = nullptr;
    bool Damaged = false;
};

// A pixel of the decoded host bitmap as RGBA.
void PixelToRgba(const PageInfo &info, const uint8_t *row, uint32_t x, const uint8_t *palette, bool rgbOrder,
                 uint8_t *out)
{
    const uint8_t *entry = nullptr;
    switch (info.PixelKind) {
    case PIXEL_BILEVEL:
        // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 5.
        entry = palette + 4 * ((row[x / 8] >> (7 - x % 8)) & 1);
        break;
    case PIXEL_GRAY:
    case PIXEL_INDEXED:
        // Grey samples go through the palette as well, so the palette the decoder filled in has to
        // be passed for them too.
        entry = palette + 4 * row[x];
        break;
    case PIXEL_GRAY_ALPHA:
        out[0] = out[1] = out[2] = row[2 * x];
        out[3] = row[2 * x + 1];
        return;
    default: {
        const uint32_t bytes = info.PixelKind == PIXEL_RGBA ? 4 : 3;
        const uint8_t *p = row + bytes * x;
        out[0] = rgbOrder ? p[0] : p[2];
        out[1] = p[1];
        out[2] = rgbOrder ? p[2] : p[0];
        out[3] = bytes == 4 ? p[3] : 255;
        return;
    }
    }
    // Palette entries are four bytes with blue first, so red and blue change places here. Their
    // fourth byte is not used as alpha.
    out[0] = entry[2];
    out[1] = entry[1];
    out[2] = entry[0];
    out[3] = 255;
}

bool DecodeFramePixels(const ApngTable &t, const ApngFrame &frame, FramePixels &pixels)
{
    uint32_t size = 0;
    uint8_t *png = BuildFramePng(t, frame, size);
    if (!png) return false;
    // The handle reads through this local and the block it points to, so both must outlive it.
    MemoryStream memory{png, size, 0};
    HostFunctions functions{};
    functions.IoContext = &memory;
    functions.Read = ReadMemory;
    functions.Seek = SeekMemory;
    auto *handle = static_cast<PngInterface *>(CreatePngHandle(FMT_OPTIONS(FMT_OPT_ALPHA), &functions));
    bool ok = handle != nullptr;
    PageInfo info{};
    uint8_t *bitmap = nullptr;
    uint8_t palette[1024] = {};
    uint32_t colours = 0, flags = 0;
    uint64_t stride = 0;
    // A frame whose header the reader refuses is not drawn; only memory running out fails the decode.
    const bool readable = ok && !IsError(DescribePngPage(*handle, 0, &info)) && info.Width == frame.Width &&
                          info.Height == frame.Height;
    // Set before any early failure, so a frame that is refused counts as damaged although the call
    // succeeds.
    pixels.Damaged = !readable;
    if (ok && readable) {
        stride = FmtStride(info.Width, FmtPixelBits(info.PixelKind));
        const uint64_t bytes = stride * info.Height;
        // Both sizes are tested in 64 bits first, which lets the 32-bit products below be formed
        // without wrapping.
        ok = bytes <= UINT32_MAX && uint64_t(frame.Width) * frame.Height * 4 <= UINT32_MAX;
        if (ok) bitmap = static_cast<uint8_t *>(AllocateBlock(uint32_t(bytes)));
        if (ok) pixels.Rgba = static_cast<uint8_t *>(AllocateBlock(frame.Width * frame.Height * 4));
        ok = bitmap && pixels.Rgba;
    }
    const bool decode = ok && readable;
    // A frame whose data fails leaves its rows as they were: zero.
    if (decode) MemZero(bitmap, uint32_t(stride * info.Height));
    // A decoding error is turned into the damage flag instead of a failure, so the rows that did
    // arrive are still converted and painted.
    if (decode && IsError(DecodePngPage(*handle, 0, bitmap, palette, &colours, nullptr, &flags))) flags |= PAGE_DAMAGED;
    if (decode) {
        const bool rgbOrder = (flags & PAGE_RGB_ORDER) != 0;
        for (uint32_t y = 0; y < frame.Height; ++y)
            for (uint32_t x = 0; x < frame.Width; ++x)
                PixelToRgba(info, bitmap + y * stride, x, palette, rgbOrder,
                            pixels.Rgba + (size_t(y) * frame.Width + x) * 4);
        pixels.Damaged = (flags & PAGE_DAMAGED) != 0;
    }
    // The handle goes before the PNG bytes it reads from.
    if (handle) {
        DestroyPngHandle(*handle);
        FreeBlock(handle);
    }
    FreeBlock(bitmap);
    FreeBlock(png);
    return ok;
}

struct Canvas {
    uint8_t *Rgba;
    uint32_t Width;
    uint32_t Height;
};

// Coordinates are not checked, so a frame's rectangle has to lie inside the canvas. The composing
// loop touches the canvas through a frame only when that frame is marked Drawable.
uint8_t *CanvasAt(const Canvas &c, uint32_t x, uint32_t y) { return c.Rgba + (size_t(y) * c.Width + x) * 4; }

// Straight-alpha source over destination.
void BlendOver(const uint8_t *source, uint8_t *target)
{
    const uint32_t sa = source[3];
    if (sa == 255) {
        MemMove(target, source, 4);
        return;
    }
    // Besides saving work, this keeps outA above zero: a transparent source over a transparent
    // target would divide by zero below.
    if (sa == 0) return;
    // With source alpha 128 over an opaque target, da is 255 * 127 = 32385 and outA is 32640 +
    // 32385 = 65025. A source sample of 200 over 100 then gives 150 and the alpha stays 255. The
    // largest sums are near 16.6 million, well inside 32 bits.
    const uint32_t da = target[3] * (255 - sa);  // destination weight, scaled by 255
    const uint32_t outA = sa * 255 + da;        // also scaled by 255
    for (int k = 0; k < 3; ++k) target[k] = uint8_t((source[k] * sa * 255 + target[k] * da + outA / 2) / outA);
    target[3] = uint8_t((outA + 127) / 255);
}

void PaintFrame(const Canvas &c, const ApngFrame &frame, const uint8_t *rgba)
{
    for (uint32_t y = 0; y < frame.Height; ++y) {
        for (uint32_t x = 0; x < frame.Width; ++x) {
            const uint8_t *source = rgba + (size_t(y) * frame.Width + x) * 4;
            uint8_t *target = CanvasAt(c, frame.Left + x, frame.Top + y);
            // Without blending the source replaces the pixel with its alpha, so transparent source
            // pixels erase what the canvas held.
            if (frame.Blend == APNG_BLEND_OVER)
                BlendOver(source, target);
            else
                MemMove(target, source, 4);
        }
    }
}

// One routine for both directions, so the layout of saved is the same each way: the frame's rows
// packed at Width * 4 bytes, without the canvas's wider step.
void CopyRegion(const Canvas &c, const ApngFrame &frame, uint8_t *saved, bool save)
{
    for (uint32_t y = 0; y < frame.Height; ++y) {
        uint8_t *row = CanvasAt(c, frame.Left, frame.Top + y);
        uint8_t *copy = saved + size_t(y) * frame.Width * 4;
        if (save)
            MemMove(copy, row, frame.Width * 4);
        else
            MemMove(row, copy, frame.Width * 4);
    }
}

// All zero is transparent black, the state the canvas also starts in.
void ClearRegion(const Canvas &c, const ApngFrame &frame)
{
    for (uint32_t y = 0; y < frame.Height; ++y) MemZero(CanvasAt(c, frame.Left, frame.Top + y), frame.Width * 4);
}

// The canvas into the host's bitmap: RGBA, or composed over white as RGB.
void StoreCanvas(const Canvas &c, uint8_t *bitmap, bool alpha)
{
    const uint32_t stride = RowStride(c.Width, alpha ? 32 : 24);
    for (uint32_t y = 0; y < c.Height; ++y) {
        uint8_t *out = bitmap + size_t(y) * stride;
        const uint8_t *in = CanvasAt(c, 0, y);
        if (alpha) {
            MemMove(out, in, c.Width * 4);
            continue;
        }
        // Samples keep the canvas order, red first, which is why the composing loop reports
        // PAGE_RGB_ORDER for both layouts.
        for (uint32_t x = 0; x < c.Width; ++x)
            for (int k = 0; k < 3; ++k) out[3 * x + k] = ComposeSample(in[4 * x + k], in[4 * x + 3], 255);
    }
}

void SetFrameProperties(const PngInterface &png, const ApngTable &t, const ApngFrame &frame,
                        PageProperties *properties)
{
    if (!properties) return;
    PropertyList &list = properties->List;
    SetIntProperty(list, PROP_FMT, kPngFourCC);
    SetIntProperty(list, PROP_BPP, HasOption(png.Stream.Head.Value, FMT_OPT_ALPHA) ? 32 : 24);
    SetIntProperty(list, PROP_DLAY, frame.Delay);
    // 'LOOP' counts repeats after the first showing, as a GIF's loop count does; an animation shown
    // once has none, as a GIF without the loop extension.
    if (t.Plays != 1) SetIntProperty(list, PROP_LOOP, t.Plays == 0 ? 0 : t.Plays - 1);
}

// The arrays are indexed from the first delivered frame, not from frame 0: with First 5, entry 0
// belongs to frame 5. Each array may be null, and so may single entries of the pointer arrays.
struct Outputs {
    uint32_t First;  // the first frame the host receives
    uint32_t Count;
    uint8_t **Bitmaps;
    uint32_t **ColourCounts;
    PageProperties **Properties;
    uint32_t *Flags;
};

// Composes frames 0 to First + Count - 1, handing the last Count of them to the host.
bool ComposeFrames(PngInterface &png, const ApngTable &t, const Outputs &out)
{
    const bool alpha = HasOption(png.Stream.Head.Value, FMT_OPT_ALPHA);
    Canvas c{nullptr, CanvasWidth(t), CanvasHeight(t)};
    c.Rgba = static_cast<uint8_t *>(AllocateBlock(c.Width * c.Height * 4));
    if (!c.Rgba) return false;
    MemZero(c.Rgba, c.Width * c.Height * 4);
    const HostFunctions &host = png.Stream.Head.Functions;
    bool ok = true;
    const uint32_t end = out.First + out.Count;
    // A frame builds on what the earlier ones left, so composing starts at 0 even when a later one
    // is wanted. Fetching ten pages singly composes 1 + 2 + ... + 10 = 55 frames; fetching them
    // together composes ten.
    for (uint32_t i = 0; i < end && ok; ++i) {
        const ApngFrame &frame = t.Frames[i];
        FramePixels pixels;
        uint8_t *saved = nullptr;
        // A frame that is not drawable leaves the canvas alone but is still delivered, showing the
        // canvas as it stands.
        if (frame.Drawable) {
            ok = DecodeFramePixels(t, frame, pixels);
            // The first frame's PREVIOUS leaves the canvas as BACKGROUND does: transparent.
            if (ok && frame.Dispose == APNG_DISPOSE_PREVIOUS && i > 0) {
                // Taken before painting, as it must hold the area without this frame.
                saved = static_cast<uint8_t *>(AllocateBlock(frame.Width * frame.Height * 4));
                ok = saved != nullptr;
                if (ok) CopyRegion(c, frame, saved, true);
            }
            if (ok && pixels.Rgba) PaintFrame(c, frame, pixels.Rgba);
        }
        // Delivery sits between painting and disposal: the host must see the frame before its area
        // is cleared or put back.
        if (ok && i >= out.First) {
            const uint32_t k = i - out.First;
            if (out.Bitmaps && out.Bitmaps[k]) StoreCanvas(c, out.Bitmaps[k], alpha);
            if (out.ColourCounts && out.ColourCounts[k]) *out.ColourCounts[k] = 0;
            if (out.Properties) SetFrameProperties(png, t, frame, out.Properties[k]);
            // Bits are added to what the entry holds, so the caller has to set the entries
            // beforehand.
            if (out.Flags) out.Flags[k] |= PAGE_RGB_ORDER | (frame.Damaged || pixels.Damaged ? PAGE_DAMAGED : 0);
            HostProgress(host, PROGRESS_STEP, k);
        }
        if (ok && frame.Drawable && frame.Dispose == APNG_DISPOSE_BACKGROUND) ClearRegion(c, frame);
        if (ok && frame.Drawable && frame.Dispose == APNG_DISPOSE_PREVIOUS) {
            // No saved copy here means the first frame, since a failed allocation has already
            // cleared ok.
            if (saved)
                CopyRegion(c, frame, saved, false);
            else
                ClearRegion(c, frame);
        }
        // Reached on failure too, so neither block outlives its turn of the loop.
        FreeBlock(saved);
        FreeBlock(pixels.Rgba);
    }
    FreeBlock(c.Rgba);
    return ok;
}

uint32_t DecodeFrames(PngInterface &png, const ApngTable &t, const Outputs &out)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    // This bound lets the canvas size be computed in 32 bits later. A canvas of 32768 by 32768
    // needs 2^32 bytes, one more than allowed, and is refused.
    if (uint64_t(CanvasWidth(t)) * CanvasHeight(t) * 4 > UINT32_MAX) return FMT_ERR_FAILED;
    // A host that declines at the start ends the call before any frame is decoded, and no end
    // message follows.
    if (!HostProgress(host, PROGRESS_BEGIN, out.Count)) return FMT_ERR_FAILED;
    const bool ok = ComposeFrames(png, t, out);
    HostProgress(host, PROGRESS_END, 0);
    return ok ? 0 : FMT_ERR_FAILED;
}

}  // namespace

uint32_t DescribeApngFrame(PngInterface &png, const ApngTable &t, uint32_t pageIndex, PageInfo *info)
{
    if (pageIndex >= t.FrameCount) return FMT_ERR_PAGE;
    if (!info) return 0;
    // Pages all have the canvas's size, whatever rectangle their own frame covers, because the
    // host receives the composed picture.
    info->Width = CanvasWidth(t);
    info->Height = CanvasHeight(t);
    info->PixelKind = HasOption(png.Stream.Head.Value, FMT_OPT_ALPHA) ? PIXEL_RGBA : PIXEL_RGB;
    return 0;
}

uint32_t DecodeApngFrame(PngInterface &png, const ApngTable &t, uint32_t pageIndex, uint8_t *pixels,
                         uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags)
{
    if (pageIndex >= t.FrameCount) return FMT_ERR_PAGE;
    // A single page is passed as arrays of one entry, so it runs through the same code as the
    // whole set; pageFlags already serves as such an array.
    uint8_t *bitmaps[1] = {pixels};
    uint32_t *counts[1] = {colourCount};
    PageProperties *lists[1] = {properties};
    return DecodeFrames(png, t, Outputs{pageIndex, 1, bitmaps, counts, lists, pageFlags});
}

uint32_t DecodeAllPngPages(PngInterface &png, uint32_t count, uint8_t **bitmaps, uint8_t **, uint32_t **colourCounts,
                           PageProperties **propertyLists, uint32_t *pageFlags)
{
    ApngTable *t = AnimationOf(png);
    if (!t) return FMT_ERR_UNSUPPORTED;
    // Asking for more pages than there are is not an error: the surplus entries are left
    // untouched.
    if (count > t->FrameCount) count = t->FrameCount;
    if (count == 0) return 0;
    return DecodeFrames(png, *t, Outputs{0, count, bitmaps, colourCounts, propertyLists, pageFlags});
}

}  // namespace fmt
