// Page editing: the stream is scanned, every page decoded as a whole composed logical screen with
// where the background shows, and the stream written again from offset 0 with the pages in their
// new order, each as its difference from the page before (gif_frames), keeping its delay and
// comment and the stream's loop count. Nothing is written until the indexes and the screen size
// are known good, all memory is in hand and every page has been decoded.
#include "api/errors.h"
#include "api/host_io.h"
#include "api/properties.h"
#include "gif/gif_append.h"
#include "gif/gif_writer.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

constexpr uint32_t kPaletteBytes = 256 * 4;
// Editing holds every page as a whole screen at once: beyond this many bytes of them (about the
// pixel count image libraries refuse as a decompression bomb) the edit is refused before anything
// is allocated, read or written.
constexpr uint64_t kEditBudget = 128ull << 20;
constexpr uint32_t kMaxSide = 0xFFFF;

// One bitmap, palette, colour count, background mask and comment a page, by the page's index.
struct WorkingPages {
    uint32_t Count = 0;
    uint8_t **Bitmaps = nullptr;
    uint8_t **Palettes = nullptr;
    uint32_t **ColourCounts = nullptr;
    uint32_t *Counts = nullptr;  // what ColourCounts point at
    uint8_t **Masks = nullptr;
    char **Comments = nullptr;

    ~WorkingPages()
    {
        for (uint32_t i = 0; i < Count; ++i) {
            if (Bitmaps) FreeBlock(Bitmaps[i]);
            if (Palettes) FreeBlock(Palettes[i]);
            if (Masks) FreeBlock(Masks[i]);
            if (Comments) FreeBlock(Comments[i]);
        }
        FreeBlock(Bitmaps);
        FreeBlock(Palettes);
        FreeBlock(ColourCounts);
        FreeBlock(Counts);
        FreeBlock(Masks);
        FreeBlock(Comments);
    }

    bool Allocate(uint32_t count, uint64_t bitmapBytes, uint64_t maskBytes)
    {
        // Arrays of at least one entry, so that a stream without pages still has them to point into.
        uint64_t entries = count ? count : 1, pointers = entries * sizeof(void *);
        if (pointers > UINT32_MAX || (count && (bitmapBytes > UINT32_MAX || bitmapBytes == 0))) return false;
        if ((bitmapBytes + maskBytes) * count > kEditBudget) return false;
        Bitmaps = static_cast<uint8_t **>(AllocateBlock(uint32_t(pointers)));
        Palettes = static_cast<uint8_t **>(AllocateBlock(uint32_t(pointers)));
        ColourCounts = static_cast<uint32_t **>(AllocateBlock(uint32_t(pointers)));
        Counts = static_cast<uint32_t *>(AllocateBlock(uint32_t(entries * 4)));
        Masks = static_cast<uint8_t **>(AllocateBlock(uint32_t(pointers)));
        Comments = static_cast<char **>(AllocateBlock(uint32_t(pointers)));
        if (!Bitmaps || !Palettes || !ColourCounts || !Counts || !Masks || !Comments) return false;
        Count = count;
        for (uint32_t i = 0; i < count; ++i) {
            Bitmaps[i] = static_cast<uint8_t *>(AllocateBlock(uint32_t(bitmapBytes)));
            Palettes[i] = static_cast<uint8_t *>(AllocateBlock(kPaletteBytes));
            Masks[i] = maskBytes ? static_cast<uint8_t *>(AllocateBlock(uint32_t(maskBytes))) : nullptr;
            ColourCounts[i] = &Counts[i];
            if (!Bitmaps[i] || !Palettes[i] || (maskBytes && !Masks[i])) return false;
        }
        return true;
    }
};

// A page of the new stream: what it shows and what is written before it.
struct NewPage {
    GifPicture Picture;
    GifPageExtras Extras;
};

struct NewPages {
    NewPage *Items = nullptr;
    uint32_t Count = 0;

    ~NewPages() { FreeBlock(Items); }
    bool Allocate(uint32_t room)
    {
        Items = static_cast<NewPage *>(AllocateBlock(uint32_t(room * sizeof(NewPage))));
        return Items != nullptr;
    }
    void Add(const NewPage &page) { Items[Count++] = page; }
};

