// Frame planning by difference. Pixels are compared by the colour they show, not by index, so pages
// with tables of their own are compared as a viewer sees them. The transparent index is one that no
// painted pixel of the frame uses, taken first among the table's unused entries; without a free one
// the frame paints every pixel of its rectangle.
#include "gif/gif_frames.h"

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kMaxColours = 256;

// A rectangle of the screen; empty while Right <= Left.
struct Box {
    uint32_t Left = UINT32_MAX, Top = UINT32_MAX, Right = 0, Bottom = 0;

    bool Empty() const { return Right <= Left; }
    void Add(uint32_t x, uint32_t y)
    {
        if (x < Left) Left = x;
        if (x + 1 > Right) Right = x + 1;
        if (y < Top) Top = y;
        if (y + 1 > Bottom) Bottom = y + 1;
    }
    void Add(const Box &other)
    {
        if (other.Empty()) return;
        Add(other.Left, other.Top);
        Add(other.Right - 1, other.Bottom - 1);
    }
};

bool BackgroundAt(const GifPicture &picture, uint32_t x, uint32_t y)
{
    if (!picture.Background) return false;
    return (picture.Background[size_t(y) * GifMaskStride(picture.Width) + (x >> 3)] >> (x & 7)) & 1;
}

// The colour of every index; entries beyond the palette are black, as the written table has them.
void ColoursOf(const GifPicture &picture, uint32_t colours[kMaxColours])
{
    uint32_t count = picture.ColourCount < kMaxColours ? picture.ColourCount : kMaxColours;
    for (uint32_t i = 0; i < kMaxColours; ++i) {
        const uint8_t *e = picture.Palette + i * 4;
        colours[i] = i < count ? uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0] : 0;
    }
}

uint32_t Shown(const GifPicture &picture, const uint32_t colours[kMaxColours], uint32_t x, uint32_t y)
{
    if (BackgroundAt(picture, x, y)) return kShowsBackground;
    return colours[picture.Pixels[size_t(y) * picture.Stride + x]];
}

// Where the picture differs from what the model shows.
Box ChangedBox(const GifCanvasModel &model, const GifPicture &picture, const uint32_t colours[kMaxColours])
{
    Box box;
    for (uint32_t y = 0; y < picture.Height; ++y) {
        const uint32_t *row = model.Colours + size_t(y) * model.Width;
        for (uint32_t x = 0; x < picture.Width; ++x)
            if (Shown(picture, colours, x, y) != row[x]) box.Add(x, y);
    }
    return box;
}

// Where next shows the background but the canvas, once picture is drawn, would not.
Box UncoverBox(const GifCanvasModel &model, const GifPicture &picture, const uint32_t colours[kMaxColours],
               const GifPicture &next)
{
    Box box;
    if (!next.Background) return box;
    for (uint32_t y = 0; y < next.Height; ++y)
        for (uint32_t x = 0; x < next.Width; ++x) {
            if (!BackgroundAt(next, x, y)) continue;
            bool drawn = x < picture.Width && y < picture.Height;
            uint32_t after = drawn ? Shown(picture, colours, x, y) : model.Colours[size_t(y) * model.Width + x];
            if (after != kShowsBackground) box.Add(x, y);
        }
    return box;
}

uint32_t TableEntries(uint32_t needed)
{
    uint32_t entries = 2;
    while (entries < needed && entries < kMaxColours) entries *= 2;
    return entries;
}

