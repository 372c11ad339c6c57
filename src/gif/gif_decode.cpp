// Decoding all pages: every page's colour table first, then the pages composed one after another
// onto the logical screen with disposal and transparency, each page's on-screen part decoded just
// before it is drawn, so that a long animation holds one page's pixels at a time. When the pages use
// more than one colour table, every canvas pixel also records the table it was drawn with, so a page
// is handed over with a palette that keeps the colours earlier pages left visible (gif_palette).
#include <algorithm>
#include <cstring>

#include "api/errors.h"
#include "api/host_io.h"
#include "api/options.h"
#include "gif/gif_handle.h"
#include "gif/gif_palette.h"
#include "gif/lzw.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kStepsPerPage = 6;

// A rectangle of the canvas, already clipped to it.
struct Rect {
    uint32_t Left, Top, Width, Height;
};

// One page after phase one: all that composing needs but its pixels.
struct DecodedPage {
    uint8_t *Palette;      // the local colour table, blue, green, red, 0; null without one
    uint32_t ColourCount;  // entries of the page's table
    Rect Visible;          // where the page lands on the canvas
    uint16_t Owner;        // the page's table among the distinct tables of the stream, from 1
    bool Damaged;          // the image data ended or broke off before the last pixel
};

// A buffer of height rows of stride bytes, or null when the size does not fit 32 bits or memory runs out.
uint8_t *AllocatePixels(uint32_t stride, uint32_t height)
{
    uint64_t size = uint64_t(stride) * height;
    if (size > UINT32_MAX) return nullptr;
    return static_cast<uint8_t *>(AllocateBlock(uint32_t(size)));
}

void Step(GifInterface &gif) { HostProgress(gif.Head.Functions, PROGRESS_STEP, ++gif.DecodeStep); }

// Pages reaching beyond the logical screen keep only their part on it.
Rect ClipToScreen(const GifInterface &gif, const GifPageRecord &page)
{
    uint32_t screenWidth = ScreenWidth(gif), screenHeight = ScreenHeight(gif);
    Rect r{PageLeft(page), PageTop(page), 0, 0};
    if (r.Left < screenWidth) r.Width = PageWidth(page) < screenWidth - r.Left ? PageWidth(page) : screenWidth - r.Left;
    if (r.Top < screenHeight) r.Height = PageHeight(page) < screenHeight - r.Top ? PageHeight(page) : screenHeight - r.Top;
    if (r.Width == 0 || r.Height == 0) r = Rect{0, 0, 0, 0};
    return r;
}

bool ReadLocalTable(GifInterface &gif, DecodedPage &page)
{
    uint8_t rgb[256 * 3] = {};
    HostRead(gif.Head.Functions, rgb, page.ColourCount * 3);
    page.Palette = static_cast<uint8_t *>(AllocateBlock(page.ColourCount * 4));
    if (!page.Palette) return false;
    for (uint32_t i = 0; i < page.ColourCount; ++i) {
        page.Palette[i * 4 + 0] = rgb[i * 3 + 2];
        page.Palette[i * 4 + 1] = rgb[i * 3 + 1];
        page.Palette[i * 4 + 2] = rgb[i * 3 + 0];
    }
    return true;
}

bool ReadPageTable(GifInterface &gif, const GifPageRecord &record, DecodedPage &page)
{
    Step(gif);
    uint8_t flags = PageFlags(record);
    bool local = (flags & kGifColourTable) != 0;
    page.ColourCount = local ? ColourTableSize(flags) : gif.GlobalCount;
    page.Visible = ClipToScreen(gif, record);
    if (!local) return true;
    HostSeek(gif.Head.Functions, int32_t(record.DataOffset), SEEK_FROM_START);
    return ReadLocalTable(gif, page);
}

