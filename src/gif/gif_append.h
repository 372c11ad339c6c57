// What a handle keeps between appends. The canvas model lets the next page be planned as a
// difference. For hosts that asked for alpha it also keeps the last page as given and the canvas it
// was drawn on: a page with transparent pixels that follows needs the background behind them, and
// only the disposal of the page before can give it, so that page is planned again knowing the page
// after it and written again in its place.
#pragma once
#include <cstdint>

#include "gif/gif_frames.h"
#include "gif/gif_handle.h"
#include "gif/gif_writer.h"

namespace fmt {

struct GifAppendedPage {
    uint32_t Start;          // stream offset of the page's first byte: its comment or its control
    uint32_t *CanvasBefore;  // the model's colours before the page, laid out as GifCanvasModel::Colours
    uint8_t *Pixels;         // the page as given, Height rows of Stride bytes
    uint32_t Stride, Width, Height;
    uint8_t Palette[256 * 4];
    uint32_t ColourCount;
    uint32_t Delay;
    char *Comment;  // a copy, or null
    bool Control;
};

// A copy of picture and extras, with model's canvas as it is before the page is planned on it; null
// when memory runs out.
GifAppendedPage *KeepAppendedPage(const GifCanvasModel &model, const GifPicture &picture, const GifPageExtras &extras);
void DestroyAppendedPage(GifAppendedPage *page);

GifPicture PictureOf(const GifAppendedPage &page);
GifPageExtras ExtrasOf(const GifAppendedPage &page);

// Forgets the canvas and page of the handle's last append.
void ForgetAppends(GifInterface &gif);

}  // namespace fmt
