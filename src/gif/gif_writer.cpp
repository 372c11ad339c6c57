// The GIF page writer and save check. A frame is its comment, a graphic control extension (delay,
// disposal, transparency), an image descriptor for its rectangle, a local colour table unless the
// global one shows the same colours, and the LZW data. Pixel values beyond the palette widen the
// written table (its extra entries black), so no code stands for a colour the file lacks.
// Appending a page plans it against the canvas the handle's previous append left; onto a stream
// the handle did not write last, the page is painted whole.
#include "gif/gif_writer.h"

#include <cstring>

#include "api/errors.h"
#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "gif/gif_append.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kMaxSide = 0xFFFF;        // a GIF stores sizes in 16 bits
constexpr uint32_t kFirstEncoderStep = 3;    // steps 1 and 2 belong to EncodeGifPage
constexpr uint8_t kTrailer = 0x3B;
constexpr uint32_t kMaxColours = 256;
constexpr uint32_t kDefaultDelay = 50;
constexpr uint32_t kCommentKey = PROP_TEXT(9);

void PutLe16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The table size code e: the smallest of 1 to 8 with 2^e entries for `needed` colours.
uint32_t TableBits(uint32_t needed)
{
    uint32_t e = 1;
    while (e < 8 && (1u << e) < needed) ++e;
    return e;
}

// 3 x 2^e bytes of red, green, blue; entries beyond the table's are black.
uint32_t PutTable(uint8_t *out, GifTable table, uint32_t e)
{
    uint32_t count = table.Count < kMaxColours ? table.Count : kMaxColours, bytes = 3u << e;
    MemZero(out, bytes);
    for (uint32_t i = 0; i < count && i < (1u << e); ++i) {
        out[i * 3 + 0] = table.Entries[i * 4 + 2];
        out[i * 3 + 1] = table.Entries[i * 4 + 1];
        out[i * 3 + 2] = table.Entries[i * 4 + 0];
    }
    return bytes;
}

bool SameColours(GifTable a, GifTable b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (std::memcmp(a.Entries + i * 4, b.Entries + i * 4, 3) != 0) return false;
    return true;
}

// The page's transparent index: 'TIDX', read only for hosts that asked for alpha; else -1.
int32_t TransparentIndexOf(const GifInterface &gif, const PageProperties *properties)
{
    if (!HasOption(gif.Head.Value, FMT_OPT_ALPHA) || !properties || FindProperty(properties->List, PROP_TIDX) < 0)
        return -1;
    return int32_t(PropertyValue(properties->List, PROP_TIDX, 0) & 0xFF);
}

bool IsGifSignature(const uint8_t signature[6])
{
    return std::memcmp(signature, "GIF87a", 6) == 0 || std::memcmp(signature, "GIF89a", 6) == 0;
}

}  // namespace

GifPageWriter::GifPageWriter(GifInterface &gif, bool progress)
    : gif_(gif), encoder_(gif.Head.Functions, progress && gif.EncodeStepCount != 0, kFirstEncoderStep)
{
}

void GifPageWriter::Write(const void *bytes, uint32_t length)
{
    if (failed_ || !length) return;
    if (HostWrite(gif_.Head.Functions, bytes, length) != length) failed_ = true;
}

void GifPageWriter::WriteHeader(uint32_t width, uint32_t height, uint8_t background, GifTable global)
{
    uint8_t header[13 + 3 * kMaxColours] = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(header + 6, width < kMaxSide ? width : kMaxSide);
    PutLe16(header + 8, height < kMaxSide ? height : kMaxSide);
    header[10] = 0x38;  // colour resolution field 3, sorted, no global table
    header[11] = background;
    uint32_t tableBytes = 0;
    global_ = GifTable{nullptr, 0};
    if (global.Count) {
        uint32_t e = TableBits(global.Count);
        header[10] = uint8_t(0x80 | 0x38 | (e - 1));
        tableBytes = PutTable(header + 13, global, e);
        global_ = GifTable{global.Entries, global.Count < kMaxColours ? global.Count : kMaxColours};
    }
    MemMove(gif_.Screen, header + 6, sizeof gif_.Screen);
    Write(header, 13 + tableBytes);
}