// The page's on-screen part into pixels, rows of (width + 3) & ~3 bytes, zeroed first so that
// pixels the data does not reach are 0. False when memory ran out.
bool DecodePixels(GifInterface &gif, const GifPageRecord &record, DecodedPage &page, uint8_t *pixels)
{
    const HostFunctions &functions = gif.Head.Functions;
    Step(gif);
    uint8_t flags = PageFlags(record);
    uint32_t table = (flags & kGifColourTable) ? 3 * ColourTableSize(flags) : 0;
    HostSeek(functions, int32_t(record.DataOffset + table), SEEK_FROM_START);
    uint8_t minCodeSize = 0;
    HostRead(functions, &minCodeSize, 1);
    Step(gif);
    // A page with nothing on the screen is not decoded at all.
    if (!page.Visible.Height) return true;
    uint32_t stride = RowStride(page.Visible.Width, 8);
    MemZero(pixels, stride * page.Visible.Height);
    LzwPageDecoder decoder(functions, PageWidth(record), PageHeight(record), (flags & kGifInterlaced) != 0,
                           {pixels, stride, page.Visible.Width, page.Visible.Height});
    if (!decoder.Decode(PageWidth(record), minCodeSize)) return false;
    page.Damaged = !decoder.Complete();
    return true;
}

// The canvas: indices, and in multi-table streams the owner of each pixel, both Stride apart.
struct Canvas {
    uint8_t *Indices;
    uint16_t *Owners;  // null while the stream uses one table
    uint32_t Stride;
};

void FillOwners(uint16_t *owners, uint32_t stride, const Rect &r, uint16_t owner)
{
    for (uint32_t y = 0; y < r.Height; ++y) {
        uint16_t *row = owners + size_t(r.Top + y) * stride + r.Left;
        for (uint32_t x = 0; x < r.Width; ++x) row[x] = owner;
    }
}

void CopyRect(const Canvas &canvas, const uint8_t *source, const Rect &r, uint16_t owner)
{
    uint32_t sourceStride = RowStride(r.Width, 8);
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(canvas.Indices + size_t(r.Top + y) * canvas.Stride + r.Left, source + size_t(y) * sourceStride,
                r.Width);
    if (canvas.Owners) FillOwners(canvas.Owners, canvas.Stride, r, owner);
}

void CopyRectTransparent(const Canvas &canvas, const uint8_t *source, uint8_t transparentIndex, const Rect &r,
                         uint16_t owner)
{
    uint32_t sourceStride = RowStride(r.Width, 8);
    for (uint32_t y = 0; y < r.Height; ++y) {
        size_t at = size_t(r.Top + y) * canvas.Stride + r.Left;
        uint8_t *to = canvas.Indices + at;
        const uint8_t *from = source + size_t(y) * sourceStride;
        if (!canvas.Owners) {
            for (uint32_t x = 0; x < r.Width; ++x) to[x] = from[x] == transparentIndex ? to[x] : from[x];
            continue;
        }
        uint16_t *owners = canvas.Owners + at;
        for (uint32_t x = 0; x < r.Width; ++x) owners[x] = from[x] == transparentIndex ? owners[x] : owner;
        for (uint32_t x = 0; x < r.Width; ++x) to[x] = from[x] == transparentIndex ? to[x] : from[x];
    }
}

void FillRect(const Canvas &canvas, uint8_t index, const Rect &r)
{
    for (uint32_t y = 0; y < r.Height; ++y)
        MemFill(canvas.Indices + size_t(r.Top + y) * canvas.Stride + r.Left, r.Width, index);
    if (canvas.Owners) FillOwners(canvas.Owners, canvas.Stride, r, kBackgroundOwner);
}

// What lay under a page with disposal 3: indices in the layout of a page's pixels, and owners.
struct SavedArea {
    uint8_t *Indices = nullptr;
    uint16_t *Owners = nullptr;

    void Release()
    {
        FreeBlock(Indices);
        FreeBlock(Owners);
        Indices = nullptr;
        Owners = nullptr;
    }
};

// False when memory ran out; an empty rectangle saves nothing.
bool SaveRect(const Canvas &canvas, const Rect &r, SavedArea &saved)
{
    saved.Release();
    if (!r.Height) return true;
    uint32_t stride = RowStride(r.Width, 8);
    saved.Indices = AllocatePixels(stride, r.Height);
    if (!saved.Indices) return false;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(saved.Indices + size_t(y) * stride, canvas.Indices + size_t(r.Top + y) * canvas.Stride + r.Left,
                r.Width);
    if (!canvas.Owners) return true;
    uint64_t bytes = uint64_t(r.Width) * r.Height * sizeof(uint16_t);
    saved.Owners = bytes <= UINT32_MAX ? static_cast<uint16_t *>(AllocateBlock(uint32_t(bytes))) : nullptr;
    if (!saved.Owners) return false;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(saved.Owners + size_t(y) * r.Width, canvas.Owners + size_t(r.Top + y) * canvas.Stride + r.Left,
                r.Width * uint32_t(sizeof(uint16_t)));
    return true;
}

