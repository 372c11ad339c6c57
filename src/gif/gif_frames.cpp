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

// What the canvas is to show: the picture where it reaches, what it shows now beyond. Where the
// picture differs from what the model shows goes into box.
void ShowPicture(const GifCanvasModel &model, const GifPicture &picture, const uint32_t colours[kMaxColours],
                 Box &box)
{
    MemMove(model.Target, model.Colours, uint32_t(uint64_t(model.Width) * model.Height * 4));
    for (uint32_t y = 0; y < picture.Height; ++y) {
        const uint8_t *pixels = picture.Pixels + size_t(y) * picture.Stride;
        uint32_t *target = model.Target + size_t(y) * model.Width;
        const uint32_t *now = model.Colours + size_t(y) * model.Width;
        for (uint32_t x = 0; x < picture.Width; ++x) target[x] = colours[pixels[x]];
        if (picture.Background)
            for (uint32_t x = 0; x < picture.Width; ++x)
                if (BackgroundAt(picture, x, y)) target[x] = kShowsBackground;
        uint32_t first = 0, last = picture.Width;
        while (first < last && target[first] == now[first]) ++first;
        while (last > first && target[last - 1] == now[last - 1]) --last;
        if (first == last) continue;
        box.Add(first, y);
        box.Add(last - 1, y);
    }
}

// Where next shows the background but the canvas, once the picture is drawn, would not.
Box UncoverBox(const GifCanvasModel &model, const GifPicture &next)
{
    Box box;
    if (!next.Background) return box;
    uint32_t width = next.Width < model.Width ? next.Width : model.Width;
    uint32_t height = next.Height < model.Height ? next.Height : model.Height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (BackgroundAt(next, x, y) && model.Target[size_t(y) * model.Width + x] != kShowsBackground) box.Add(x, y);
    return box;
}

uint32_t TableEntries(uint32_t needed)
{
    uint32_t entries = 2;
    while (entries < needed && entries < kMaxColours) entries *= 2;
    return entries;
}

// An index no pixel uses: an entry the table has anyway, then one of the palette's, and only then
// one that widens the table; kMaxColours when every index is used.
uint32_t FreeIndex(const bool used[kMaxColours], uint32_t colours)
{
    uint32_t entries = TableEntries(colours), free = kMaxColours;
    auto take = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to && free == kMaxColours; ++i)
            if (!used[i]) free = i;
    };
    take(colours, entries);
    take(0, colours);
    take(entries, kMaxColours);
    return free;
}

