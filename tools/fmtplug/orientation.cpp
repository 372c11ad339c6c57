/*
 * Turns a page by walking its source pixels and writing each one where a formula for the
 * orientation puts it, in a new bitmap that then replaces the old. Orientations from 5 up exchange
 * width and height, so the new size and stride are worked out before any pixel moves.
 */
#include "orientation.h"

#include <cstring>

#include "memory_need.h"

namespace {

// Where source pixel (x, y) of a width x height page goes, for orientations 2 to 8.
void Destination(uint32_t orientation, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t *dx,
                 uint32_t *dy)
{
    switch (orientation) {
    case 2:  *dx = width - 1 - x;  *dy = y;              break;  // mirrored left to right
    case 3:  *dx = width - 1 - x;  *dy = height - 1 - y; break;  // turned 180 degrees
    case 4:  *dx = x;              *dy = height - 1 - y; break;  // mirrored top to bottom
    case 5:  *dx = y;              *dy = x;              break;  // transposed
    // In a page 3 wide and 2 high, pixel (0, 0) goes to (1, 0), the top right corner of the 2 x 3
    // result.
    case 6:  *dx = height - 1 - y; *dy = x;              break;  // turned 90 degrees clockwise
    case 7:  *dx = height - 1 - y; *dy = width - 1 - x;  break;  // transversed
    default: *dx = y;              *dy = width - 1 - x;  break;  // 8: turned 90 degrees anticlockwise
    }
}

bool GetBit(const uint8_t *row, uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// Sets bits but does not clear them, so the target has to start as zeros.
void SetBit(uint8_t *row, uint32_t x, bool on)
{
    if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
}

}  // namespace

uint32_t PageOrientation(const DecodedPage &page)
{
    const HostProperty *p = FindProperty(page, PROP_ORNT);
    // A value of another type or outside 1 to 8 counts as 1, upright.
    return p && p->type == PROP_INT && p->number >= 1 && p->number <= 8 ? p->number : 1;
}

bool ApplyOrientation(DecodedPage *page, uint32_t orientation)
{
    if (orientation < 2 || orientation > 8) return false;
    const uint32_t width = page->info.Width, height = page->info.Height;
    const bool swapped = orientation >= 5;
    PageInfo turned = page->info;
    turned.Width = swapped ? height : width;
    turned.Height = swapped ? width : height;
    // At one bit a pixel bytes is 0 and is not used; pixels of the other kinds move as whole
    // bytes.
    const uint32_t bits = BitsPerPixelOf(page->info.PixelKind), bytes = bits / 8;
    const uint32_t stride = uint32_t(RowBytes(turned.Width, turned.PixelKind));
    std::vector<uint8_t> out(size_t(BitmapBytes(turned)), 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = page->bits.data() + size_t(y) * page->stride;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t dx, dy;
            Destination(orientation, width, height, x, y, &dx, &dy);
            uint8_t *target = out.data() + size_t(dy) * stride;
            if (bits == 1)
                SetBit(target, dx, GetBit(row, x));
            else
                std::memcpy(target + size_t(dx) * bytes, row + size_t(x) * bytes, bytes);
        }
    }
    // Replaced only after the loop, which reads the old bits through the old stride.
    page->info = turned;
    page->stride = stride;
    page->bits = std::move(out);
    for (HostProperty &p : page->properties)
        if (p.key == PROP_ORNT) p.number = 1;
    return true;
}