void RestoreRect(const Canvas &canvas, const SavedArea &saved, const Rect &r)
{
    CopyRect(Canvas{canvas.Indices, nullptr, canvas.Stride}, saved.Indices, r, 0);
    if (!canvas.Owners) return;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(canvas.Owners + size_t(r.Top + y) * canvas.Stride + r.Left, saved.Owners + size_t(y) * r.Width,
                r.Width * uint32_t(sizeof(uint16_t)));
}

// A page with neither a local nor a global table gets grey levels evenly spread from black to white.
void WriteGreyPalette(uint8_t *palette, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t level = uint8_t(i * 255 / (count - 1));
        palette[i * 4 + 0] = level;
        palette[i * 4 + 1] = level;
        palette[i * 4 + 2] = level;
        palette[i * 4 + 3] = 0;
    }
}

bool SameTable(const GifColourTable &a, const GifColourTable &b)
{
    return a.Count == b.Count && std::memcmp(a.Entries, b.Entries, a.Count * 4) == 0;
}

// Everything the composition owns, released together.
struct Composition {
    DecodedPage *Pages = nullptr;  // zero-filled, so entries not yet read release nothing
    uint32_t Count = 0;
    uint8_t *Pixels = nullptr;     // the page being drawn, room for the largest on-screen part
    uint8_t *Canvas = nullptr;
    uint16_t *Owners = nullptr;          // per canvas pixel, when the pages use more than one table
    SavedArea Saved;                     // the canvas under the last page with disposal 3
    GifColourTable *Tables = nullptr;    // per owner from 1: the table its pages show
    uint32_t OwnerCount = 0;
    uint8_t Grey[256 * 4] = {};          // the table of pages that have none
    KeptColourPalette Palette;

    ~Composition()
    {
        for (uint32_t i = 0; i < Count; ++i) FreeBlock(Pages[i].Palette);
        FreeBlock(Pages);
        FreeBlock(Pixels);
        FreeBlock(Canvas);
        FreeBlock(Owners);
        FreeBlock(Tables);
        Saved.Release();
    }
};

GifColourTable PageTable(const GifInterface &gif, const DecodedPage &page, const uint8_t *grey)
{
    if (page.Palette) return GifColourTable{page.Palette, page.ColourCount};
    if (gif.GlobalTable) return GifColourTable{gif.GlobalTable, page.ColourCount};
    return GifColourTable{grey, page.ColourCount};
}

// Numbers the distinct tables of the pages from 1. A page's table is compared with the previous
// page's and the global one, which covers streams that repeat a table; other repeats only cost
// speed, as their colours match entry for entry. False when memory ran out.
bool NumberTables(const GifInterface &gif, Composition &work)
{
    uint64_t bytes = (uint64_t(work.Count) + 1) * sizeof(GifColourTable);
    if (bytes > UINT32_MAX) return false;
    work.Tables = static_cast<GifColourTable *>(AllocateBlock(uint32_t(bytes)));
    if (!work.Tables) return false;
    WriteGreyPalette(work.Grey, gif.GlobalCount > 256 ? 256 : (gif.GlobalCount < 2 ? 2 : gif.GlobalCount));
    uint32_t owners = 0, global = 0;
    for (uint32_t i = 0; i < work.Count; ++i) {
        DecodedPage &page = work.Pages[i];
        GifColourTable table = PageTable(gif, page, work.Grey);
        uint32_t owner = 0;
        if (i > 0 && SameTable(table, work.Tables[work.Pages[i - 1].Owner])) owner = work.Pages[i - 1].Owner;
        if (!owner && global && SameTable(table, work.Tables[global])) owner = global;
        if (!owner) {
            owner = ++owners;
            work.Tables[owner] = table;
        }
        if (!page.Palette && gif.GlobalTable && !global) global = owner;
        page.Owner = uint16_t(owner <= kMaxOwners ? owner : 0);
    }
    work.OwnerCount = owners;
    return true;
}

