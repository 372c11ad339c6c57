// The encoder pass: the input chooses a page size, a save description and the pixels; the kind's
// save check says which bitmap it wants, the page is encoded, and a file the writer called finished
// must read back through the module as that page.
#include <cstring>
#include <vector>

#include "fmtplug/fmtplug.h"
#include "fuzz_harness.h"
#include "fuzz_input.h"
#include "test_host.h"

namespace fuzz {
namespace {

// Pages stay small enough for many runs a second; sizes of 0 come up too.
constexpr uint32_t kMaxSide = 1024;
constexpr uint64_t kMaxPixels = 1u << 18;
constexpr uint32_t kPaletteBytes = 1024;
constexpr uint32_t kAbsent = UINT32_MAX;
// Bits per pixel a host may ask for: half the choices are those the kind's writer takes, the other
// half any, refused ones included.
constexpr uint32_t kAnyDepth[8] = {0, 7, 12, 36, 64, 65, 255, kAbsent};
constexpr uint32_t kPngDepths[8] = {1, 2, 4, 8, 16, 24, 32, 48};
constexpr uint32_t kGifDepths[8] = {8, 8, 8, 8, 8, 8, 8, 8};
constexpr uint32_t kJngDepths[8] = {8, 12, 24, 36, 8, 12, 24, 36};
constexpr uint32_t kJpegDepths[8] = {8, 24, 8, 24, 8, 24, 12, 32};

uint32_t Depth(uint32_t kind, uint8_t choice)
{
    if (choice & 8) return kAnyDepth[choice & 7];
    switch (kind) {
    case FMT_KIND_PNG: return kPngDepths[choice & 7];
    case FMT_KIND_GIF: return kGifDepths[choice & 7];
    case FMT_KIND_JNG: return kJngDepths[choice & 7];
    default: return kJpegDepths[choice & 7];
    }
}
constexpr uint32_t kReadChunks[4] = {UINT32_MAX, 1, 7, 4096};

// The description a host hands to the save check, as the input chose it.
void ChooseProperties(uint32_t kind, ByteReader &in, testhost::Properties &properties)
{
    const uint8_t choice = in.Byte();
    const uint32_t bpp = Depth(kind, choice);
    if (bpp != kAbsent) properties.SetInt(PROP_BPP, bpp);
    switch ((choice >> 4) & 3) {
    case 1: properties.SetInt(PROP_GRAY, 0); break;
    case 2: properties.SetInt(PROP_GRAY, 1); break;
    case 3: properties.SetString(PROP_GRAY, "1"); break;  // a text where a number belongs
    }
    if (choice & 64) properties.SetInt(PROP_CLEV, in.Byte());
    if (choice & 128) properties.SetInt(PROP_INRL, in.Byte() & 3);
    const uint8_t more = in.Byte();
    if (more & 1) properties.SetInt(PROP_DPIX, in.Word());
    if (more & 2) properties.SetInt(PROP_DPIY, in.Word());
    // Up to three texts in table slots or the last slot, of lengths the input picks.
    for (uint32_t t = 0; t < ((more >> 2) & 3); ++t) {
        const uint8_t slot = in.Byte(), length = in.Byte();
        std::vector<char> text(length + 1, 0);
        for (uint32_t i = 0; i < length; ++i) text[i] = char(in.Byte() | 1);
        properties.SetString(slot < 240 ? PROP_TEXT(slot % 11) : PROP_TXFF, text.data());
    }
}

// Red, green, blue of pixel x of a row of the kind, or false when an index has no palette entry.
bool Colour(uint32_t kind, uint32_t flags, const uint8_t *row, uint32_t x, const uint8_t *palette, uint32_t count,
            uint8_t rgb[3])
{
    uint32_t index;
    switch (kind) {
    case PIXEL_RGB: {
        const uint8_t *p = row + x * 3;
        const bool rgbOrder = (flags & PAGE_RGB_ORDER) != 0;
        rgb[0] = p[rgbOrder ? 0 : 2];
        rgb[1] = p[1];
        rgb[2] = p[rgbOrder ? 2 : 0];
        return true;
    }
    case PIXEL_GRAY:
        rgb[0] = rgb[1] = rgb[2] = row[x];
        return true;
    case PIXEL_BILEVEL:
        index = (row[x / 8] >> (7 - x % 8)) & 1;
        break;
    default:
        index = row[x];
        break;
    }
    if (index >= count) return false;
    rgb[0] = palette[index * 4 + 2];
    rgb[1] = palette[index * 4 + 1];
    rgb[2] = palette[index * 4];
    return true;
}

struct Page {
    uint32_t width = 0, height = 0, kind = 0, flags = 0, colourCount = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> palette = std::vector<uint8_t>(kPaletteBytes);
    uint32_t Stride() const { return FmtStride(width, testhost::BitsPerPixel(kind)); }
};

// True when every pixel of both pages shows the same colour; pixels without one on the source side
// are passed over.
bool SameColours(const Page &source, const Page &decoded)
{
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t *a = source.bits.data() + size_t(y) * source.Stride();
        const uint8_t *b = decoded.bits.data() + size_t(y) * decoded.Stride();
        for (uint32_t x = 0; x < source.width; ++x) {
            uint8_t want[3], got[3];
            if (!Colour(source.kind, source.flags, a, x, source.palette.data(), source.colourCount, want)) continue;
            if (!Colour(decoded.kind, decoded.flags, b, x, decoded.palette.data(), decoded.colourCount, got))
                return false;
            if (want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) return false;
        }
    }
    return true;
}

// Pages of an extended kind (alpha, 16-bit samples) come back sample for sample.
bool SameSamples(const Page &source, const Page &decoded)
{
    const size_t rowBytes = (size_t(source.width) * FmtPixelBits(source.kind) + 7) / 8;
    for (uint32_t y = 0; y < source.height; ++y)
        if (std::memcmp(source.bits.data() + size_t(y) * source.Stride(), decoded.bits.data() + size_t(y) * decoded.Stride(),
                        rowBytes) != 0)
            return false;
    return true;
}

// Reads the written file with the module, delivering at most chunk bytes a read; lossless asks for
// the source's colours back.
void ReadBack(uint32_t kind, uint32_t value, const std::vector<uint8_t> &file, uint32_t chunk, const Page &source,
              bool lossless)
{
    testhost::MemoryStream stream(file);
    stream.readChunk = chunk;
    testhost::Handle handle(kind, testhost::Functions(&stream), value);
    Check(bool(handle), "a handle to read the written file");
    Check(fmt_GetPagesCount(handle.get()) == 1, "the written file holds one page");
    Page decoded;
    PageInfo info{};
    Check(fmt_GetPageInfo(handle.get(), 0, &info) == 0, "the written page is described");
    if (source.width && source.height)
        Check(info.Width == source.width && info.Height == source.height, "the written page keeps its size");
    decoded.width = info.Width;
    decoded.height = info.Height;
    decoded.kind = info.PixelKind;
    decoded.bits.assign(size_t(decoded.Stride()) * decoded.height, 0);
    uint32_t answer;
    if (kind == FMT_KIND_GIF) {
        uint8_t *bitmaps[1] = {decoded.bits.data()}, *palettes[1] = {decoded.palette.data()};
        uint32_t *counts[1] = {&decoded.colourCount};
        answer = fmt_DecodeAllPages(handle.get(), 1, bitmaps, palettes, counts, nullptr, &decoded.flags);
    } else {
        answer = fmt_DecodePage(handle.get(), 0, decoded.bits.data(), decoded.palette.data(), &decoded.colourCount,
                                nullptr, &decoded.flags);
    }
    Check(answer == 0, "the written file decodes");
    Check((decoded.flags & PAGE_DAMAGED) == 0, "the written file is whole");
    if (lossless && decoded.kind == source.kind && source.width && source.height)
        Check(source.kind > PIXEL_RGB ? SameSamples(source, decoded) : SameColours(source, decoded),
              "the written colours come back");
}

void RunEncodePass(uint32_t kind, const uint8_t *data, size_t size, uint32_t value)
{
    // The choices come from the middle of the input and the pixels from all of it, so that files of
    // any format seed the target with varied sizes and descriptions.
    ByteReader in{data, size, size / 2};
    const uint8_t host = in.Byte();
    Page page;
    page.width = in.Word() % (kMaxSide + 1);
    page.height = in.Word() % (kMaxSide + 1);
    if (page.width && uint64_t(page.width) * page.height > kMaxPixels) page.height = uint32_t(kMaxPixels / page.width);
    testhost::Properties properties;
    ChooseProperties(kind, in, properties);
    PageProperties *list = (host & 4) && (host & 64) ? nullptr : properties.get();

    testhost::MemoryStream out;
    testhost::ProgressRecorder progress;
    progress.beginAnswer = (host & 16) ? 0 : 1;
    testhost::Handle handle(kind, testhost::Functions(&out, (host & 8) ? &progress : nullptr), value);
    if (!handle) return;
    uint32_t colours = 0;
    if (fmt_VerifySaveFMT(handle.get(), list, &page.kind, &colours, &page.flags) != 0) return;
    Check(FmtPixelBits(page.kind) != 0, "the save check names a pixel kind");
    Check(value || page.kind <= PIXEL_RGB, "hosts without options get the classic kinds");

    // Pixels and palette from the input, repeated as needed; the host may pass any count.
    page.bits.assign(size_t(page.Stride()) * page.height, 0);
    if (size) {
        for (size_t i = 0; i < page.bits.size(); ++i) page.bits[i] = data[i % size];
        for (size_t i = 0; i < page.palette.size(); ++i) page.palette[i] = data[(i * 7 + 3) % size];
    }
    page.colourCount = (host >> 5) == 7 ? colours : (host >> 5) * 37 % 257;
    const uint32_t answer = fmt_EncodePage(handle.get(), list, page.width, page.height, page.bits.data(),
                                           page.palette.data(), page.colourCount, 0);
    if (answer != 0) return;
    Check(out.writeCalls > 0, "a finished encode wrote a file");
    // GIF keeps every colour, PNG those of its palette and RGB layouts (grey ones store levels, not
    // the host's palette). Only the palette entries the writer was told to take count.
    const bool greyLayout = properties.Has(PROP_GRAY) && properties.Int(PROP_GRAY) != 0;
    const bool lossless = kind == FMT_KIND_GIF || (kind == FMT_KIND_PNG && (page.kind == PIXEL_RGB || !greyLayout));
    if (page.colourCount > colours) page.colourCount = colours;
    ReadBack(kind, value, out.data, kReadChunks[host & 3], page, lossless);
}

}  // namespace

void RunEncodeHarness(uint32_t kind, const uint8_t *data, size_t size)
{
    RunEncodePass(kind, data, size, 0);
    // The input's last byte, as for the decoding targets: its top bit asks for the pass again with
    // every option on but the scaled decode, which would read back another size.
    if (size && (data[size - 1] & 128)) RunEncodePass(kind, data, size, FMT_OPTIONS(0xFFFFu & ~FMT_OPT_SCALE_MASK));
}

}  // namespace fuzz
