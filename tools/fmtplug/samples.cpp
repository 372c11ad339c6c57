/*
 * Converts between DecodedPage and WideImage, which holds interleaved samples, red first and alpha
 * last. WidenPage resolves palette, channel order and sample depth on the way in; WideToPage,
 * WideToIndexed and WideToRgb produce the form a target needs. Samples are stretched to 0 to 65535
 * whatever their source, while sampleBits remembers the original depth. Where alpha is dropped for
 * a target without it, the colour is first composed over white. ShapeOf is the shared table of
 * channels and widths that the conversions follow, so a new kind needs its entry there.
 */
#include "samples.h"

#include <cstring>
#include <map>
#include <utility>

namespace {

uint16_t Load16(const uint8_t *p)
{
    uint16_t v;
    // Copied as bytes, since a position in a byte buffer need not be aligned for uint16_t; the
    // host's byte order applies.
    std::memcpy(&v, p, 2);
    return v;
}

void Store16(uint8_t *p, uint32_t v)
{
    const uint16_t s = uint16_t(v);
    std::memcpy(p, &s, 2);
}

// 255 * 257 is exactly 65535, and Reduce16 brings each widened 8-bit value back unchanged.
uint32_t Widen8(uint32_t v) { return v * 257u; }
uint32_t Reduce16(uint32_t v) { return (v * 255u + 32767u) / 65535u; }
// 2047 is half of 4095 and rounds: 2048 becomes 32776 and 4095 becomes 65535.
uint32_t Widen12(uint32_t v) { return (v * 65535u + 2047u) / 4095u; }

// Channels of each kind: colours and whether alpha follows.
struct KindShape {
    uint32_t colours;
    bool alpha;
    bool wide;
};

KindShape ShapeOf(uint32_t kind)
{
    switch (kind) {
    case PIXEL_RGB: return {3, false, false};
    case PIXEL_RGBA: return {3, true, false};
    case PIXEL_GRAY_ALPHA: return {1, true, false};
    case PIXEL_GRAY16: return {1, false, true};
    case PIXEL_GRAY_ALPHA16: return {1, true, true};
    case PIXEL_RGB16: return {3, false, true};
    case PIXEL_RGBA16: return {3, true, true};
    default: return {1, false, false};  // palette kinds, read through the palette
    }
}

// Through the palette; an index beyond it is black.
void PaletteSamples(const DecodedPage &page, uint32_t index, uint16_t *out)
{
    // The palette has 256 entries of four bytes, so the second test holds even if colourCount
    // claims more.
    if (index >= page.colourCount || index >= 256) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const uint8_t *e = &page.palette[index * 4];
    // Entries are stored blue, green, red; the samples leave as red, green, blue.
    out[0] = uint16_t(Widen8(e[2]));
    out[1] = uint16_t(Widen8(e[1]));
    out[2] = uint16_t(Widen8(e[0]));
}

// 16-bit pages whose 'BPP ' gives 12 bits a colour sample hold 12-bit values.
uint32_t SampleBitsOf(const DecodedPage &page, const KindShape &shape)
{
    if (!shape.wide) return 8;
    const HostProperty *bpp = FindProperty(page, PROP_BPP);
    // Alpha is not counted: 12-bit colour is 36 and 12-bit grey is 12, with or without alpha.
    return bpp && bpp->number == 12 * shape.colours ? 12 : 16;
}

bool AllGrey(const DecodedPage &page)
{
    for (uint32_t i = 0; i < page.colourCount && i < 256; ++i) {
        const uint8_t *e = &page.palette[i * 4];
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}

uint32_t ComposeOverWhite16(uint32_t colour, uint32_t alpha)
{
    // The two weights add up to 65535, so the sum is at most 65535 * 65535 + 32767 = 4294868992
    // and fits 32 bits. Alpha 0 gives white, and alpha 65535 gives the colour unchanged.
    return (colour * alpha + 65535u * (65535u - alpha) + 32767u) / 65535u;
}

}  // namespace

bool WideImage::AnyTransparency() const
{
    if (!HasAlpha()) return false;
    // Alpha is the last channel of a pixel, so stepping by channels from channels - 1 visits the
    // alphas alone.
    for (size_t i = channels - 1; i < samples.size(); i += channels)
        if (samples[i] != 65535) return true;
    return false;
}

bool WideImage::BinaryAlpha() const
{
    // No alpha counts as binary, which lets WideToIndexed take opaque images.
    if (!HasAlpha()) return true;
    for (size_t i = channels - 1; i < samples.size(); i += channels)
        if (samples[i] != 0 && samples[i] != 65535) return false;
    return true;
}

bool IsExtendedKind(uint32_t pixelKind) { return pixelKind > PIXEL_RGB && FmtPixelBits(pixelKind) != 0; }
bool KindHasAlpha(uint32_t pixelKind) { return IsExtendedKind(pixelKind) && ShapeOf(pixelKind).alpha; }
bool KindIsWide(uint32_t pixelKind) { return IsExtendedKind(pixelKind) && ShapeOf(pixelKind).wide; }

uint32_t PageSampleBits(const DecodedPage &page) { return SampleBitsOf(page, ShapeOf(page.info.PixelKind)); }

bool SavesAsItIs(const DecodedPage &page, uint32_t pixelKind, uint32_t flags)
{
    const uint32_t kind = page.info.PixelKind;
    // Only the two 8-bit kinds with alpha can qualify. RGBA must also agree in channel order,
    // while grey with alpha has no order to compare.
    if (kind != pixelKind || (kind != PIXEL_RGBA && kind != PIXEL_GRAY_ALPHA)) return false;
    return kind == PIXEL_GRAY_ALPHA || (page.flags & PAGE_RGB_ORDER) == (flags & PAGE_RGB_ORDER);
}

WideImage WidenPage(const DecodedPage &page)
{
    const uint32_t kind = page.info.PixelKind;
    const KindShape shape = ShapeOf(kind);
    const bool palette = kind == PIXEL_BILEVEL || kind == PIXEL_GRAY || kind == PIXEL_INDEXED;
    WideImage image;
    image.width = page.info.Width;
    image.height = page.info.Height;
    // A grey page takes one channel only when its palette is all grey; bilevel and indexed pages
    // take three even if their colours are grey.
    image.channels = palette ? (kind == PIXEL_GRAY && AllGrey(page) ? 1 : 3) : shape.colours + (shape.alpha ? 1 : 0);
    image.sampleBits = SampleBitsOf(page, shape);
    image.samples.resize(size_t(image.width) * image.height * image.channels);
    const bool rgbOrder = page.flags & PAGE_RGB_ORDER;
    const uint32_t samples = shape.colours + (shape.alpha ? 1 : 0);
    const uint32_t bytes = shape.wide ? 2 : 1;
    uint16_t *out = image.samples.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = &page.bits[size_t(y) * page.stride];
        for (uint32_t x = 0; x < image.width; ++x, out += image.channels) {
            if (palette) {
                // Bilevel rows pack eight pixels a byte, leftmost in the high bit: x = 9 is bit 6
                // of the second byte.
                const uint32_t index = kind == PIXEL_BILEVEL ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                uint16_t rgb[3];
                PaletteSamples(page, index, rgb);
                // With one channel only the first sample is copied, which AllGrey has shown to
                // equal the other two.
                std::memcpy(out, rgb, 2 * image.channels);
                continue;
            }
            const uint8_t *p = row + size_t(x) * samples * bytes;
            for (uint32_t c = 0; c < samples; ++c) {
                const uint32_t v = bytes == 2 ? Load16(p + 2 * c) : p[c];
                // 8-bit and 12-bit samples are stretched to the full range; 16-bit ones pass as
                // they are.
                out[c] = uint16_t(bytes == 1 ? Widen8(v) : image.sampleBits == 12 ? Widen12(v) : v);
            }
            // Without PAGE_RGB_ORDER the page stores blue first, while the image wants red first.
            if (shape.colours == 3 && !rgbOrder) std::swap(out[0], out[2]);
        }
    }
    return image;
}

