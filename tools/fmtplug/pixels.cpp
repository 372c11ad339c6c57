/*
 * Converts between the pixel layouts of decoded pages and those an encoder asks for. The general
 * path expands a page to packed RGB and builds the target from that; a page that already has a
 * small enough palette can skip it and keep its indices. Both paths first size and clear the
 * target page, and the writers then rely on its stride, flags and zeroed bits. Colour palettes
 * come from libimagequant where it is built in, while grey and bilevel targets are computed here.
 */
#include "pixels.h"

#include <cstring>

#include "samples.h"

#ifdef FMTPLUG_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

namespace {

// The second bound keeps the read within 256 entries of four bytes, even where a page states a
// larger colour count.
const uint8_t *PaletteEntry(const DecodedPage &page, uint32_t index)
{
    static const uint8_t kBlack[4] = {0, 0, 0, 0};
    return index < page.colourCount && index < 256 ? &page.palette[index * 4] : kBlack;
}

// Palette entries are stored blue first with a spare fourth byte; the output is red first.
void PutEntry(const uint8_t *bgrx, uint8_t *rgb)
{
    rgb[0] = bgrx[2];
    rgb[1] = bgrx[1];
    rgb[2] = bgrx[0];
}

void SetEntry(DecodedPage *page, uint32_t index, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t *entry = &page->palette[index * 4];
    entry[0] = b;
    entry[1] = g;
    entry[2] = r;
    entry[3] = 0;
}

// Has to run before any writer. The zeroed bits matter because one-bit rows are built by OR alone,
// and the palette has room for 256 entries whatever the colour count, so SetEntry can take any
// index below 256.
void PrepareTarget(DecodedPage *page, uint32_t width, uint32_t height, uint32_t pixelKind, uint32_t colourCount,
                   uint32_t flags)
{
    page->info = PageInfo{width, height, pixelKind};
    page->stride = FmtStride(width, BitsPerPixelOf(pixelKind));
    page->bits.assign(size_t(page->stride) * height, 0);
    page->palette.assign(1024, 0);
    page->colourCount = colourCount;
    page->flags = flags;
}

void WriteRgb(const std::vector<uint8_t> &rgb, DecodedPage *page)
{
    bool rgbOrder = page->flags & PAGE_RGB_ORDER;
    for (uint32_t y = 0; y < page->info.Height; ++y) {
        const uint8_t *in = &rgb[size_t(y) * page->info.Width * 3];
        uint8_t *out = &page->bits[size_t(y) * page->stride];
        for (uint32_t x = 0; x < page->info.Width; ++x, in += 3, out += 3) {
            out[0] = rgbOrder ? in[0] : in[2];
            out[1] = in[1];
            out[2] = rgbOrder ? in[2] : in[0];
        }
    }
}

// Grey levels 0 to levels - 1 in one byte a pixel, with a grey ramp for a palette.
void WriteGreyLevels(const std::vector<uint8_t> &rgb, uint32_t levels, DecodedPage *page)
{
    // levels must be at least 2, or top is 0 and the ramp divides by it. With 4 levels top is 3
    // and the ramp is 0, 85, 170, 255; a pixel of luminance 100 gets (100 * 3 + 127) / 255 = 1 and
    // so shows as 85.
    uint32_t top = levels - 1;
    for (uint32_t i = 0; i <= top && i < 256; ++i) {
        uint8_t v = uint8_t((i * 255 + top / 2) / top);
        SetEntry(page, i, v, v, v);
    }
    for (uint32_t y = 0; y < page->info.Height; ++y) {
        const uint8_t *in = &rgb[size_t(y) * page->info.Width * 3];
        uint8_t *out = &page->bits[size_t(y) * page->stride];
        for (uint32_t x = 0; x < page->info.Width; ++x, in += 3)
            out[x] = uint8_t((Luminance(in[0], in[1], in[2]) * top + 127) / 255);
    }
}

// One bit a pixel, set where the luminance is at least half; black and white palette.
void WriteBilevel(const std::vector<uint8_t> &rgb, DecodedPage *page)
{
    // Entry 1 is white because the loop sets the bits of the light pixels. The leftmost pixel is
    // the top bit: pixel 10 lies in byte 1 under mask 0x20.
    SetEntry(page, 0, 0, 0, 0);
    SetEntry(page, 1, 255, 255, 255);
    for (uint32_t y = 0; y < page->info.Height; ++y) {
        const uint8_t *in = &rgb[size_t(y) * page->info.Width * 3];
        uint8_t *out = &page->bits[size_t(y) * page->stride];
        for (uint32_t x = 0; x < page->info.Width; ++x, in += 3)
            if (Luminance(in[0], in[1], in[2]) >= 128) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
}

// Every pixel of an indexed page holds an index below limit.
bool IndicesBelow(const DecodedPage &page, uint32_t limit)
{
    // Reads a byte for each pixel, so it does not suit bilevel rows; the padding after the width
    // is not looked at.
    for (uint32_t y = 0; y < page.info.Height; ++y) {
        const uint8_t *row = &page.bits[size_t(y) * page.stride];
        for (uint32_t x = 0; x < page.info.Width; ++x)
            if (row[x] >= limit) return false;
    }
    return true;
}

#ifdef FMTPLUG_HAVE_IMAGEQUANT
// libimagequant reports each stage from 0 to 100 %; building the palette takes the first half of
// the bar, remapping the pixels to it the second.
struct QuantizeProgress {
    ProgressBar *bar;
    // Where the stage starts on the bar: 0 for building, 50 for remapping.
    uint32_t base;
};

int ReportQuantizing(float percent, void *context)
{
    auto *progress = static_cast<QuantizeProgress *>(context);
    // Held to 0 to 50, so a stage cannot run past its half: 60 % of the remapping reports 50 + 30
    // = 80.
    uint32_t half = percent <= 0 ? 0 : percent >= 100 ? 50 : uint32_t(percent / 2);
    progress->bar->Report(PROGRESS_STEP, progress->base + half);
    // Tells libimagequant to go on; 0 would make it abort.
    return 1;
}

// Expects a prepared page: its colour count is the limit on entry and the number of colours found
// on success. The steps are chained through ok, so a failure skips the rest but still reaches the
// clean-up.
bool Quantize(const std::vector<uint8_t> &rgb, DecodedPage *page, ProgressBar *bar, std::string *error)
{
    uint32_t width = page->info.Width, height = page->info.Height;
    // Filled with 255 and then overwritten three bytes in four, which leaves every pixel opaque.
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
    for (size_t i = 0; i < size_t(width) * height; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
    std::vector<uint8_t> indices(size_t(width) * height);
    liq_attr *attr = liq_attr_create();
    // These stay in scope until the library's objects are destroyed, since the callbacks get
    // pointers to them.
    QuantizeProgress building{bar, 0}, remapping{bar, 50};
    if (attr && bar) {
        bar->Report(PROGRESS_BEGIN, 100);
        liq_attr_set_progress_callback(attr, ReportQuantizing, &building);
    }
    // The library reads the pixels from rgba rather than from a copy, so the vector must outlive
    // the image. A gamma of 0 selects its default.
    liq_image *image = attr ? liq_image_create_rgba(attr, rgba.data(), int(width), int(height), 0) : nullptr;
    liq_result *result = nullptr;
    bool ok = image && liq_set_max_colors(attr, int(page->colourCount)) == LIQ_OK &&
              liq_image_quantize(image, attr, &result) == LIQ_OK && liq_set_dithering_level(result, 1.0f) == LIQ_OK;
    if (ok && bar) liq_result_set_progress_callback(result, ReportQuantizing, &remapping);
    ok = ok && liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK;
    if (ok && bar) bar->Report(PROGRESS_END, 0);
    if (ok) {
        // Fetched after the remapping, which may still adjust the colours.
        const liq_palette *palette = liq_get_palette(result);
        page->colourCount = palette->count;
        for (uint32_t i = 0; i < palette->count; ++i)
            SetEntry(page, i, palette->entries[i].r, palette->entries[i].g, palette->entries[i].b);
        // The indices are packed without padding, while the page's rows are a stride apart.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&page->bits[size_t(y) * page->stride], &indices[size_t(y) * width], width);
    }
    if (result) liq_result_destroy(result);
    if (image) liq_image_destroy(image);
    if (attr) liq_attr_destroy(attr);
    if (!ok) *error = "libimagequant could not build a palette";
    return ok;
}
#else
// Only colour indexed targets come here, so the other conversions work without the library.
bool Quantize(const std::vector<uint8_t> &, DecodedPage *, ProgressBar *, std::string *error)
{
    *error = "this fmtplug was built without libimagequant and cannot make palettes";
    return false;
}
#endif

}  // namespace

// The weights add up to 1000, so white stays exactly 255; pure red gives (76245 + 500) / 1000 =
// 76.
uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((299u * r + 587u * g + 114u * b + 500) / 1000); }

std::vector<uint8_t> ExpandToRgb(const DecodedPage &page)
{
    if (IsExtendedKind(page.info.PixelKind)) return WideToRgb(WidenPage(page));
    uint32_t width = page.info.Width;
    std::vector<uint8_t> rgb(size_t(width) * page.info.Height * 3);
    for (uint32_t y = 0; y < page.info.Height; ++y) {
        const uint8_t *in = &page.bits[size_t(y) * page.stride];
        uint8_t *out = &rgb[size_t(y) * width * 3];
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            switch (page.info.PixelKind) {
            case PIXEL_BILEVEL:
                // The bit is looked up rather than taken as black or white, so a page whose entry
                // 0 is white comes out right.
                PutEntry(PaletteEntry(page, (in[x / 8] >> (7 - x % 8)) & 1), out);
                break;
            case PIXEL_RGB: {
                const uint8_t *p = in + size_t(x) * 3;
                bool rgbOrder = page.flags & PAGE_RGB_ORDER;
                out[0] = rgbOrder ? p[0] : p[2];
                out[1] = p[1];
                out[2] = rgbOrder ? p[2] : p[0];
                break;
            }
            default:  // grey and indexed: one byte, an index into the palette
                PutEntry(PaletteEntry(page, in[x]), out);
            }
        }
    }
    return rgb;
}