void GifPageWriter::WriteLoop(uint32_t count)
{
    uint8_t loop[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    PutLe16(loop + 16, count < kMaxSide ? count : kMaxSide);
    Write(loop, sizeof loop);
}

void GifPageWriter::WriteComment(const char *text)
{
    size_t length = text ? std::strlen(text) : 0;
    if (!length) return;
    const uint8_t head[2] = {0x21, 0xFE};
    Write(head, 2);
    for (size_t at = 0; at < length;) {
        uint8_t block = uint8_t(length - at < 255 ? length - at : 255);
        Write(&block, 1);
        Write(text + at, block);
        at += block;
    }
    const uint8_t end = 0;
    Write(&end, 1);
}

// The global table serves a frame whose palette holds its colours and which needs no more entries.
bool GifPageWriter::ShowsGlobal(const GifFrame &frame, GifTable palette) const
{
    if (!global_.Count || palette.Count != global_.Count) return false;
    if (frame.Colours > (1u << TableBits(global_.Count))) return false;
    return SameColours(palette, global_, global_.Count);
}

void GifPageWriter::WriteFrame(const GifFrame &frame, GifTable palette, const GifPageExtras &extras)
{
    if (failed_) return;
    WriteComment(extras.Comment);
    // A page that had no graphic control keeps none where it needs none: readers differ on the
    // delay of such a page, some taking the one before.
    bool control = extras.Control || extras.Delay || frame.Transparent || frame.Disposal != 1;
    bool global = ShowsGlobal(frame, palette);
    uint32_t e = global ? TableBits(global_.Count) : TableBits(frame.Colours), minCodeSize = e < 2 ? 2 : e;
    uint8_t head[8 + 10 + 3 * kMaxColours + 1] = {0x21, 0xF9, 0x04};
    head[3] = uint8_t(frame.Disposal << 2 | (frame.Transparent ? 1 : 0));
    PutLe16(head + 4, extras.Delay < kMaxSide ? extras.Delay : kMaxSide);
    head[6] = frame.Transparent ? frame.TransparentIndex : 0;
    head[8] = 0x2C;
    PutLe16(head + 9, frame.Left);
    PutLe16(head + 11, frame.Top);
    PutLe16(head + 13, frame.Width);
    PutLe16(head + 15, frame.Height);
    uint32_t tableBytes = 0;
    if (!global) {
        head[17] = uint8_t(0x80 | (e - 1));
        tableBytes = PutTable(head + 18, palette, e);
    }
    head[18 + tableBytes] = uint8_t(minCodeSize);
    Write(control ? head : head + 8, (control ? 18 : 10) + tableBytes + 1);
    if (failed_) return;
    encoder_.SetSource(LzwPageEncoder::Source{frame.Pixels, frame.Width, frame.Height, frame.Stride - frame.Width});
    encoder_.Encode(minCodeSize);  // the memory was reserved before the first byte
    if (encoder_.WriteFailed()) failed_ = true;
}

void GifPageWriter::WriteTrailer() { Write(&kTrailer, 1); }

GifPageExtras HostPageExtras(const PageProperties *properties)
{
    GifPageExtras extras{kDefaultDelay, nullptr, true};
    if (!properties || !properties->List.Items || properties->List.Count <= 0) return extras;
    const PropertyList &list = properties->List;
    extras.Delay = PropertyValue(list, PROP_DLAY, kDefaultDelay);
    int32_t comment = FindProperty(list, kCommentKey);
    if (comment >= 0 && list.Items[comment].Type == PROP_STRING) extras.Comment = PropertyText(list.Items[comment]);
    return extras;
}

uint32_t VerifyGifSave(GifInterface &, const PageProperties *properties, uint32_t *pixelKind,
                       uint32_t *colourCount, uint32_t *pageFlags)
{
    if (!properties || properties->List.Count <= 0 || !properties->List.Items) return FMT_ERR_PARAMS;
    const PropertyList &list = properties->List;
    if (FindProperty(list, PROP_BPP) < 0) return FMT_ERR_PARAMS;
    if (PropertyValue(list, PROP_BPP, 0) != 8 || PropertyValue(list, PROP_GRAY, 0) != 0) return FMT_ERR_PARAMS;
    if (pixelKind) *pixelKind = PIXEL_INDEXED;
    if (colourCount) *colourCount = kMaxColours;
    if (pageFlags) *pageFlags = 0;
    return 0;
}

namespace {

// Where an append writes and what it keeps: found before anything is written.
struct AppendPlace {
    uint32_t Offset = 0;       // the old trailer, or 0 for a new stream
    uint8_t *Tail = nullptr;   // bytes after the old trailer, written again after the new one
    uint32_t TailLength = 0;

    ~AppendPlace() { FreeBlock(Tail); }
};

// The stream's trailer and what follows it: FMT_ERR_DATA when the stream holds no GIF that ends in
// a trailer, for a page written anywhere else would be lost to every reader.
uint32_t FindAppendPlace(GifInterface &gif, uint32_t length, AppendPlace &place)
{
    const HostFunctions &functions = gif.Head.Functions;
    uint8_t signature[6] = {};
    HostSeek(functions, 0, SEEK_FROM_START);
    if (length < 13 || HostRead(functions, signature, 6) != 6 || !IsGifSignature(signature)) return FMT_ERR_DATA;
    uint32_t pages = ScanGifPages(gif);
    if (IsError(pages) || !gif.TrailerOffset) return FMT_ERR_DATA;
    place.Offset = gif.TrailerOffset;
    place.TailLength = length - place.Offset - 1;
    if (!place.TailLength) return 0;
    place.Tail = static_cast<uint8_t *>(AllocateBlock(place.TailLength));
    if (!place.Tail) return FMT_ERR_FAILED;
    HostSeek(functions, int32_t(place.Offset + 1), SEEK_FROM_START);
    if (HostRead(functions, place.Tail, place.TailLength) != place.TailLength) return FMT_ERR_DATA;
    return 0;
}

// The canvas the page is planned against: the one the handle's last append left when the stream
// still ends where that append ended it, else one whose every pixel is unknown. previous gets the
// page kept of that append when the canvas is its.
GifCanvasModel *AppendCanvas(GifInterface &gif, uint32_t length, bool fresh, GifAppendedPage *&previous)
{
    uint32_t width = ScreenWidth(gif) ? ScreenWidth(gif) : 1, height = ScreenHeight(gif) ? ScreenHeight(gif) : 1;
    GifCanvasModel *model = gif.Appended;
    previous = gif.AppendedPage;
    gif.Appended = nullptr;
    gif.AppendedPage = nullptr;
    if (model && !fresh && gif.AppendedEnd == length && model->Width == width && model->Height == height)
        return model;
    DestroyCanvasModel(model);
    DestroyAppendedPage(previous);
    previous = nullptr;
    if (!PlansFrames(width, height)) return nullptr;
    return CreateCanvasModel(width, height, fresh ? kShowsBackground : kShowsUnknown);
}

// Where the background is to show on a page with a transparent index: a set bit at each pixel of it.
uint8_t *TransparentMask(const GifPicture &picture, uint8_t index)
{
    uint32_t stride = GifMaskStride(picture.Width);
    uint64_t bytes = uint64_t(stride) * picture.Height;
    if (bytes > UINT32_MAX) return nullptr;
    auto *mask = static_cast<uint8_t *>(AllocateBlock(uint32_t(bytes)));
    if (!mask) return nullptr;
    for (uint32_t y = 0; y < picture.Height; ++y) {
        const uint8_t *row = picture.Pixels + size_t(y) * picture.Stride;
        for (uint32_t x = 0; x < picture.Width; ++x)
            if (row[x] == index) mask[size_t(y) * stride + (x >> 3)] |= uint8_t(1u << (x & 7));
    }
    return mask;
}

// The page before one painted whole as painted, planned again on the canvas it was drawn on, now
// knowing that the painted page's transparent pixels are to show the background. Worth writing
// only when its disposal then clears something and the painted page covers all that it clears.
bool ReplanBefore(GifCanvasModel &model, const GifAppendedPage &previous, const GifPicture &page,
                  const GifFrame &painted, GifFrame &again)
{
    MemMove(model.Colours, previous.CanvasBefore, uint32_t(uint64_t(model.Width) * model.Height * 4));
    again = PlanFrame(model, PictureOf(previous), &page);
    NameTransparentIndex(again);
    return again.Disposal == 2 && again.Left + again.Width <= painted.Width && again.Top + again.Height <= painted.Height;
}

// The page's frame for an append: planned on model when there is one, else painted whole; a page
// with a transparent index is painted whole and gives the background back.
GifFrame AppendedFrame(GifInterface &gif, GifCanvasModel *model, const GifPicture &picture, int32_t transparentIndex)
{
    if (transparentIndex < 0 && model) return PlanFrame(*model, picture, nullptr);
    GifFrame frame = PaintedFrame(picture, ScreenWidth(gif), ScreenHeight(gif));
    if (transparentIndex < 0) return frame;
    frame.Disposal = 2;
    if (!frame.Transparent) {
        frame.Transparent = true;
        frame.TransparentIndex = uint8_t(transparentIndex);
        if (frame.Colours <= uint32_t(transparentIndex)) frame.Colours = uint32_t(transparentIndex) + 1;
    }
    return frame;
}

}  // namespace

uint32_t EncodeGifPage(GifInterface &gif, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *pixels, const uint8_t *palette, uint32_t colourCount)
{
    const int32_t transparentIndex = TransparentIndexOf(gif, properties);
    const bool keepsPages = HasOption(gif.Head.Value, FMT_OPT_ALPHA);
    if ((width && height && !pixels) || (colourCount && !palette)) return FMT_ERR_PARAMS;
    const HostFunctions &functions = gif.Head.Functions;
    uint64_t steps = (uint64_t(width) * height) >> 14;
    gif.EncodeStepCount = steps < UINT32_MAX - 4 ? uint32_t(steps) : UINT32_MAX - 4;
    GifPageWriter writer(gif, true), rewriter(gif, false);
    if (!writer.Reserve()) return FMT_ERR_FAILED;
    uint32_t length = HostSeek(functions, 0, SEEK_FROM_END);
    AppendPlace place;
    if (length != 0) {
        uint32_t found = FindAppendPlace(gif, length, place);
        if (IsError(found)) return found;
    } else {
        // Page information then describes the screen of the new stream, without a scan.
        PutLe16(gif.Screen, width < kMaxSide ? width : kMaxSide);
        PutLe16(gif.Screen + 2, height < kMaxSide ? height : kMaxSide);
        gif.Scanned = 1;
        gif.ScreenRead = 1;
    }
    // Without a model (a screen too large for one, or no memory for it) the page is painted whole.
    GifAppendedPage *previous = nullptr;
    GifCanvasModel *model = AppendCanvas(gif, length, length == 0, previous);
    GifTable table{palette, colourCount < kMaxColours ? colourCount : kMaxColours};
    GifPicture picture{pixels, RowStride(width, 8), width, height, palette, table.Count, nullptr};
    GifPageExtras extras = HostPageExtras(properties);
    GifAppendedPage *kept = nullptr;
    GifFrame again{};
    bool rewrites = false;
    uint8_t *mask = nullptr;
    auto release = [&] {
        DestroyCanvasModel(model);
        DestroyAppendedPage(previous);
        DestroyAppendedPage(kept);
        FreeBlock(mask);
    };
    if (keepsPages && model && transparentIndex < 0) {
        kept = KeepAppendedPage(*model, picture, extras);
        if (!kept) {
            release();
            return FMT_ERR_FAILED;
        }
    }
    GifFrame frame = AppendedFrame(gif, transparentIndex < 0 ? model : nullptr, picture, transparentIndex);
    if (previous && model && transparentIndex >= 0 && width && height) {
        mask = TransparentMask(picture, uint8_t(transparentIndex));
        if (!mask || !rewriter.Reserve()) {
            release();
            return FMT_ERR_FAILED;
        }
        GifPicture shown = picture;
        shown.Background = mask;
        rewrites = ReplanBefore(*model, *previous, shown, frame, again);
    }
    if (!HostProgress(functions, PROGRESS_BEGIN, gif.EncodeStepCount + 3)) {
        release();
        return FMT_ERR_FAILED;
    }
    HostProgress(functions, PROGRESS_STEP, 1);
    if (length != 0) {
        HostSeek(functions, int32_t(place.Offset), SEEK_FROM_START);
        GifTable global{gif.GlobalTable, gif.GlobalTable ? gif.GlobalCount : 0u};
        writer.UseGlobalTable(global);
        rewriter.UseGlobalTable(global);
    } else {
        HostSeek(functions, 0, SEEK_FROM_START);
        writer.WriteHeader(width, height, 0, GifTable{nullptr, 0});
        if (properties && FindProperty(properties->List, PROP_LOOP) >= 0)
            writer.WriteLoop(PropertyValue(properties->List, PROP_LOOP, 0));
    }
    HostProgress(functions, PROGRESS_STEP, 2);
    // The page before goes again where it began, now clearing what this page's transparency shows.
    if (rewrites) {
        HostSeek(functions, int32_t(previous->Start), SEEK_FROM_START);
        rewriter.WriteFrame(again, GifTable{previous->Palette, previous->ColourCount}, ExtrasOf(*previous));
    }
    if (kept) kept->Start = HostPosition(functions);
    // After a short write the page would land at the wrong place: nothing more is written.
    if (!IsError(rewriter.Answer())) {
        writer.WriteFrame(frame, table, extras);
        writer.WriteTrailer();
        writer.WriteBytes(place.Tail, place.TailLength);
    }
    uint32_t answer = IsError(rewriter.Answer()) ? rewriter.Answer() : writer.Answer();
    // A page painted whole leaves the canvas to the next append unknown.
    if (transparentIndex >= 0) {
        DestroyCanvasModel(model);
        model = nullptr;
    }
    gif.Appended = model;
    gif.AppendedPage = kept;
    gif.AppendedEnd = HostPosition(functions);
    model = nullptr;
    kept = nullptr;
    release();
    HostProgress(functions, PROGRESS_END, gif.EncodeStepCount + 4);
    return answer;
}

}  // namespace fmt
