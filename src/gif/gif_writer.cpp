// The GIF page writer and save check. Every page is written alike: a graphic control extension with
// fixed values (disposal 2, a delay of 50 hundredths, no transparency unless the host gave a
// transparent index), an image descriptor at the top left of the logical screen, a local colour
// table and the LZW data. Pixel values beyond the palette
// widen the written table (its extra entries black), so no code stands for a colour the file lacks.
// A page with nothing on the screen (zero width or height, also after clipping) becomes a 1 x 1 page
// whose one pixel is transparent: readers refuse images without pixels, and this one shows nothing.
#include "gif/gif_writer.h"

#include "api/errors.h"
#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kMaxSide = 0xFFFF;        // a GIF stores sizes in 16 bits
constexpr uint32_t kFirstEncoderStep = 3;    // steps 1 and 2 belong to EncodeGifPage
constexpr uint8_t kTrailer = 0x3B;
constexpr uint32_t kMaxColours = 256;

void PutLe16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The bits that any pixel taken from the page has set: every pixel is below the next power of two.
uint32_t PixelBits(const uint8_t *pixels, size_t stride, uint32_t width, uint32_t height)
{
    uint32_t bits = 0;
    for (uint32_t y = 0; y < height && bits != 0xFF; ++y) {
        const uint8_t *row = pixels + size_t(y) * stride;
        uint8_t rowBits = 0;
        for (uint32_t x = 0; x < width; ++x) rowBits |= row[x];
        bits |= rowBits;
    }
    return bits;
}

// The page's transparent index: 'TIDX', read only for hosts that asked for alpha; else -1.
int32_t TransparentIndexOf(const GifInterface &gif, const PageProperties *properties)
{
    if (!HasOption(gif.Head.Value, FMT_OPT_ALPHA) || !properties || FindProperty(properties->List, PROP_TIDX) < 0)
        return -1;
    return int32_t(PropertyValue(properties->List, PROP_TIDX, 0) & 0xFF);
}

// The table size code e: the smallest of 1 to 8 with 2^e entries for `needed` colours.
uint32_t TableBits(uint32_t needed)
{
    uint32_t e = 1;
    while (e < 8 && (1u << e) < needed) ++e;
    return e;
}

}  // namespace

GifPageWriter::GifPageWriter(GifInterface &gif)
    : gif_(gif), encoder_(gif.Head.Functions, gif.EncodeStepCount != 0, kFirstEncoderStep)
{
}

void GifPageWriter::Write(const void *bytes, uint32_t length)
{
    if (failed_) return;
    if (HostWrite(gif_.Head.Functions, bytes, length) != length) failed_ = true;
}

void GifPageWriter::WriteHeader(uint32_t width, uint32_t height)
{
    uint8_t header[13] = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(header + 6, width < kMaxSide ? width : kMaxSide);
    PutLe16(header + 8, height < kMaxSide ? height : kMaxSide);
    header[10] = 0x38;  // no global table, colour resolution field 3, sorted, size code 0
    MemMove(gif_.Screen, header + 6, sizeof gif_.Screen);
    Write(header, sizeof header);
}

void GifPageWriter::WritePage(uint32_t width, uint32_t height, const uint8_t *pixels, const uint8_t *palette,
                              uint32_t colourCount, int32_t transparentIndex)
{
    if (failed_) return;
    // Columns beyond the screen are skipped as if they were row padding; rows beyond it are not taken.
    uint64_t padding = ((uint64_t(width) + 3) & ~uint64_t(3)) - width;
    uint32_t screenWidth = ScreenWidth(gif_), screenHeight = ScreenHeight(gif_);
    if (width > screenWidth) {
        padding += width - screenWidth;
        width = screenWidth;
    }
    if (height > screenHeight) height = screenHeight;
    bool empty = width == 0 || height == 0;
    uint32_t colours = colourCount < kMaxColours ? colourCount : kMaxColours;
    uint32_t needed = colours;
    if (!empty) {
        uint32_t bits = PixelBits(pixels, size_t(width + padding), width, height);
        if (bits + 1 > needed) needed = bits + 1;
    }
    uint32_t e = TableBits(needed), minCodeSize = e < 2 ? 2 : e;

    uint8_t head[8 + 10 + 3 * kMaxColours + 1] = {0x21, 0xF9, 0x04, 0x08, 0x32, 0x00, 0x00, 0x00, 0x2C};
    static const uint8_t kTransparentPixel = 0;
    if (transparentIndex >= 0) {
        head[3] = 0x09;  // disposal 2, a transparent index
        head[6] = uint8_t(transparentIndex);
    }
    if (empty) {
        head[3] = 0x09;  // disposal 2, transparent index 0
        width = height = 1;
        pixels = &kTransparentPixel;
        padding = 0;
    }
    PutLe16(head + 13, width);
    PutLe16(head + 15, height);
    head[17] = uint8_t(0x80 | (e - 1));
    uint8_t *table = head + 18;  // zero-filled beyond the palette
    for (uint32_t i = 0; i < colours; ++i) {
        table[i * 3 + 0] = palette[i * 4 + 2];
        table[i * 3 + 1] = palette[i * 4 + 1];
        table[i * 3 + 2] = palette[i * 4 + 0];
    }
    uint32_t tableBytes = 3u << e;
    table[tableBytes] = uint8_t(minCodeSize);
    Write(head, 18 + tableBytes + 1);
    if (failed_) return;

    encoder_.SetSource(LzwPageEncoder::Source{pixels, width, height, size_t(padding)});
    encoder_.Encode(minCodeSize);  // the memory was reserved before the first byte
    if (encoder_.WriteFailed()) failed_ = true;
}