bool MakeSavePixels(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height, uint32_t pixelKind,
                    uint32_t colourCount, uint32_t flags, bool grey, DecodedPage *page, std::string *error,
                    ProgressBar *progress)
{
    bool paletted = pixelKind == PIXEL_INDEXED || pixelKind == PIXEL_BILEVEL;
    // The palette holds 256 entries, and a grey ramp needs two levels to have a step. Kinds
    // without a palette may pass a count of 0.
    if (colourCount > 256 || (paletted && colourCount < 2)) {
        *error = "the save check asked for " + std::to_string(colourCount) + " palette entries";
        return false;
    }
    // From here on the page's old content is gone, even if a later step fails.
    PrepareTarget(page, width, height, pixelKind, colourCount, flags);
    switch (pixelKind) {
    case PIXEL_RGB:
        WriteRgb(rgb, page);
        return true;
    case PIXEL_BILEVEL:
        WriteBilevel(rgb, page);
        return true;
    case PIXEL_GRAY:
        WriteGreyLevels(rgb, 256, page);
        return true;
    case PIXEL_INDEXED:
        // Grey levels need no search for colours: the ramp spreads evenly over the count asked
        // for.
        if (!grey) return Quantize(rgb, page, progress, error);
        WriteGreyLevels(rgb, colourCount, page);
        return true;
    default:
        *error = "the save check answered an unknown pixel kind " + std::to_string(pixelKind);
        return false;
    }
}