void HandOverPage(const DecodedPage &page, const GifColourTable &table, const uint8_t *canvas, uint32_t canvasSize,
                  uint8_t *bitmap, uint8_t *palette, uint32_t *colourCount)
{
    if (bitmap) MemMove(bitmap, canvas, canvasSize);
    if (palette) MemMove(palette, table.Entries, table.Count * 4);
    if (colourCount) *colourCount = page.ColourCount;
}

// The largest index of a page's bitmap, padding aside.
uint32_t LargestIndex(const uint8_t *bitmap, uint32_t stride, uint32_t width, uint32_t height)
{
    uint8_t largest = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = bitmap + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) largest = row[x] > largest ? row[x] : largest;
    }
    return largest;
}

// Indices beyond the table a page is handed over with (a background index past the table, as Tk's
// icons have, or pixels the table does not reach) get black entries, the colour giflib-based
// viewers show them in (imlib2 clears its colour map to black before the table goes in), and the
// colour count grows to cover them: no index of the page reaches an entry the module did not write.
uint32_t CoverIndices(const uint8_t *bitmap, uint32_t stride, uint32_t width, uint32_t height, uint8_t *palette,
                      uint32_t count)
{
    if (!bitmap || count >= 256) return count;
    const uint32_t largest = LargestIndex(bitmap, stride, width, height);
    if (largest < count) return count;
    if (palette) MemZero(palette + count * 4, (largest + 1 - count) * 4);
    return largest + 1;
}

// Before the next page is drawn: disposal 3 puts back what lay under the page, disposal 2 clears
// its rectangle to the background; the other methods leave it on the canvas.
void DisposePage(const GifPageRecord &record, const DecodedPage &page, const Composition &work,
                 const Canvas &canvas, uint8_t background)
{
    if (record.Disposal == 3 && work.Saved.Indices)
        RestoreRect(canvas, work.Saved, page.Visible);
    else if (record.Disposal == 2 || record.Disposal == 3)
        FillRect(canvas, background, page.Visible);
}

// Single-table streams keep no owners; so do streams with more distinct tables than owners can
// number, which are handed over with each page's own table.
bool UsesOwners(const Composition &work) { return work.OwnerCount > 1 && work.OwnerCount <= kMaxOwners; }

// Room for the largest on-screen part of any page; none when no page reaches the screen.
bool ReservePixels(Composition &work)
{
    uint64_t largest = 0;
    for (uint32_t i = 0; i < work.Count; ++i) {
        const Rect &r = work.Pages[i].Visible;
        largest = std::max(largest, uint64_t(RowStride(r.Width, 8)) * r.Height);
    }
    if (!largest) return true;
    work.Pixels = AllocatePixels(uint32_t(largest), 1);
    return work.Pixels != nullptr;
}