// Fills the frame's pixels: the picture's index where a pixel changes, else the transparent index,
// which none of the painted pixels uses.
void FillFrame(GifCanvasModel &model, const GifPicture &picture, GifFrame &frame)
{
    bool used[kMaxColours] = {};
    // A frame over background, or one that gives the background back, names a transparent index
    // even when none of its pixels takes it: some readers show the background as transparent only
    // then, clearing to the frame's transparent colour and else to the background colour's.
    bool keeps = picture.Background != nullptr || frame.Disposal == 2;
    uint32_t highest = 0;
    uint8_t *out = model.Frame;
    for (uint32_t y = 0; y < frame.Height; ++y) {
        size_t row = size_t(frame.Top + y) * model.Width + frame.Left;
        const uint32_t *now = model.Colours + row, *target = model.Target + row;
        bool inside = frame.Top + y < picture.Height;
        const uint8_t *pixels = inside ? picture.Pixels + size_t(frame.Top + y) * picture.Stride + frame.Left : nullptr;
        for (uint32_t x = 0; x < frame.Width; ++x) {
            if (target[x] == now[x] || target[x] == kShowsBackground) {
                keeps = true;
                *out++ = 0;
                continue;
            }
            // A changed pixel lies inside the picture: beyond it the target is what the canvas shows.
            uint8_t index = pixels[x];
            used[index] = true;
            if (index > highest) highest = index;
            *out++ = index;
        }
    }
    frame.Colours = picture.ColourCount > highest ? picture.ColourCount : highest + 1;
    if (frame.Colours > kMaxColours) frame.Colours = kMaxColours;
    uint32_t entries = TableEntries(frame.Colours), free = FreeIndex(used, frame.Colours);
    frame.Transparent = keeps && free < kMaxColours;
    if (!keeps) return;
    if (frame.Transparent) {
        frame.TransparentIndex = uint8_t(free);
        if (free >= entries) frame.Colours = free + 1;
    }
    // Pixels kept take the transparent index; without one they paint what they show already.
    out = model.Frame;
    for (uint32_t y = 0; y < frame.Height; ++y) {
        uint32_t sy = frame.Top + y;
        size_t row = size_t(sy) * model.Width + frame.Left;
        const uint32_t *now = model.Colours + row, *target = model.Target + row;
        for (uint32_t x = 0; x < frame.Width; ++x, ++out) {
            if (target[x] != now[x] && target[x] != kShowsBackground) continue;
            uint32_t sx = frame.Left + x;
            bool inside = sx < picture.Width && sy < picture.Height;
            *out = frame.Transparent ? uint8_t(free) : inside ? picture.Pixels[size_t(sy) * picture.Stride + sx] : 0;
            if (*out >= frame.Colours) frame.Colours = *out + 1u;
        }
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
    model->Target = static_cast<uint32_t *>(AllocateBlock(uint32_t(pixels * 4)));
    model->Frame = static_cast<uint8_t *>(AllocateBlock(uint32_t(pixels)));
    if (!model->Colours || !model->Target || !model->Frame) {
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
    FreeBlock(model->Target);
    FreeBlock(model->Frame);
    FreeBlock(model);
}

GifFrame PlanFrame(GifCanvasModel &model, const GifPicture &shown, const GifPicture *next)
{
    GifPicture picture = shown;
    if (picture.Width > model.Width) picture.Width = model.Width;
    if (picture.Height > model.Height) picture.Height = model.Height;
    // A page of no width or no height has no pixels at all (and may come without them).
    if (!picture.Width || !picture.Height) picture.Width = picture.Height = 0;
    uint32_t colours[kMaxColours];
    ColoursOf(picture, colours);
    Box box;
    ShowPicture(model, picture, colours, box);
    GifFrame frame{};
    frame.Disposal = 1;
    if (next) {
        Box uncover = UncoverBox(model, *next);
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
    frame.Stride = frame.Width;
    FillFrame(model, picture, frame);
    ApplyFrame(model, frame, colours);
    return frame;
}

GifFrame PaintedFrame(const GifPicture &picture, uint32_t width, uint32_t height)
{
    static const uint8_t kTransparentPixel = 0;
    GifFrame frame{};
    frame.Disposal = 1;
    frame.Width = picture.Width < width ? picture.Width : width;
    frame.Height = picture.Height < height ? picture.Height : height;
    frame.Colours = picture.ColourCount;
    if (!frame.Width || !frame.Height) {
        frame.Width = frame.Height = 1;
        frame.Pixels = &kTransparentPixel;
        frame.Stride = 1;
        frame.Transparent = true;
        if (frame.Colours < 1) frame.Colours = 1;
        return frame;
    }
    frame.Pixels = picture.Pixels;
    frame.Stride = picture.Stride;
    for (uint32_t y = 0; y < frame.Height && frame.Colours < kMaxColours; ++y) {
        const uint8_t *row = picture.Pixels + size_t(y) * picture.Stride;
        for (uint32_t x = 0; x < frame.Width; ++x)
            if (row[x] >= frame.Colours) frame.Colours = row[x] + 1u;
    }
    return frame;
}

void NameTransparentIndex(GifFrame &frame)
{
    if (frame.Transparent) return;
    bool used[kMaxColours] = {};
    for (uint32_t y = 0; y < frame.Height; ++y) {
        const uint8_t *row = frame.Pixels + size_t(y) * frame.Stride;
        for (uint32_t x = 0; x < frame.Width; ++x) used[row[x]] = true;
    }
    uint32_t free = FreeIndex(used, frame.Colours);
    if (free == kMaxColours) return;
    frame.Transparent = true;
    frame.TransparentIndex = uint8_t(free);
    if (free >= frame.Colours) frame.Colours = free + 1;
}

bool PlansFrames(uint32_t width, uint32_t height)
{
    constexpr uint64_t kModelBudget = 128ull << 20;  // bytes: two words and a byte a pixel
    return uint64_t(width) * height * 9 <= kModelBudget;
}

}  // namespace fmt