WideImage Opaque(const WideImage &image)
{
    if (!image.HasAlpha()) return image;
    WideImage out = image;
    out.channels = image.channels - 1;
    out.samples.resize(size_t(image.width) * image.height * out.channels);
    for (size_t p = 0; p < size_t(image.width) * image.height; ++p) {
        // out.channels doubles as the index of alpha in the input pixel, because alpha follows the
        // colours.
        const uint16_t *in = &image.samples[p * image.channels];
        for (uint32_t c = 0; c < out.channels; ++c)
            out.samples[p * out.channels + c] = uint16_t(ComposeOverWhite16(in[c], in[out.channels]));
    }
    return out;
}

std::vector<uint8_t> WideToRgb(const WideImage &image)
{
    std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
    const uint32_t colours = image.IsGrey() ? 1 : 3;
    for (size_t p = 0; p < size_t(image.width) * image.height; ++p) {
        const uint16_t *in = &image.samples[p * image.channels];
        // An image without alpha counts as opaque, and composing then returns the colour
        // unchanged.
        const uint32_t alpha = image.HasAlpha() ? in[colours] : 65535;
        for (uint32_t c = 0; c < 3; ++c) rgb[p * 3 + c] = uint8_t(Reduce16(ComposeOverWhite16(in[c % colours], alpha)));
    }
    return rgb;
}