bool ComposePages(GifInterface &gif, Composition &work, uint8_t **bitmaps, uint8_t **palettes,
                  uint32_t **colourCounts, uint32_t *pageFlags)
{
    uint32_t canvasStride = RowStride(ScreenWidth(gif), 8);
    uint64_t canvasSize = uint64_t(canvasStride) * ScreenHeight(gif);
    work.Canvas = AllocatePixels(canvasStride, ScreenHeight(gif));
    if (!work.Canvas || !ReservePixels(work)) return false;
    uint8_t background = BackgroundIndex(gif);
    MemFill(work.Canvas, uint32_t(canvasSize), background);
    bool owners = UsesOwners(work);
    if (owners) {
        uint64_t bytes = canvasSize * sizeof(uint16_t);
        // Heap memory comes back warm from one decode to the next; fresh pages would fault.
        work.Owners =
            bytes <= UINT32_MAX ? static_cast<uint16_t *>(AllocateBlock(uint32_t(bytes), ALLOC_HEAP)) : nullptr;
        if (!work.Owners || !work.Palette.Start(work.Tables, work.OwnerCount)) return false;
    }
    const Canvas canvas{work.Canvas, work.Owners, canvasStride};
    for (uint32_t i = 0; i < work.Count; ++i) {
        const GifPageRecord &record = gif.Pages.Items[i];
        DecodedPage &page = work.Pages[i];
        if (!DecodePixels(gif, record, page, work.Pixels)) return false;
        Step(gif);
        if (i > 0) DisposePage(gif.Pages.Items[i - 1], work.Pages[i - 1], work, canvas, background);
        if (record.Disposal == 3 && !SaveRect(canvas, page.Visible, work.Saved)) return false;
        Step(gif);
        if (record.Transparent)
            CopyRectTransparent(canvas, work.Pixels, record.TransparentIndex, page.Visible, page.Owner);
        else
            CopyRect(canvas, work.Pixels, page.Visible, page.Owner);
        Step(gif);
        uint8_t *bitmap = bitmaps ? bitmaps[i] : nullptr;
        uint8_t *palette = palettes ? palettes[i] : nullptr;
        uint32_t colours = 0;
        if (owners) {
            GifCanvas view{work.Canvas, work.Owners, canvasStride, ScreenWidth(gif), ScreenHeight(gif)};
            if (!work.Palette.HandOver(view, page.Owner, bitmap, palette, &colours)) return false;
        } else {
            HandOverPage(page, PageTable(gif, page, work.Grey), work.Canvas, uint32_t(canvasSize), bitmap, palette,
                         &colours);
        }
        colours = CoverIndices(bitmap, canvasStride, ScreenWidth(gif), ScreenHeight(gif), palette, colours);
        if (colourCounts && colourCounts[i]) *colourCounts[i] = colours;
        if (pageFlags && page.Damaged) pageFlags[i] |= PAGE_DAMAGED;
    }
    return true;
}

// The true-colour canvas of hosts that asked for alpha: straight RGBA, red first, 4 bytes a pixel.
// It starts transparent, and disposal 2 clears a page's rectangle to transparent, as browsers show
// GIFs: a transparent index then shows through to what lies under the image.
struct RgbaCanvas {
    uint8_t *Pixels;
    uint32_t Width;
    uint32_t Stride;
};

void PaintRgba(const RgbaCanvas &canvas, const uint8_t *source, const GifColourTable &table,
               int32_t transparentIndex, const Rect &r)
{
    const uint32_t sourceStride = RowStride(r.Width, 8);
    for (uint32_t y = 0; y < r.Height; ++y) {
        uint8_t *to = canvas.Pixels + size_t(r.Top + y) * canvas.Stride + 4 * size_t(r.Left);
        const uint8_t *from = source + size_t(y) * sourceStride;
        for (uint32_t x = 0; x < r.Width; ++x, to += 4) {
            const uint32_t index = from[x];
            if (int32_t(index) == transparentIndex) continue;
            // An index beyond its table is taken as black, as the kept-colour palettes take it.
            const uint8_t *e = index < table.Count ? table.Entries + 4 * index : nullptr;
            to[0] = e ? e[2] : 0;
            to[1] = e ? e[1] : 0;
            to[2] = e ? e[0] : 0;
            to[3] = 0xFF;
        }
    }
}

void ClearRgba(const RgbaCanvas &canvas, const Rect &r)
{
    for (uint32_t y = 0; y < r.Height; ++y)
        MemZero(canvas.Pixels + size_t(r.Top + y) * canvas.Stride + 4 * size_t(r.Left), 4 * r.Width);
}

// The canvas under a rectangle into saved (rows of 4 * width bytes), or back; false without memory.
bool SaveRgba(const RgbaCanvas &canvas, const Rect &r, uint8_t *&saved)
{
    FreeBlock(saved);
    saved = nullptr;
    if (!r.Height) return true;
    saved = AllocatePixels(4 * r.Width, r.Height);
    if (!saved) return false;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(saved + size_t(y) * 4 * r.Width, canvas.Pixels + size_t(r.Top + y) * canvas.Stride + 4 * size_t(r.Left),
                4 * r.Width);
    return true;
}

void RestoreRgba(const RgbaCanvas &canvas, const uint8_t *saved, const Rect &r)
{
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(canvas.Pixels + size_t(r.Top + y) * canvas.Stride + 4 * size_t(r.Left), saved + size_t(y) * 4 * r.Width,
                4 * r.Width);
}