struct ModelHolder {
    GifCanvasModel *Model = nullptr;
    ~ModelHolder() { DestroyCanvasModel(Model); }
};

// A request that sets the properties of the page at its position instead of inserting one.
bool SetsProperties(const EditRequest &request)
{
    return request.Op == EditRequest::Insert && request.Properties &&
           PropertyValue(request.Properties->List, PROP_PSET, 0) != 0;
}

bool IndexesFit(const EditRequest &request, uint32_t pages)
{
    if (SetsProperties(request)) return request.Position < pages;
    switch (request.Op) {
    case EditRequest::Insert:
        return request.Position <= pages;
    case EditRequest::Delete:
        return request.Page < pages;
    case EditRequest::Move:
        return request.Page < pages && request.Position <= pages;
    default:
        return false;
    }
}

// A screen without width or height shows nothing of its pages; it is given the size that holds them.
void FitScreenToPages(GifInterface &gif, const EditRequest &request)
{
    if (ScreenWidth(gif) && ScreenHeight(gif)) return;
    uint32_t width = 0, height = 0;
    for (int32_t i = 0; i < gif.Pages.Count; ++i) {
        const GifPageRecord &page = gif.Pages.Items[i];
        uint32_t right = PageLeft(page) + PageWidth(page), bottom = PageTop(page) + PageHeight(page);
        if (right > width) width = right;
        if (bottom > height) height = bottom;
    }
    if (request.Op == EditRequest::Insert && !SetsProperties(request)) {
        if (request.Width > width) width = request.Width;
        if (request.Height > height) height = request.Height;
    }
    gif.Screen[0] = uint8_t(width < kMaxSide ? width : kMaxSide);
    gif.Screen[1] = uint8_t((width < kMaxSide ? width : kMaxSide) >> 8);
    gif.Screen[2] = uint8_t(height < kMaxSide ? height : kMaxSide);
    gif.Screen[3] = uint8_t((height < kMaxSide ? height : kMaxSide) >> 8);
}

bool AnyBit(const uint8_t *mask, uint64_t bytes)
{
    if (!mask) return false;
    for (uint64_t i = 0; i < bytes; ++i)
        if (mask[i]) return true;
    return false;
}

// Old page i as it was: its composed picture, its delay and its comment.
NewPage OldPage(const GifInterface &gif, const WorkingPages &work, uint32_t i, uint64_t maskBytes)
{
    uint32_t width = ScreenWidth(gif), height = ScreenHeight(gif);
    const uint8_t *mask = AnyBit(work.Masks[i], maskBytes) ? work.Masks[i] : nullptr;
    GifPicture picture{work.Bitmaps[i], RowStride(width, 8), width, height, work.Palettes[i], work.Counts[i], mask};
    const GifPageRecord &record = gif.Pages.Items[i];
    return NewPage{picture, GifPageExtras{record.Delay, work.Comments[i], record.HasControl != 0}};
}

NewPage InsertedPage(const EditRequest &request)
{
    GifPicture picture{request.Bits, RowStride(request.Width, 8), request.Width, request.Height, request.Palette,
                       request.ColourCount < 256 ? request.ColourCount : 256, nullptr};
    return NewPage{picture, HostPageExtras(request.Properties)};
}

// The pages of the new stream in their order.
void OrderPages(const GifInterface &gif, const WorkingPages &work, const EditRequest &request, uint64_t maskBytes,
                NewPages &order)
{
    uint32_t pages = work.Count;
    if (request.Op == EditRequest::Move) {
        // To names the gap before the page that now has that index: behind the moved page it is one less.
        uint32_t to = request.Page < request.Position ? request.Position - 1 : request.Position;
        for (uint32_t i = 0, old = 0; i < pages; ++i) {
            if (old == request.Page) ++old;
            order.Add(OldPage(gif, work, i == to ? request.Page : old++, maskBytes));
        }
        return;
    }
    for (uint32_t i = 0; i <= pages; ++i) {
        if (request.Op == EditRequest::Insert && i == request.Position && !SetsProperties(request))
            order.Add(InsertedPage(request));
        if (i == pages || (request.Op == EditRequest::Delete && i == request.Page)) continue;
        order.Add(OldPage(gif, work, i, maskBytes));
    }
    if (!SetsProperties(request)) return;
    // The page keeps its picture; what the host gives replaces its delay and comment.
    GifPageExtras &extras = order.Items[request.Position].Extras;
    const PropertyList &list = request.Properties->List;
    extras.Delay = PropertyValue(list, PROP_DLAY, extras.Delay);
    extras.Control = extras.Control || FindProperty(list, PROP_DLAY) >= 0;
    GifPageExtras given = HostPageExtras(request.Properties);
    if (given.Comment) extras.Comment = given.Comment;
}

