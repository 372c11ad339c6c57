// Decoding all pages: each page's on-screen part into a buffer of its own, then the pages composed
// one after another onto the logical screen with disposal and transparency, every composed canvas
// handed over with the colour table of the page just drawn.
#include "api/errors.h"
#include "api/host_io.h"
#include "gif/gif_handle.h"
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

// One page after phase one.
struct DecodedPage {
    uint8_t *Pixels;       // the page's on-screen part, rows of (width + 3) & ~3 bytes; null when empty
    uint8_t *Palette;      // the local colour table, blue, green, red, 0; null without one
    uint32_t ColourCount;  // entries of the page's table
    Rect Visible;          // where the page lands on the canvas
};

uint32_t PixelStride(uint32_t width) { return (width + 3) & ~3u; }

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

bool DecodePage(GifInterface &gif, const GifPageRecord &record, DecodedPage &page)
{
    const HostFunctions &functions = gif.Head.Functions;
    Step(gif);
    uint8_t flags = PageFlags(record);
    bool local = (flags & kGifColourTable) != 0;
    page.ColourCount = local ? ColourTableSize(flags) : gif.GlobalCount;
    HostSeek(functions, int32_t(record.DataOffset), SEEK_FROM_START);
    if (local && !ReadLocalTable(gif, page)) return false;
    page.Visible = ClipToScreen(gif, record);
    uint32_t stride = PixelStride(page.Visible.Width);
    if (page.Visible.Height) {
        page.Pixels = AllocatePixels(stride, page.Visible.Height);
        if (!page.Pixels) return false;
    }
    uint8_t minCodeSize = 0;
    HostRead(functions, &minCodeSize, 1);
    Step(gif);
    // A page with nothing on the screen is not decoded at all.
    if (page.Pixels) {
        LzwPageDecoder decoder(functions, PageWidth(record), PageHeight(record), (flags & kGifInterlaced) != 0,
                               {page.Pixels, stride, page.Visible.Width, page.Visible.Height});
        if (!decoder.Decode(PageWidth(record), minCodeSize)) return false;
    }
    Step(gif);
    return true;
}

void CopyRect(uint8_t *canvas, const uint8_t *source, uint32_t canvasStride, const Rect &r)
{
    uint32_t sourceStride = PixelStride(r.Width);
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(canvas + size_t(r.Top + y) * canvasStride + r.Left, source + size_t(y) * sourceStride, r.Width);
}

void CopyRectTransparent(uint8_t *canvas, const uint8_t *source, uint8_t transparentIndex, uint32_t canvasStride,
                         const Rect &r)
{
    uint32_t sourceStride = PixelStride(r.Width);
    for (uint32_t y = 0; y < r.Height; ++y) {
        uint8_t *to = canvas + size_t(r.Top + y) * canvasStride + r.Left;
        const uint8_t *from = source + size_t(y) * sourceStride;
        for (uint32_t x = 0; x < r.Width; ++x)
            if (from[x] != transparentIndex) to[x] = from[x];
    }
}

void FillRect(uint8_t *canvas, uint8_t index, uint32_t canvasStride, const Rect &r)
{
    for (uint32_t y = 0; y < r.Height; ++y) MemFill(canvas + size_t(r.Top + y) * canvasStride + r.Left, r.Width, index);
}