void GifPageWriter::WritePages(uint32_t count, uint8_t *const *bitmaps, uint8_t *const *palettes,
                               uint32_t *const *colourCounts)
{
    for (uint32_t i = 0; i < count; ++i)
        WritePage(ScreenWidth(gif_), ScreenHeight(gif_), bitmaps[i], palettes[i], *colourCounts[i]);
}

void GifPageWriter::WriteTrailer() { Write(&kTrailer, 1); }

uint32_t VerifyGifSave(GifInterface &, const PageProperties *properties, uint32_t *pixelKind,
                       uint32_t *colourCount, uint32_t *pageFlags)
{
    if (!properties || properties->List.Count <= 0 || !properties->List.Items) return FMT_ERR_PARAMS;
    const PropertyList &list = properties->List;
    if (FindProperty(list, PROP_BPP) < 0) return FMT_ERR_PARAMS;
    if (PropertyValue(list, PROP_BPP, 0) != 8 || PropertyValue(list, PROP_GRAY, 0) != 0) return FMT_ERR_PARAMS;
    if (pixelKind) *pixelKind = PIXEL_INDEXED;
    if (colourCount) *colourCount = kMaxColours;
    if (pageFlags) *pageFlags = 0;
    return 0;
}

uint32_t EncodeGifPage(GifInterface &gif, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *pixels, const uint8_t *palette, uint32_t colourCount)
{
    const int32_t transparentIndex = TransparentIndexOf(gif, properties);
    if ((width && height && !pixels) || (colourCount && !palette)) return FMT_ERR_PARAMS;
    const HostFunctions &functions = gif.Head.Functions;
    uint64_t steps = (uint64_t(width) * height) >> 14;
    gif.EncodeStepCount = steps < UINT32_MAX - 4 ? uint32_t(steps) : UINT32_MAX - 4;
    GifPageWriter writer(gif);
    if (!writer.Reserve()) return FMT_ERR_FAILED;
    if (!HostProgress(functions, PROGRESS_BEGIN, gif.EncodeStepCount + 3)) return FMT_ERR_FAILED;
    HostProgress(functions, PROGRESS_STEP, 1);
    uint32_t length = HostSeek(functions, 0, SEEK_FROM_END);
    // Page information then describes the screen the stream holds, without a scan.
    gif.Scanned = 1;
    if (length != 0) {
        // The stream holds a GIF: its screen stays, its trailer is overwritten.
        const bool atScreen = HostSeek(functions, 6, SEEK_FROM_START) == 6;
        const bool whole = HostRead(functions, gif.Screen, sizeof gif.Screen) == sizeof gif.Screen;
        gif.ScreenRead = atScreen && whole;
        HostSeek(functions, int32_t(length - 1), SEEK_FROM_START);
    } else {
        gif.ScreenRead = 1;
        writer.WriteHeader(width, height);
    }
    HostProgress(functions, PROGRESS_STEP, 2);
    writer.WritePage(width, height, pixels, palette, colourCount, transparentIndex);
    writer.WriteTrailer();
    HostProgress(functions, PROGRESS_END, gif.EncodeStepCount + 4);
    return writer.Answer();
}

}  // namespace fmt