bool RequestGivesLoop(const EditRequest &request)
{
    return request.Op == EditRequest::Insert && request.Properties &&
           FindProperty(request.Properties->List, PROP_LOOP) >= 0;
}

}  // namespace

uint32_t EditGifPages(GifInterface &gif, const EditRequest &request)
{
    // The canvas an earlier append left describes a stream the edit may rewrite.
    ForgetAppends(gif);
    ResetScan(gif);
    uint32_t pages = ScanGifPages(gif);
    if (IsError(pages)) return pages;
    if (!IndexesFit(request, pages)) return FMT_ERR_FAILED;
    FitScreenToPages(gif, request);
    if (!ScreenAllowed(gif)) return FMT_ERR_FAILED;
    if (request.Op == EditRequest::Insert && !SetsProperties(request) &&
        ((request.Width && request.Height && !request.Bits) || (request.ColourCount && !request.Palette)))
        return FMT_ERR_PARAMS;

    uint32_t screenWidth = ScreenWidth(gif), screenHeight = ScreenHeight(gif);
    // A screen too large to model has its pages painted whole, opaque, as they were decoded.
    bool plans = PlansFrames(screenWidth, screenHeight);
    uint64_t maskBytes = plans ? uint64_t(GifMaskStride(screenWidth)) * screenHeight : 0;
    WorkingPages work;
    NewPages order;
    ModelHolder canvas;
    GifPageWriter writer(gif, false);
    if (!work.Allocate(pages, uint64_t(RowStride(screenWidth, 8)) * screenHeight, maskBytes) ||
        !order.Allocate(pages + 1) || !writer.Reserve())
        return FMT_ERR_FAILED;
    if (plans) {
        canvas.Model = CreateCanvasModel(screenWidth ? screenWidth : 1, screenHeight ? screenHeight : 1, kShowsBackground);
        if (!canvas.Model) return FMT_ERR_FAILED;
    }
    uint8_t **masks = canvas.Model ? work.Masks : nullptr;
    uint32_t decoded = DecodeGifPagesWithBackground(gif, pages, work.Bitmaps, work.Palettes, work.ColourCounts, masks);
    if (IsError(decoded)) return decoded;
    // Comments are read before the rewrite overwrites them.
    for (uint32_t i = 0; i < pages; ++i) work.Comments[i] = ReadGifComment(gif, gif.Pages.Items[i]);
    OrderPages(gif, work, request, maskBytes, order);

    bool loops = gif.HasLoop || RequestGivesLoop(request);
    uint32_t loopCount = RequestGivesLoop(request) ? PropertyValue(request.Properties->List, PROP_LOOP, 0) : gif.LoopCount;
    GifTable global{nullptr, 0};
    if (order.Count) global = GifTable{order.Items[0].Picture.Palette, order.Items[0].Picture.ColourCount};
    HostSeek(gif.Head.Functions, 0, SEEK_FROM_START);
    writer.WriteHeader(screenWidth, screenHeight, BackgroundIndex(gif), global);
    if (loops) writer.WriteLoop(loopCount);
    for (uint32_t i = 0; i < order.Count; ++i) {
        const NewPage &page = order.Items[i];
        const GifPicture *next = i + 1 < order.Count ? &order.Items[i + 1].Picture : nullptr;
        GifFrame frame = canvas.Model ? PlanFrame(*canvas.Model, page.Picture, next)
                                      : PaintedFrame(page.Picture, screenWidth, screenHeight);
        writer.WriteFrame(frame, GifTable{page.Picture.Palette, page.Picture.ColourCount}, page.Extras);
    }
    writer.WriteTrailer();
    return writer.Answer();
}

}  // namespace fmt