bool ComposeRgbaPages(GifInterface &gif, Composition &work, uint8_t **bitmaps, uint32_t **colourCounts,
                      uint32_t *pageFlags)
{
    const uint32_t width = ScreenWidth(gif);
    const uint32_t stride = RowStride(width, 32);
    work.Canvas = AllocatePixels(stride, ScreenHeight(gif));
    if (!work.Canvas || !ReservePixels(work)) return false;
    const RgbaCanvas canvas{work.Canvas, width, stride};
    const uint32_t canvasSize = stride * ScreenHeight(gif);
    MemZero(work.Canvas, canvasSize);
    uint8_t *saved = nullptr;
    bool ok = true;
    for (uint32_t i = 0; i < work.Count && ok; ++i) {
        const GifPageRecord &record = gif.Pages.Items[i];
        DecodedPage &page = work.Pages[i];
        ok = DecodePixels(gif, record, page, work.Pixels);
        if (!ok) break;
        Step(gif);
        if (i > 0) {
            const GifPageRecord &before = gif.Pages.Items[i - 1];
            const Rect &area = work.Pages[i - 1].Visible;
            if (before.Disposal == 3 && saved)
                RestoreRgba(canvas, saved, area);
            else if (before.Disposal == 2 || before.Disposal == 3)
                ClearRgba(canvas, area);
        }
        if (record.Disposal == 3) ok = SaveRgba(canvas, page.Visible, saved);
        Step(gif);
        const int32_t transparent = record.Transparent ? int32_t(record.TransparentIndex) : -1;
        PaintRgba(canvas, work.Pixels, PageTable(gif, page, work.Grey), transparent, page.Visible);
        Step(gif);
        if (bitmaps && bitmaps[i]) MemMove(bitmaps[i], work.Canvas, canvasSize);
        if (colourCounts && colourCounts[i]) *colourCounts[i] = 0;
        if (pageFlags) pageFlags[i] |= PAGE_RGB_ORDER | (page.Damaged ? PAGE_DAMAGED : 0);
    }
    FreeBlock(saved);
    return ok;
}

bool DecodeAndCompose(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                      uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags, bool rgba)
{
    if (count == 0) return true;  // no canvas for no page
    Composition work;
    uint64_t arraySize = uint64_t(count) * sizeof(DecodedPage);
    if (arraySize > UINT32_MAX) return false;
    work.Pages = static_cast<DecodedPage *>(AllocateBlock(uint32_t(arraySize)));
    if (!work.Pages) return false;
    work.Count = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (propertyLists) SetGifPageProperties(gif, gif.Pages.Items[i], propertyLists[i]);
        if (!ReadPageTable(gif, gif.Pages.Items[i], work.Pages[i])) return false;
    }
    if (!NumberTables(gif, work)) return false;
    if (rgba) return ComposeRgbaPages(gif, work, bitmaps, colourCounts, pageFlags);
    return ComposePages(gif, work, bitmaps, palettes, colourCounts, pageFlags);
}

}  // namespace

uint32_t DecodeGifPages(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                        uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags, bool rgba)
{
    const HostFunctions &functions = gif.Head.Functions;
    uint32_t pages = gif.Pages.Count > 0 ? uint32_t(gif.Pages.Count) : 0;
    if (count > pages) count = pages;
    // Refused as a refused start is, but before the start is reported: nothing is read or made.
    if (!ScreenAllowed(gif)) return FMT_ERR_FAILED;
    if (!HostProgress(functions, PROGRESS_BEGIN, count * kStepsPerPage)) return FMT_ERR_FAILED;
    gif.DecodeStep = 0;
    bool decoded = DecodeAndCompose(gif, count, bitmaps, palettes, colourCounts, propertyLists, pageFlags, rgba);
    // The global table goes with the decode; the next scan reads it again.
    FreeBlock(gif.GlobalTable);
    gif.GlobalTable = nullptr;
    HostProgress(functions, PROGRESS_END, gif.DecodeStep);
    return decoded ? 0 : FMT_ERR_FAILED;
}

uint32_t DecodeAllGifPages(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                           uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags)
{
    const bool rgba = HasOption(gif.Head.Value, FMT_OPT_ALPHA);
    return DecodeGifPages(gif, count, bitmaps, palettes, colourCounts, propertyLists, pageFlags, rgba);
}

}  // namespace fmt