void WideToPage(const WideImage &image, uint32_t pixelKind, uint32_t flags, DecodedPage *page)
{
    const KindShape shape = ShapeOf(pixelKind);
    page->info = PageInfo{image.width, image.height, pixelKind};
    page->stride = uint32_t(FmtStride(image.width, FmtPixelBits(pixelKind)));
    page->bits.assign(size_t(page->stride) * image.height, 0);
    page->palette.assign(1024, 0);
    page->colourCount = 0;
    page->flags = flags;
    const uint32_t colours = image.IsGrey() ? 1 : 3;
    const bool rgbOrder = flags & PAGE_RGB_ORDER;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t *out = &page->bits[size_t(y) * page->stride];
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint16_t *in = &image.samples[(size_t(y) * image.width + x) * image.channels];
            const uint32_t alpha = image.HasAlpha() ? in[colours] : 65535;
            uint32_t s[4] = {0, 0, 0, 0};
            for (uint32_t c = 0; c < shape.colours; ++c) {
                // A grey target from colour takes the luminance; colour from grey repeats the level.
                uint32_t v = colours == 3 && shape.colours == 1
                                 ? (299u * in[0] + 587u * in[1] + 114u * in[2] + 500u) / 1000u
                                 : in[c % colours];
                // A target with alpha keeps colour and alpha apart; for any other the blend must
                // happen here, before the alpha is lost.
                s[c] = shape.alpha ? v : ComposeOverWhite16(v, alpha);
            }
            if (shape.colours == 3 && !rgbOrder) std::swap(s[0], s[2]);
            if (shape.alpha) s[shape.colours] = alpha;
            const uint32_t count = shape.colours + (shape.alpha ? 1 : 0);
            for (uint32_t c = 0; c < count; ++c) {
                if (shape.wide)
                    Store16(out + 2 * c, s[c]);
                else
                    out[c] = uint8_t(Reduce16(s[c]));
            }
            // Pixels are packed within a row; the next row starts again from stride, so padding
            // bytes stay zero.
            out += count * (shape.wide ? 2 : 1);
        }
    }
}

bool WideToIndexed(const WideImage &image, uint32_t maxColours, DecodedPage *page, int32_t *transparent)
{
    // Partial alpha, deeper samples and more than 256 entries are refused. Both refusals, here and
    // in the loop, come before page or transparent is written, so the caller's page is intact
    // after false.
    if (!image.BinaryAlpha() || image.sampleBits > 8 || maxColours > 256) return false;
    const uint32_t colours = image.IsGrey() ? 1 : 3;
    std::map<uint32_t, uint32_t> entries;  // 0xRRGGBB, or 1 << 24 for transparent
    // entries finds the index of a key and order the key of an index; indices follow first
    // appearance in the image.
    std::vector<uint32_t> order;
    const size_t pixels = size_t(image.width) * image.height;
    std::vector<uint8_t> indices(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const uint16_t *in = &image.samples[p * image.channels];
        const bool clear = image.HasAlpha() && in[colours] == 0;
        // Fully transparent pixels share one entry whatever their colour. 1 << 24 lies above
        // 0xFFFFFF, so no colour can equal it.
        const uint32_t key = clear ? 1u << 24
                                   : Reduce16(in[0]) << 16 | Reduce16(in[1 % colours]) << 8 | Reduce16(in[2 % colours]);
        auto found = entries.find(key);
        if (found == entries.end()) {
            // Tested only for a new key: with a limit of 256 the 257th is refused, so an index
            // fits the byte it is stored in.
            if (order.size() == maxColours) return false;
            found = entries.emplace(key, uint32_t(order.size())).first;
            order.push_back(key);
        }
        indices[p] = uint8_t(found->second);
    }
    page->info = PageInfo{image.width, image.height, PIXEL_INDEXED};
    page->stride = uint32_t(FmtStride(image.width, 8));
    page->bits.assign(size_t(page->stride) * image.height, 0);
    page->palette.assign(1024, 0);
    page->colourCount = uint32_t(order.size());
    page->flags = 0;
    *transparent = -1;
    for (uint32_t i = 0; i < order.size(); ++i) {
        if (order[i] == 1u << 24) {
            *transparent = int32_t(i);
            continue;  // a transparent entry shows black where its transparency is not read
        }
        // Low byte first gives blue, green, red: 0x112233 is stored as 0x33, 0x22, 0x11.
        page->palette[i * 4] = uint8_t(order[i]);
        page->palette[i * 4 + 1] = uint8_t(order[i] >> 8);
        page->palette[i * 4 + 2] = uint8_t(order[i] >> 16);
    }
    // Copied row by row because indices has no padding, while stride may exceed the width.
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(&page->bits[size_t(y) * page->stride], &indices[size_t(y) * image.width], image.width);
    return true;
}

// The two values together tell the forms apart: 32 with grey 1 is 16-bit grey with alpha, and 32
// with grey 0 is 8-bit colour with alpha. A 12-bit image is described as 16-bit, since its samples
// have been widened.
void OwnDescription(const WideImage &image, uint32_t *bpp, uint32_t *grey)
{
    const bool wide = image.sampleBits > 8;
    *grey = 0;
    switch (image.channels) {
    case 1:
        *bpp = wide ? 16 : 8;
        *grey = 1;
        return;
    case 2:  // PNG's grey+alpha: 'BPP ' 16 without 'GRAY', 32 with it for 16-bit samples
        *bpp = wide ? 32 : 16;
        *grey = wide ? 1 : 0;
        return;
    case 3:
        *bpp = wide ? 48 : 24;
        return;
    default:
        *bpp = wide ? 64 : 32;
        return;
    }
}