// The canvas under r, in the layout of a page's pixels; null when r is empty or memory runs out.
uint8_t *SaveRect(const uint8_t *canvas, uint32_t canvasStride, const Rect &r)
{
    uint32_t stride = PixelStride(r.Width);
    uint8_t *saved = r.Height ? AllocatePixels(stride, r.Height) : nullptr;
    if (!saved) return nullptr;
    for (uint32_t y = 0; y < r.Height; ++y)
        MemMove(saved + size_t(y) * stride, canvas + size_t(r.Top + y) * canvasStride + r.Left, r.Width);
    return saved;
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

void HandOverPage(const GifInterface &gif, const DecodedPage &page, const uint8_t *canvas, uint32_t canvasSize,
                  uint8_t *bitmap, uint8_t *palette, uint32_t *colourCount)
{
    if (bitmap) MemMove(bitmap, canvas, canvasSize);
    if (palette) {
        const uint8_t *table = page.Palette ? page.Palette : gif.GlobalTable;
        if (table)
            MemMove(palette, table, page.ColourCount * 4);
        else
            WriteGreyPalette(palette, page.ColourCount);
    }
    if (colourCount) *colourCount = page.ColourCount;
}

// Everything the composition owns, released together.
struct Composition {
    DecodedPage *Pages = nullptr;  // zero-filled, so entries not yet decoded release nothing
    uint32_t Count = 0;
    uint8_t *Canvas = nullptr;
    uint8_t *Saved = nullptr;  // the canvas under the last page with disposal 3

    ~Composition()
    {
        for (uint32_t i = 0; i < Count; ++i) {
            FreeBlock(Pages[i].Pixels);
            FreeBlock(Pages[i].Palette);
        }
        FreeBlock(Pages);
        FreeBlock(Canvas);
        FreeBlock(Saved);
    }
};

// Before the next page is drawn: disposal 3 puts back what lay under the page, disposal 2 clears
// its rectangle to the background; the other methods leave it on the canvas.
void DisposePage(const GifPageRecord &record, const DecodedPage &page, Composition &work, uint32_t canvasStride,
                 uint8_t background)
{
    if (record.Disposal == 3 && work.Saved)
        CopyRect(work.Canvas, work.Saved, canvasStride, page.Visible);
    else if (record.Disposal == 2 || record.Disposal == 3)
        FillRect(work.Canvas, background, canvasStride, page.Visible);
}

bool ComposePages(GifInterface &gif, Composition &work, uint8_t **bitmaps, uint8_t **palettes,
                  uint32_t **colourCounts)
{
    uint32_t canvasStride = PixelStride(ScreenWidth(gif));
    uint64_t canvasSize = uint64_t(canvasStride) * ScreenHeight(gif);
    work.Canvas = AllocatePixels(canvasStride, ScreenHeight(gif));
    if (!work.Canvas) return false;
    uint8_t background = BackgroundIndex(gif);
    MemFill(work.Canvas, uint32_t(canvasSize), background);
    for (uint32_t i = 0; i < work.Count; ++i) {
        const GifPageRecord &record = gif.Pages.Items[i];
        const DecodedPage &page = work.Pages[i];
        Step(gif);
        if (i > 0) DisposePage(gif.Pages.Items[i - 1], work.Pages[i - 1], work, canvasStride, background);
        if (record.Disposal == 3) {
            FreeBlock(work.Saved);
            work.Saved = SaveRect(work.Canvas, canvasStride, page.Visible);
            if (!work.Saved && page.Visible.Height) return false;
        }
        Step(gif);
        if (record.Transparent)
            CopyRectTransparent(work.Canvas, page.Pixels, record.TransparentIndex, canvasStride, page.Visible);
        else
            CopyRect(work.Canvas, page.Pixels, canvasStride, page.Visible);
        Step(gif);
        HandOverPage(gif, page, work.Canvas, uint32_t(canvasSize), bitmaps ? bitmaps[i] : nullptr,
                     palettes ? palettes[i] : nullptr, colourCounts ? colourCounts[i] : nullptr);
    }
    return true;
}

bool DecodeAndCompose(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                      uint32_t **colourCounts)
{
    if (count == 0) return true;  // no canvas for no page: a screen can be 4 GiB
    Composition work;
    uint64_t arraySize = uint64_t(count) * sizeof(DecodedPage);
    if (arraySize > UINT32_MAX) return false;
    work.Pages = static_cast<DecodedPage *>(AllocateBlock(uint32_t(arraySize)));
    if (!work.Pages) return false;
    work.Count = count;
    for (uint32_t i = 0; i < count; ++i)
        if (!DecodePage(gif, gif.Pages.Items[i], work.Pages[i])) return false;
    return ComposePages(gif, work, bitmaps, palettes, colourCounts);
}

}  // namespace

uint32_t DecodeAllGifPages(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                           uint32_t **colourCounts)
{
    const HostFunctions &functions = gif.Head.Functions;
    uint32_t pages = gif.Pages.Count > 0 ? uint32_t(gif.Pages.Count) : 0;
    if (count > pages) count = pages;
    if (!HostProgress(functions, PROGRESS_BEGIN, count * kStepsPerPage)) return FMT_ERR_FAILED;
    gif.DecodeStep = 0;
    bool decoded = DecodeAndCompose(gif, count, bitmaps, palettes, colourCounts);
    // The global table goes with the decode; the next scan reads it again.
    FreeBlock(gif.GlobalTable);
    gif.GlobalTable = nullptr;
    HostProgress(functions, PROGRESS_END, gif.DecodeStep);
    return decoded ? 0 : FMT_ERR_FAILED;
}

}  // namespace fmt