// Fills the frame's pixels: the picture's index where a pixel changes, else the transparent index,
// which none of the painted pixels uses.
void FillFrame(GifCanvasModel &model, const GifPicture &picture, const uint32_t colours[kMaxColours],
               GifFrame &frame)
{
    bool used[kMaxColours] = {};
    bool keeps = false;
    uint32_t highest = 0;
    uint8_t *out = model.Frame;
    for (uint32_t y = 0; y < frame.Height; ++y)
        for (uint32_t x = 0; x < frame.Width; ++x) {
            uint32_t sx = frame.Left + x, sy = frame.Top + y;
            bool inside = sx < picture.Width && sy < picture.Height;
            uint32_t now = model.Colours[size_t(sy) * model.Width + sx];
            uint32_t shown = inside ? Shown(picture, colours, sx, sy) : now;
            if (shown == now || shown == kShowsBackground) {
                keeps = true;
                *out++ = 0;
                continue;
            }
            uint8_t index = picture.Pixels[size_t(sy) * picture.Stride + sx];
            used[index] = true;
            if (index > highest) highest = index;
            *out++ = index;
        }
    frame.Colours = picture.ColourCount > highest ? picture.ColourCount : highest + 1;
    if (frame.Colours > kMaxColours) frame.Colours = kMaxColours;
    // An entry the table has anyway, then one of the palette's, and only then one that widens it.
    uint32_t entries = TableEntries(frame.Colours), free = kMaxColours;
    auto take = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to && free == kMaxColours; ++i)
            if (!used[i]) free = i;
    };
    take(frame.Colours, entries);
    take(0, frame.Colours);
    take(entries, kMaxColours);
    frame.Transparent = keeps && free < kMaxColours;
    if (!keeps) return;
    if (frame.Transparent) {
        frame.TransparentIndex = uint8_t(free);
        if (free >= entries) frame.Colours = free + 1;
    }
    // Pixels kept take the transparent index; without one they paint what they show already.
    out = model.Frame;
    for (uint32_t y = 0; y < frame.Height; ++y)
        for (uint32_t x = 0; x < frame.Width; ++x, ++out) {
            uint32_t sx = frame.Left + x, sy = frame.Top + y;
            bool inside = sx < picture.Width && sy < picture.Height;
            uint32_t now = model.Colours[size_t(sy) * model.Width + sx];
            uint32_t shown = inside ? Shown(picture, colours, sx, sy) : now;
            if (shown != now && shown != kShowsBackground) continue;
            *out = frame.Transparent ? uint8_t(free) : inside ? picture.Pixels[size_t(sy) * picture.Stride + sx] : 0;
            if (*out >= frame.Colours) frame.Colours = *out + 1u;
        }
}

// The model after the frame and its disposal.
void ApplyFrame(GifCanvasModel &model, const GifFrame &frame, const uint32_t colours[kMaxColours])
{
    const uint8_t *in = frame.Pixels;
    for (uint32_t y = 0; y < frame.Height; ++y) {
        uint32_t *row = model.Colours + size_t(frame.Top + y) * model.Width + frame.Left;
        for (uint32_t x = 0; x < frame.Width; ++x, ++in) {
            if (frame.Disposal == 2)
                row[x] = kShowsBackground;
            else if (!frame.Transparent || *in != frame.TransparentIndex)
                row[x] = colours[*in];
        }
    }
}

}  // namespace

GifCanvasModel *CreateCanvasModel(uint32_t width, uint32_t height, uint32_t shows)
{
    uint64_t pixels = uint64_t(width) * height;
    if (pixels == 0 || pixels * 4 > UINT32_MAX) return nullptr;
    auto *model = static_cast<GifCanvasModel *>(AllocateBlock(sizeof(GifCanvasModel)));
    if (!model) return nullptr;
    model->Width = width;
    model->Height = height;
    model->Colours = static_cast<uint32_t *>(AllocateBlock(uint32_t(pixels * 4)));
    model->Frame = static_cast<uint8_t *>(AllocateBlock(uint32_t(pixels)));
    if (!model->Colours || !model->Frame) {
        DestroyCanvasModel(model);
        return nullptr;
    }
    for (uint64_t i = 0; i < pixels; ++i) model->Colours[i] = shows;
    return model;
}

void DestroyCanvasModel(GifCanvasModel *model)
{
    if (!model) return;
    FreeBlock(model->Colours);
    FreeBlock(model->Frame);
    FreeBlock(model);
}

GifFrame PlanFrame(GifCanvasModel &model, const GifPicture &shown, const GifPicture *next)
{
    GifPicture picture = shown;
    if (picture.Width > model.Width) picture.Width = model.Width;
    if (picture.Height > model.Height) picture.Height = model.Height;
    uint32_t colours[kMaxColours];
    ColoursOf(picture, colours);
    Box box = ChangedBox(model, picture, colours);
    GifFrame frame{};
    frame.Disposal = 1;
    if (next) {
        Box uncover = UncoverBox(model, picture, colours, *next);
        if (!uncover.Empty()) frame.Disposal = 2;
        box.Add(uncover);
    }
    // Nothing changes: one kept pixel, so that the page is still there.
    if (box.Empty()) box.Add(0, 0);
    frame.Left = box.Left;
    frame.Top = box.Top;
    frame.Width = box.Right - box.Left;
    frame.Height = box.Bottom - box.Top;
    frame.Pixels = model.Frame;
    FillFrame(model, picture, colours, frame);
    ApplyFrame(model, frame, colours);
    return frame;
}

}  // namespace fmt
