// Pages written as the difference from the page before. A model of what a reader's canvas shows
// after each written frame; for the next picture, the smallest rectangle holding its changed pixels,
// the unchanged ones inside it transparent where an index is free, and a disposal that keeps the
// canvas unless the picture after it needs the background back. Appends and the editing rewrite
// both plan their frames here.
#pragma once
#include <cstdint>

#include "gif/gif_handle.h"

namespace fmt {

// A picture to be shown on the logical screen: colour indices with their palette, and where the
// background shows through. Pixels beyond Width x Height keep what the canvas shows.
struct GifPicture {
    const uint8_t *Pixels;      // rows of Stride bytes
    uint32_t Stride;
    uint32_t Width, Height;     // at most the screen's
    const uint8_t *Palette;     // ColourCount entries of blue, green, red and an ignored byte
    uint32_t ColourCount;
    const uint8_t *Background;  // GifMaskStride(Width) bytes a row, a set bit where the background
                                // shows (the lowest bit leftmost); null where it shows nowhere
};

// One frame as it is to be written.
struct GifFrame {
    uint32_t Left, Top, Width, Height;  // at least 1 x 1, on the screen
    const uint8_t *Pixels;              // Width x Height, rows of Stride bytes
    uint32_t Stride;
    uint32_t Colours;                   // entries the frame's table needs: above every pixel value
    uint8_t Disposal;                   // 1 keeps the canvas; 2 clears the rectangle after the frame
    bool Transparent;
    uint8_t TransparentIndex;
};

// What a reader's canvas shows, one word a pixel: a colour 0xRRGGBB, the background, or unknown.
struct GifCanvasModel {
    uint32_t Width, Height;
    uint32_t *Colours;     // Width x Height words
    uint32_t *Target;      // what the planned picture shows, laid out as Colours
    uint8_t *Frame;        // the planned frame's pixels, room for the whole screen
};

constexpr uint32_t kShowsBackground = 0x01000000;
constexpr uint32_t kShowsUnknown = 0x02000000;  // differs from every picture's pixel

// A canvas of width x height that shows `shows` everywhere; null when memory runs out or the size
// does not fit 32 bits.
GifCanvasModel *CreateCanvasModel(uint32_t width, uint32_t height, uint32_t shows);
void DestroyCanvasModel(GifCanvasModel *model);

// The frame that makes the canvas show picture. next, when given, is the picture after it: where
// its background shows, the frame's disposal clears what this picture leaves. The model then shows
// what the frame and its disposal leave. The frame's pixels live in the model until the next plan.
GifFrame PlanFrame(GifCanvasModel &model, const GifPicture &picture, const GifPicture *next);
// The picture painted whole on a screen of width x height, for a canvas nobody knows: its part on
// the screen (a page with none becomes one transparent pixel), kept by the disposal.
GifFrame PaintedFrame(const GifPicture &picture, uint32_t width, uint32_t height);
// Gives a frame without a transparent index one that none of its pixels uses, where one is free. A
// frame that gives the background back then clears to transparent in every reader: some clear to
// the frame's transparent colour when it has one and to the background colour's only otherwise.
void NameTransparentIndex(GifFrame &frame);
// Whether the canvas of a screen of width x height is modelled for planning: beyond that the model
// would take more memory than the pages themselves, and pages are painted whole.
bool PlansFrames(uint32_t width, uint32_t height);

}  // namespace fmt
