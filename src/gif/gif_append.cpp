/*
 * Takes a deep copy of a page and of the canvas beneath it, so that the page can be planned again
 * after the caller's buffers are gone, and lends that copy back as the picture and extras it came
 * from.
 */
#include "gif/gif_append.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

GifAppendedPage *KeepAppendedPage(const GifCanvasModel &model, const GifPicture &picture, const GifPageExtras &extras)
{
    // Blocks come zero-filled, so pointers not yet set are null when a failure below destroys the
    // half-built page. Start is not set here.
    auto *page = static_cast<GifAppendedPage *>(AllocateBlock(sizeof(GifAppendedPage)));
    if (!page) return nullptr;
    uint32_t canvasBytes = uint32_t(uint64_t(model.Width) * model.Height * 4);  // the model fits 32 bits
    uint64_t pixelBytes = uint64_t(picture.Stride) * picture.Height;
    // The terminator is counted, so an empty comment takes 1 byte and stays distinct from a null
    // one, which takes 0.
    size_t commentBytes = extras.Comment ? std::strlen(extras.Comment) + 1 : 0;
    page->CanvasBefore = static_cast<uint32_t *>(AllocateBlock(canvasBytes));
    // A size past 32 bits, such as 70000 * 70000 = 4900000000, leaves Pixels null and so fails
    // below like exhausted memory.
    if (pixelBytes && pixelBytes <= UINT32_MAX) page->Pixels = static_cast<uint8_t *>(AllocateBlock(uint32_t(pixelBytes)));
    if (commentBytes && commentBytes <= UINT32_MAX) page->Comment = static_cast<char *>(AllocateBlock(uint32_t(commentBytes)));
    if (!page->CanvasBefore || (pixelBytes && !page->Pixels) || (commentBytes && !page->Comment)) {
        DestroyAppendedPage(page);
        return nullptr;
    }
    MemMove(page->CanvasBefore, model.Colours, canvasBytes);
    if (pixelBytes) MemMove(page->Pixels, picture.Pixels, uint32_t(pixelBytes));
    if (commentBytes) MemMove(page->Comment, extras.Comment, uint32_t(commentBytes));
    page->Stride = picture.Stride;
    page->Width = picture.Width;
    page->Height = picture.Height;
    // Palette holds 256 entries of 4 bytes, so a larger count would overrun it.
    page->ColourCount = picture.ColourCount < 256 ? picture.ColourCount : 256;
    if (page->ColourCount) MemMove(page->Palette, picture.Palette, page->ColourCount * 4);
    page->Delay = extras.Delay;
    page->Control = extras.Control;
    return page;
}

void DestroyAppendedPage(GifAppendedPage *page)
{
    if (!page) return;
    FreeBlock(page->CanvasBefore);
    FreeBlock(page->Pixels);
    FreeBlock(page->Comment);
    FreeBlock(page);
}

// The result borrows the page's pixels and palette, so it must not outlive the page.
GifPicture PictureOf(const GifAppendedPage &page)
{
    return GifPicture{page.Pixels, page.Stride, page.Width, page.Height, page.Palette, page.ColourCount, nullptr};
}

GifPageExtras ExtrasOf(const GifAppendedPage &page) { return GifPageExtras{page.Delay, page.Comment, page.Control}; }

void ForgetAppends(GifInterface &gif)
{
    DestroyCanvasModel(gif.Appended);
    gif.Appended = nullptr;
    DestroyAppendedPage(gif.AppendedPage);
    gif.AppendedPage = nullptr;
}

}  // namespace fmt