bool KeepIndexedPixels(const DecodedPage &source, uint32_t pixelKind, uint32_t colourCount, uint32_t flags, bool grey,
                       DecodedPage *page)
{
    uint32_t kind = source.info.PixelKind;
    bool paletted = kind == PIXEL_INDEXED || kind == PIXEL_BILEVEL;
    bool target = pixelKind == PIXEL_INDEXED || pixelKind == PIXEL_BILEVEL;
    // The two limits together keep the source's count within 256, so the palette copy below fits
    // the target.
    if (!target || grey || !paletted || source.colourCount > colourCount || colourCount > 256) return false;
    // The packing below shifts whole index bytes: a 2 at x = 1 would become 0x80 and set pixel 0
    // instead.
    if (pixelKind == PIXEL_BILEVEL && kind == PIXEL_INDEXED && !IndicesBelow(source, 2)) return false;
    uint32_t width = source.info.Width;
    // Takes the source's own colour count, which may be smaller than the limit given.
    PrepareTarget(page, width, source.info.Height, pixelKind, source.colourCount, flags);
    std::memcpy(page->palette.data(), source.palette.data(), size_t(source.colourCount) * 4);
    for (uint32_t y = 0; y < source.info.Height; ++y) {
        const uint8_t *in = &source.bits[size_t(y) * source.stride];
        uint8_t *out = &page->bits[size_t(y) * page->stride];
        // Copied row by row because the strides may differ; 10 bilevel pixels take (10 + 7) / 8 =
        // 2 bytes. Otherwise bits are spread to one byte each, or bytes of 0 and 1 are packed into
        // the zeroed rows.
        if (kind == pixelKind)
            std::memcpy(out, in, pixelKind == PIXEL_BILEVEL ? (size_t(width) + 7) / 8 : width);
        else if (kind == PIXEL_BILEVEL)
            for (uint32_t x = 0; x < width; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1;
        else
            for (uint32_t x = 0; x < width; ++x) out[x / 8] |= uint8_t(in[x] << (7 - x % 8));
    }
    return true;
}
