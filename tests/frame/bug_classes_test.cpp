// The classic decoder bug classes, one crafted input each, through the entry points of every codec:
// row sizes that wrap 32-bit arithmetic, LZW codes beyond the table, palette indices beyond the
// palette, palette and transparency chunks of the wrong length, empty images, data after the last
// row, chunk lengths of 0xFFFFFFFF or beyond the stream, floods of empty chunks, Adam7 on single rows
// and columns, and restoring under a first page. Every host buffer sits between guard bytes, so a
// write outside it shows in every build, not only in the sanitizer build.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "gif_fixtures.h"
#include "jng_fixtures.h"
#include "jpeg_reference.h"
#include "png_fixtures.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testhost::BitsPerPixel;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;
constexpr uint64_t kLargestBitmap = 1u << 24;  // the most a test hands over
constexpr uint32_t kNotDecoded = 0xDEAD;       // the answer when no decoding was asked for

// A host buffer with guard bytes on both sides.
class Guarded {
public:
    explicit Guarded(size_t size = 0, uint8_t fill = 0) : bytes_(size + 2 * kGuard, kGuardByte), size_(size)
    {
        std::fill_n(data(), size, fill);
    }
    uint8_t *data() { return bytes_.data() + kGuard; }
    const uint8_t *data() const { return bytes_.data() + kGuard; }
    size_t size() const { return size_; }
    Bytes Contents() const { return Bytes(data(), data() + size_); }
    bool GuardsIntact() const
    {
        auto guard = [](uint8_t v) { return v == kGuardByte; };
        return std::all_of(bytes_.begin(), bytes_.begin() + kGuard, guard) &&
               std::all_of(bytes_.end() - kGuard, bytes_.end(), guard);
    }

private:
    Bytes bytes_;
    size_t size_;
};

void Append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

void StoreBE32(uint8_t *to, uint32_t v)
{
    for (int i = 0; i < 4; ++i) to[i] = uint8_t(v >> (24 - 8 * i));
}

// A chunk whose length field says lengthField, whatever data it holds.
Bytes RawChunk(const char *type, const Bytes &data, uint32_t lengthField)
{
    Bytes chunk(12 + data.size());
    StoreBE32(chunk.data(), lengthField);
    std::memcpy(chunk.data() + 4, type, 4);
    if (!data.empty()) std::memcpy(chunk.data() + 8, data.data(), data.size());
    StoreBE32(chunk.data() + 8 + data.size(), uint32_t(crc32(0, chunk.data() + 4, uInt(data.size() + 4))));
    return chunk;
}
Bytes RawChunk(const char *type, const Bytes &data) { return RawChunk(type, data, uint32_t(data.size())); }

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kJngSignature = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Bytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0)
{
    Bytes d(13, 0);
    StoreBE32(d.data(), width);
    StoreBE32(d.data() + 4, height);
    d[8] = depth;
    d[9] = colourType;
    d[12] = interlace;
    return d;
}

// A file of the signature and the chunks, in order.
Bytes Chunks(const Bytes &signature, const std::vector<Bytes> &chunks)
{
    Bytes file = signature;
    for (const Bytes &c : chunks) Append(file, c);
    return file;
}

// What a host got from one single-page handle.
struct Page {
    uint32_t pages = 0, infoAnswer = 0, answer = 0;
    PageInfo info{};
    Guarded bitmap;
    Guarded palette{1024, 0xEE};
    uint32_t colourCount = 0xDEADBEEF;
    uint32_t flags = 0;
    uint32_t Stride() const { return FmtStride(info.Width, BitsPerPixel(info.PixelKind)); }
    // Row y's pixels; the bits after the last pixel of a 1-bit row read as 0.
    Bytes Row(uint32_t y) const
    {
        const uint8_t *row = bitmap.data() + size_t(y) * Stride();
        const size_t bits = size_t(info.Width) * BitsPerPixel(info.PixelKind);
        Bytes pixels(row, row + (bits + 7) / 8);
        if (bits % 8) pixels.back() &= uint8_t(0xFF00 >> (bits % 8));
        return pixels;
    }
    bool Intact() const { return bitmap.GuardsIntact() && palette.GuardsIntact(); }
};

// Page count, page information and decoding as a host does them, into a bitmap of the size page
// information described (none when it fails); a page larger than any test needs is not decoded.
Page DecodeSingle(uint32_t kind, const Bytes &file, uint8_t fill = 0)
{
    Page p;
    testhost::MemoryStream stream(file);
    testhost::Handle handle(kind, testhost::Functions(&stream));
    p.pages = fmt_GetPagesCount(handle.get());
    p.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &p.info);
    if (FMT_IS_ERROR(p.infoAnswer)) p.info = PageInfo{};
    const uint64_t size = uint64_t(FmtStride(p.info.Width, BitsPerPixel(p.info.PixelKind))) * p.info.Height;
    if (size > kLargestBitmap) {
        ADD_FAILURE() << "a page of " << p.info.Width << " x " << p.info.Height << " is described";
        p.answer = kNotDecoded;
        return p;
    }
    p.bitmap = Guarded(size_t(size), fill);
    p.answer = fmt_DecodePage(handle.get(), 0, p.bitmap.data(), p.palette.data(), &p.colourCount, nullptr, &p.flags);
    return p;
}

// Every page of a GIF stream, each screen between guards.
struct GifPages {
    uint32_t pages = 0, answer = 0xDEAD;
    PageInfo info{};
    std::vector<Guarded> bitmaps, palettes;
    std::vector<uint32_t> counts;
    uint32_t Stride() const { return FmtStride(info.Width, 8); }
    uint8_t At(uint32_t page, uint32_t x, uint32_t y) const { return bitmaps[page].data()[size_t(y) * Stride() + x]; }
    bool Intact() const
    {
        for (const Guarded &g : bitmaps)
            if (!g.GuardsIntact()) return false;
        for (const Guarded &g : palettes)
            if (!g.GuardsIntact()) return false;
        return true;
    }
};

GifPages DecodeGif(const Bytes &file, uint8_t fill = 0xEE)
{
    GifPages g;
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    g.pages = fmt_GetPagesCount(handle.get());
    fmt_GetPageInfo(handle.get(), 0, &g.info);
    if (FMT_IS_ERROR(g.pages) || g.pages == 0) return g;
    std::vector<uint8_t *> bitmaps, palettes;
    std::vector<uint32_t *> counts;
    std::vector<uint32_t> flags(g.pages);
    g.counts.assign(g.pages, 0xC0C0);
    for (uint32_t i = 0; i < g.pages; ++i) {
        g.bitmaps.emplace_back(size_t(g.Stride()) * g.info.Height, fill);
        g.palettes.emplace_back(1024, 0xEE);
    }
    for (uint32_t i = 0; i < g.pages; ++i) {
        bitmaps.push_back(g.bitmaps[i].data());
        palettes.push_back(g.palettes[i].data());
        counts.push_back(&g.counts[i]);
    }
    g.answer = fmt_DecodeAllPages(handle.get(), g.pages, bitmaps.data(), palettes.data(), counts.data(), nullptr,
                                  flags.data());
    return g;
}

// ---------------------------------------------------------------------------------------------
// PNG

// Pixels of bitsPerPixel bits packed into a row: sub-byte pixels leftmost in the high bits, wider
// ones big-endian.
Bytes PackRow(const std::vector<uint64_t> &pixels, uint32_t bitsPerPixel)
{
    Bytes row((pixels.size() * bitsPerPixel + 7) / 8, 0);
    for (size_t x = 0; x < pixels.size(); ++x) {
        if (bitsPerPixel < 8) {
            size_t bit = x * bitsPerPixel;
            row[bit / 8] |= uint8_t(pixels[x] << (8 - bitsPerPixel - bit % 8));
            continue;
        }
        for (uint32_t b = 0; b < bitsPerPixel / 8; ++b)
            row[x * bitsPerPixel / 8 + b] = uint8_t(pixels[x] >> (bitsPerPixel - 8 - 8 * b));
    }
    return row;
}

struct Adam7Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The raw image data (filter byte 0 on every row) of an image given pixel by pixel, rows top first.
Bytes RawImageData(const std::vector<std::vector<uint64_t>> &image, uint32_t bitsPerPixel, bool interlaced)
{
    Bytes raw;
    auto addRow = [&](const std::vector<uint64_t> &pixels) {
        if (pixels.empty()) return;
        raw.push_back(0);
        Append(raw, PackRow(pixels, bitsPerPixel));
    };
    if (!interlaced) {
        for (const auto &row : image) addRow(row);
        return raw;
    }
    for (const Adam7Pass &p : kAdam7)
        for (uint32_t y = p.y0; y < image.size(); y += p.dy) {
            std::vector<uint64_t> pixels;
            for (uint32_t x = p.x0; x < image[y].size(); x += p.dx) pixels.push_back(image[y][x]);
            addRow(pixels);
        }
    return raw;
}

Bytes SimplePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, const Bytes &raw,
                const std::vector<Bytes> &beforeData = {})
{
    std::vector<Bytes> chunks = {RawChunk("IHDR", IhdrData(width, height, depth, colourType))};
    chunks.insert(chunks.end(), beforeData.begin(), beforeData.end());
    chunks.push_back(RawChunk("IDAT", pngtest::Deflate(raw)));
    chunks.push_back(RawChunk("IEND", {}));
    return Chunks(kPngSignature, chunks);
}

// 8-bit RGB rows of noise, the image most PNG cases below carry.
struct RgbImage {
    static constexpr uint32_t kWidth = 7, kHeight = 5;
    Bytes raw = pngtest::FilteredRows([] {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < kHeight; ++y) rows.push_back(pngtest::NoiseBytes(kWidth * 3, 40 + y));
        return rows;
    }());
    Bytes Ihdr() const { return RawChunk("IHDR", IhdrData(kWidth, kHeight, 8, 2)); }
    Bytes Idat() const { return RawChunk("IDAT", pngtest::Deflate(raw)); }
    Bytes Pixels(uint32_t y) const
    {
        auto row = raw.begin() + long(y * (kWidth * 3 + 1) + 1);
        return Bytes(row, row + kWidth * 3);
    }
    void ExpectDecoded(const Page &p) const
    {
        ASSERT_EQ(p.answer, 0u);
        ASSERT_EQ(p.info.Width, kWidth);
        for (uint32_t y = 0; y < kHeight; ++y) EXPECT_EQ(p.Row(y), Pixels(y)) << "row " << y;
        EXPECT_TRUE(p.Intact());
    }
};

// Row bytes of 2^31 and 2^32 (64-bit pixels), and row bits that wrap (1-bit pixels, widths near
// 2^32): refused at the header, before anything the size of the claim is read or allocated.
TEST(BugClasses, PngRowSizesBeyond32Bits)
{
    struct Case {
        uint32_t width;
        uint8_t depth, colourType;
    } cases[] = {
        {1u << 28, 16, 6},   {1u << 29, 16, 6},   {(1u << 29) + 1, 16, 6}, {0x2AAAAAABu, 16, 2},
        {0x7FFFFFFFu, 1, 0}, {0x80000000u, 1, 0}, {0xFFFFFFF9u, 1, 3},     {0xFFFFFFFFu, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, depth " << int(c.depth) << ", type " << int(c.colourType));
        Page p = DecodeSingle(FMT_KIND_PNG, SimplePng(c.width, 1, c.depth, c.colourType, Bytes(64, 0)));
        EXPECT_EQ(p.pages, 0u);
        EXPECT_EQ(p.infoAnswer, FMT_ERR_DATA);
        EXPECT_EQ(p.answer, FMT_ERR_DATA);
        EXPECT_EQ(p.colourCount, 0xDEADBEEFu);
        EXPECT_TRUE(p.Intact());
    }
}

// Indices beyond PLTE reach the host as they are; the palette handed over has the PLTE's entries and
// nothing is read or written beyond them.
TEST(BugClasses, PngIndicesBeyondThePalette)
{
    struct Case {
        uint8_t depth;
        uint32_t entries;
        std::vector<uint64_t> pixels;
        Bytes hostRow;
    } cases[] = {
        {8, 2, {0, 1, 2, 255}, {0, 1, 2, 255}},
        {4, 3, {15, 3, 0, 9}, {15, 3, 0, 9}},
        {2, 1, {3, 2, 1, 0}, {3, 2, 1, 0}},
        {1, 1, {1, 0, 1, 1}, {0xB0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << ", " << c.entries << " entries");
        Bytes plte = pngtest::NoiseBytes(3 * c.entries, c.depth);
        Bytes file = SimplePng(4, 1, c.depth, 3, RawImageData({c.pixels}, c.depth, false),
                               {RawChunk("PLTE", plte), RawChunk("tRNS", Bytes(8, 0x80))});
        Page p = DecodeSingle(FMT_KIND_PNG, file);
        ASSERT_EQ(p.answer, 0u);
        EXPECT_EQ(p.Row(0), c.hostRow);
        EXPECT_EQ(p.colourCount, c.entries);
        const Bytes palette = p.palette.Contents();
        EXPECT_TRUE(std::all_of(palette.begin() + 4 * c.entries, palette.end(), [](uint8_t v) { return v == 0xEE; }));
        EXPECT_TRUE(p.Intact());
    }
}

// A palette of n entries as the host receives it: blue, green, red, fourth byte 0.
Bytes HostPalette(const Bytes &plte, uint32_t n)
{
    Bytes host(4 * n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        host[4 * i] = plte[3 * i + 2];
        host[4 * i + 1] = plte[3 * i + 1];
        host[4 * i + 2] = plte[3 * i];
    }
    return host;
}

Bytes GreyPalette(uint32_t transparentLevel = 256)
{
    Bytes host(1024, 0xFF);
    for (uint32_t i = 0; i < 256; ++i) std::fill_n(host.begin() + 4 * i, 3, i == transparentLevel ? 255 : uint8_t(i));
    return host;
}

// PLTE and tRNS chunks of lengths that do not fit the image: whole entries are taken up to 256,
// alphas up to the palette count, grey and RGB samples only from a chunk that holds them; the
// chunks after them are still found.
TEST(BugClasses, PngPaletteAndTransparencyLengths)
{
    const Bytes plte800 = pngtest::NoiseBytes(800, 7);
    const Bytes plte10 = pngtest::NoiseBytes(10, 8);
    const Bytes plte12 = pngtest::NoiseBytes(12, 9);
    const Bytes plte9 = pngtest::NoiseBytes(9, 10);
    Bytes plte9Alpha = HostPalette(plte9, 3);
    for (int i = 0; i < 3; ++i) std::fill_n(plte9Alpha.begin() + 4 * i, 3, 255);  // alpha 0 over white
    struct Case {
        const char *name;
        uint8_t depth, colourType;
        std::vector<Bytes> chunks;
        uint32_t count;
        Bytes palette;
    } cases[] = {
        {"PLTE of 800 bytes", 8, 3, {RawChunk("PLTE", plte800)}, 256, HostPalette(plte800, 256)},
        {"PLTE of 10 bytes", 8, 3, {RawChunk("PLTE", plte10)}, 3, HostPalette(plte10, 3)},
        {"PLTE longer than 2^depth", 1, 3, {RawChunk("PLTE", plte12)}, 4, HostPalette(plte12, 4)},
        {"tRNS longer than PLTE", 8, 3, {RawChunk("PLTE", plte9), RawChunk("tRNS", Bytes(5, 0))}, 3, plte9Alpha},
        {"tRNS before PLTE", 8, 3, {RawChunk("tRNS", Bytes(3, 0)), RawChunk("PLTE", plte9)}, 3, HostPalette(plte9, 3)},
        {"grey tRNS of 0 bytes", 8, 0, {RawChunk("tRNS", {})}, 256, GreyPalette()},
        {"grey tRNS of 1 byte", 8, 0, {RawChunk("tRNS", {7})}, 256, GreyPalette()},
        {"grey tRNS of 4 bytes", 8, 0, {RawChunk("tRNS", {0, 7, 0, 9})}, 256, GreyPalette(7)},
        {"RGB tRNS of 2 bytes", 8, 2, {RawChunk("tRNS", {0, 7})}, 0, {}},
        {"RGB tRNS of 5 bytes", 8, 2, {RawChunk("tRNS", {0, 7, 0, 8, 0})}, 0, {}},
        {"RGB tRNS of 8 bytes", 8, 2, {RawChunk("tRNS", Bytes(8, 1))}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t bitsPerPixel = c.colourType == 2 ? 24 : c.depth;
        std::vector<uint64_t> pixels = {0, 1, 1, 0, 1};
        Bytes file = SimplePng(5, 1, c.depth, c.colourType, RawImageData({pixels}, bitsPerPixel, false), c.chunks);
        Page p = DecodeSingle(FMT_KIND_PNG, file);
        ASSERT_EQ(p.answer, 0u) << "the image data is found after the chunk";
        std::vector<uint64_t> hostPixels = pixels;
        EXPECT_EQ(p.Row(0), PackRow(hostPixels, BitsPerPixel(p.info.PixelKind)));
        EXPECT_EQ(p.colourCount, c.count);
        EXPECT_EQ(Bytes(p.palette.data(), p.palette.data() + 4 * c.count), c.palette);
        EXPECT_TRUE(p.Intact());
    }
}

// Data after the last row, in the zlib stream, after it in the same IDAT, and in further IDATs: the
// image decodes as without it.
TEST(BugClasses, PngDataAfterTheLastRow)
{
    RgbImage image;
    Bytes longer = image.raw;
    Append(longer, pngtest::NoiseBytes(3 * (RgbImage::kWidth * 3 + 1), 5));
    Bytes trailing = pngtest::Deflate(image.raw);
    Append(trailing, pngtest::NoiseBytes(300, 6));
    struct Case {
        const char *name;
        std::vector<Bytes> data;
    } cases[] = {
        {"rows beyond the height", {RawChunk("IDAT", pngtest::Deflate(longer))}},
        {"bytes after the zlib stream", {RawChunk("IDAT", trailing)}},
        {"IDATs after the zlib stream", {image.Idat(), RawChunk("IDAT", pngtest::NoiseBytes(100, 7)), image.Idat()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks = {image.Ihdr()};
        chunks.insert(chunks.end(), c.data.begin(), c.data.end());
        chunks.push_back(RawChunk("IEND", {}));
        image.ExpectDecoded(DecodeSingle(FMT_KIND_PNG, Chunks(kPngSignature, chunks), 0xC3));
    }
}

// Length fields of 0xFFFFFFFF: before the image data the header scan runs into the end of the
// stream and fails; on an IDAT or after the image data the rows are all there and decode.
TEST(BugClasses, PngChunkLengthsOfAllOnes)
{
    RgbImage image;
    const Bytes compressed = pngtest::Deflate(image.raw);
    const Bytes first(compressed.begin(), compressed.begin() + long(compressed.size() / 2));
    const Bytes second(compressed.begin() + long(compressed.size() / 2), compressed.end());
    const Bytes iend = RawChunk("IEND", {});
    const Bytes ihdr = IhdrData(RgbImage::kWidth, RgbImage::kHeight, 8, 2);
    const std::vector<Bytes> beforeTheData[] = {
        {RawChunk("IHDR", ihdr, UINT32_MAX), image.Idat(), iend},
        {image.Ihdr(), RawChunk("zzZz", Bytes(10, 1), UINT32_MAX), image.Idat(), iend},
        {image.Ihdr(), RawChunk("PLTE", Bytes(30, 1), UINT32_MAX), image.Idat(), iend},
    };
    for (const std::vector<Bytes> &chunks : beforeTheData) {
        Page p = DecodeSingle(FMT_KIND_PNG, Chunks(kPngSignature, chunks));
        EXPECT_EQ(p.pages, 0u);
        EXPECT_EQ(p.answer, FMT_ERR_DATA);
        EXPECT_TRUE(p.Intact());
    }
    struct Case {
        const char *name;
        std::vector<Bytes> chunks;
    } cases[] = {
        {"the only IDAT", {RawChunk("IDAT", compressed, UINT32_MAX), iend}},
        {"the second IDAT", {RawChunk("IDAT", first), RawChunk("IDAT", second, UINT32_MAX), iend}},
        {"after the image data", {image.Idat(), RawChunk("tEXt", Bytes(20, 'a'), UINT32_MAX), iend}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks = {image.Ihdr()};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        image.ExpectDecoded(DecodeSingle(FMT_KIND_PNG, Chunks(kPngSignature, chunks), 0xC3));
    }
}

// 100,000 empty IDATs between the image data chunks decode like one IDAT; after an empty first IDAT
// there is no usable image data, however many follow.
TEST(BugClasses, PngHundredThousandEmptyIdats)
{
    RgbImage image;
    const Bytes compressed = pngtest::Deflate(image.raw);
    const Bytes empty = RawChunk("IDAT", {});
    Bytes between = Chunks(kPngSignature, {image.Ihdr(), RawChunk("IDAT", Bytes(compressed.begin(), compressed.begin() + 1))});
    for (int i = 0; i < 100000; ++i) Append(between, empty);
    Append(between, RawChunk("IDAT", Bytes(compressed.begin() + 1, compressed.end())));
    for (int i = 0; i < 100000; ++i) Append(between, empty);
    Append(between, RawChunk("IEND", {}));
    image.ExpectDecoded(DecodeSingle(FMT_KIND_PNG, between, 0xC3));

    Bytes first = Chunks(kPngSignature, {image.Ihdr()});
    for (int i = 0; i < 100000; ++i) Append(first, empty);
    Append(first, RawChunk("IDAT", compressed));
    Append(first, RawChunk("IEND", {}));
    Page p = DecodeSingle(FMT_KIND_PNG, first, 0xC3);
    EXPECT_EQ(p.pages, 1u);
    EXPECT_EQ(p.answer, FMT_ERR_DATA);
    EXPECT_EQ(p.bitmap.Contents(), Bytes(p.bitmap.size(), 0xC3));
    EXPECT_TRUE(p.Intact());
}

// Adam7 on images a single pixel wide or high, where most passes are empty: the same host bitmap as
// the image stored without interlacing.
TEST(BugClasses, PngAdam7OnSingleRowsAndColumns)
{
    struct Size {
        uint32_t width, height;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {1, 33}, {33, 1}, {2, 1}, {1, 5}};
    struct Format {
        uint8_t depth, colourType;
        uint32_t bitsPerPixel;
    } formats[] = {{1, 0, 1}, {4, 0, 4}, {8, 3, 8}, {8, 2, 24}, {16, 6, 64}};
    for (const Size &s : sizes)
        for (const Format &f : formats) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", " << f.bitsPerPixel << " bits");
            std::vector<std::vector<uint64_t>> image(s.height);
            const uint64_t mask = f.bitsPerPixel == 64 ? ~uint64_t(0) : (uint64_t(1) << f.bitsPerPixel) - 1;
            for (uint32_t y = 0; y < s.height; ++y)
                for (uint32_t x = 0; x < s.width; ++x) {
                    uint64_t v = (uint64_t(x) * 0x9E3779B97F4A7C15u) ^ (uint64_t(y + 1) * 0xC2B2AE3D27D4EB4Fu);
                    if (f.colourType == 6) v |= 0xFFFF;  // opaque, so no compose blurs the comparison
                    image[y].push_back(v & mask);
                }
            std::vector<Bytes> plte = {RawChunk("PLTE", pngtest::NoiseBytes(768, 3))};
            std::vector<Bytes> extra = f.colourType == 3 ? plte : std::vector<Bytes>{};
            auto file = [&](bool interlaced) {
                std::vector<Bytes> chunks = {RawChunk("IHDR", IhdrData(s.width, s.height, f.depth, f.colourType, interlaced))};
                chunks.insert(chunks.end(), extra.begin(), extra.end());
                chunks.push_back(RawChunk("IDAT", pngtest::Deflate(RawImageData(image, f.bitsPerPixel, interlaced))));
                chunks.push_back(RawChunk("IEND", {}));
                return Chunks(kPngSignature, chunks);
            };
            Page plain = DecodeSingle(FMT_KIND_PNG, file(false), 0xC3);
            Page adam7 = DecodeSingle(FMT_KIND_PNG, file(true), 0xC3);
            ASSERT_EQ(plain.answer, 0u);
            ASSERT_EQ(adam7.answer, 0u);
            EXPECT_EQ(adam7.info.Width, s.width);
            for (uint32_t y = 0; y < s.height; ++y) EXPECT_EQ(adam7.Row(y), plain.Row(y)) << "row " << y;
            EXPECT_TRUE(adam7.Intact());
        }
}

// ---------------------------------------------------------------------------------------------
// GIF

// One 4 x 2 image with a 2-colour global table (indices 0 and 1) and the LZW data of the codes.
Bytes GifOfCodes(uint32_t minCodeSize, const std::vector<uint32_t> &codes, uint32_t width = 4, uint32_t height = 2)
{
    const uint32_t clear = 1u << minCodeSize;
    giftest::CodeWriter w(minCodeSize);
    for (uint32_t code : codes) {
        if (code == clear)
            w.Clear();
        else if (code == clear + 1)
            w.End();
        else
            w.Code(code);
    }
    Bytes data = {uint8_t(minCodeSize)};
    Append(data, w.SubBlocks());
    return giftest::GifBuilder(width, height, 2).RawImage(width, height, data).Trailer().Data();
}

Bytes GifPixels(const GifPages &g, uint32_t page)
{
    Bytes pixels;
    for (uint32_t y = 0; y < g.info.Height; ++y)
        for (uint32_t x = 0; x < g.info.Width; ++x) pixels.push_back(g.At(page, x, y));
    return pixels;
}

// Codes beyond the next free table entry, and codes that would make a string its own prefix, end
// the page there: what came before stays, the rest is 0.
TEST(BugClasses, GifLzwCodesBeyondTheTable)
{
    // Minimum code size 2: clear 4, end 5, first free 6.
    struct Case {
        const char *name;
        std::vector<uint32_t> codes;
        Bytes pixels;
    } cases[] = {
        {"first code after a clear is the next free code", {4, 6, 1, 1, 5}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"code two beyond the next free code", {4, 1, 7, 1, 5}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"one beyond the next free code after strings", {4, 1, 6, 1, 9, 1, 5}, {1, 1, 1, 1, 0, 0, 0, 0}},
        {"the widest code of the width, beyond the table", {4, 1, 0, 6, 7, 15, 1, 5}, {1, 0, 1, 0, 0, 1, 0, 0}},
        {"entry defined before a clear", {4, 1, 1, 4, 6, 1, 5}, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"end code first", {4, 5, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GifPages g = DecodeGif(GifOfCodes(2, c.codes));
        ASSERT_EQ(g.pages, 1u);
        ASSERT_EQ(g.answer, 0u);
        EXPECT_EQ(GifPixels(g, 0), c.pixels);
        EXPECT_TRUE(g.Intact());
    }
}

// Minimum code sizes outside the standard's 2 to 8: sizes the tables hold decode; 12 and above
// leave the page empty.
TEST(BugClasses, GifMinimumCodeSizes)
{
    const Bytes pixels = {1, 0, 1, 1, 0, 0, 1, 0};
    struct Case {
        uint32_t minCodeSize;
        Bytes expected;
    } cases[] = {{0, Bytes(8, 0)} /* no pixel value but 0 has a root code */, {1, pixels}, {9, pixels}, {11, pixels}, {12, Bytes(8, 0)}, {255, Bytes(8, 0)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum code size " << c.minCodeSize);
        const uint32_t clear = c.minCodeSize < 12 ? 1u << c.minCodeSize : 0;
        std::vector<uint32_t> codes = {clear};
        if (c.minCodeSize > 0) codes.insert(codes.end(), pixels.begin(), pixels.end());
        codes.push_back(clear + 1);
        Bytes file = c.minCodeSize < 12 ? GifOfCodes(c.minCodeSize, codes)
                                        : giftest::GifBuilder(4, 2, 2)
                                              .RawImage(4, 2, {uint8_t(c.minCodeSize), 4, 0xFF, 0x12, 0x34, 0x56, 0})
                                              .Trailer()
                                              .Data();
        GifPages g = DecodeGif(file);
        ASSERT_EQ(g.pages, 1u);
        ASSERT_EQ(g.answer, 0u);
        EXPECT_EQ(GifPixels(g, 0), c.expected);
        EXPECT_TRUE(g.Intact());
    }
}

// Pixels above the colour count reach the host as they are, with the table the file has widened by
// black entries up to the largest of them: the host never reads an entry the module did not write.
TEST(BugClasses, GifIndicesBeyondTheColourTable)
{
    giftest::ImageSpec image;
    image.width = 4;
    image.pixels = {7, 0, 255, 1};
    Bytes file = giftest::GifBuilder(4, 1, 2).Image(image).Trailer().Data();
    GifPages g = DecodeGif(file);
    ASSERT_EQ(g.answer, 0u);
    EXPECT_EQ(GifPixels(g, 0), image.pixels);
    EXPECT_EQ(g.counts[0], 256u);
    const Bytes palette = g.palettes[0].Contents();
    EXPECT_TRUE(std::all_of(palette.begin() + 8, palette.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(g.Intact());
}

// Codes after the last pixel are dropped, and the page after them is read from the right place.
TEST(BugClasses, GifCodesAfterTheLastPixel)
{
    giftest::CodeWriter w(2);
    w.Clear();
    w.Pixels(std::vector<uint8_t>(4 * 2 * 5, 1));  // five pages' worth
    w.End();
    Bytes data = {2};
    Append(data, w.SubBlocks());
    giftest::ImageSpec second;
    second.width = 4;
    second.height = 2;
    second.pixels = {0, 1, 0, 1, 1, 0, 1, 0};
    Bytes file = giftest::GifBuilder(4, 2, 2).RawImage(4, 2, data).Image(second).Trailer().Data();
    GifPages g = DecodeGif(file);
    ASSERT_EQ(g.pages, 2u);
    ASSERT_EQ(g.answer, 0u);
    EXPECT_EQ(GifPixels(g, 0), Bytes(8, 1));
    EXPECT_EQ(GifPixels(g, 1), second.pixels);
    EXPECT_TRUE(g.Intact());
}

// Restore-previous on the first page restores the screen as it was before any page: the background.
TEST(BugClasses, GifRestorePreviousOnTheFirstPage)
{
    giftest::ImageSpec first;
    first.left = 1;
    first.width = 2;
    first.height = 2;
    first.pixels = {1, 2, 3, 1};
    giftest::ImageSpec second;
    second.left = 3;
    second.top = 2;
    second.pixels = {2};
    Bytes file = giftest::GifBuilder(4, 3, 4, 3).Control(3, false, 0).Image(first).Image(second).Trailer().Data();
    GifPages g = DecodeGif(file);
    ASSERT_EQ(g.pages, 2u);
    ASSERT_EQ(g.answer, 0u);
    EXPECT_EQ(GifPixels(g, 0), Bytes({3, 1, 2, 3, 3, 3, 1, 3, 3, 3, 3, 3}));
    EXPECT_EQ(GifPixels(g, 1), Bytes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}));
    EXPECT_TRUE(g.Intact());

    GifPages alone = DecodeGif(giftest::GifBuilder(4, 3, 4, 3).Control(3, false, 0).Image(first).Trailer().Data());
    ASSERT_EQ(alone.answer, 0u);
    EXPECT_EQ(GifPixels(alone, 0), GifPixels(g, 0)) << "the last page's disposal never takes effect";
}

// ---------------------------------------------------------------------------------------------
// JPEG and JNG

constexpr uint32_t kJpegWidth = 16, kJpegHeight = 16;

Bytes SmallJpeg(bool colour)
{
    return jpegtest::EncodeReference(jpegtest::Gradient(kJpegWidth, kJpegHeight, colour), kJpegWidth, kJpegHeight,
                                     colour, 90);
}

Bytes JngOf(uint32_t width, uint32_t height, const std::vector<Bytes> &chunks, uint8_t colourType = 10)
{
    std::vector<Bytes> all = {RawChunk("JHDR", jngtest::JhdrData(width, height, colourType))};
    all.insert(all.end(), chunks.begin(), chunks.end());
    return Chunks(kJngSignature, all);
}

// The offset of the SOF marker's height field.
size_t SofSizeOffset(const Bytes &jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) return i + 5;
    return 0;
}

// JNG data chunks whose length is 0xFFFFFFFF or runs past the end of the stream: each stream is
// read to the end of the host's data and the picture decodes whole (the alpha is opaque).
TEST(BugClasses, JngDataLengthsBeyondTheStream)
{
    const Bytes jpeg = SmallJpeg(true);
    const Bytes opaque = jpegtest::EncodeReference(Bytes(kJpegWidth * kJpegHeight, 255), kJpegWidth, kJpegHeight, false, 90);
    const Bytes idat = pngtest::Deflate(pngtest::FilteredRows(std::vector<Bytes>(kJpegHeight, Bytes(kJpegWidth, 255))));
    const Bytes iend = RawChunk("IEND", {});
    Page reference = DecodeSingle(FMT_KIND_JNG, JngOf(kJpegWidth, kJpegHeight, {RawChunk("JDAT", jpeg), iend}), 0xC3);
    ASSERT_EQ(reference.answer, 0u);
    constexpr uint32_t kBeyond = 100000;
    constexpr uint8_t kJpegAlpha = 8, kPngAlpha = 0;
    struct Case {
        const char *name;
        std::vector<Bytes> chunks;
        uint8_t colourType, alphaCompression;
    } cases[] = {
        {"JDAT of 0xFFFFFFFF", {RawChunk("JDAT", jpeg, UINT32_MAX), iend}, 10, 0},
        {"JDAT beyond the stream", {RawChunk("JDAT", jpeg, kBeyond)}, 10, 0},
        {"0xFFFFFFFF after JDAT", {RawChunk("JDAT", jpeg), RawChunk("zzZz", Bytes(30, 0), UINT32_MAX), iend}, 10, 0},
        {"JDAA beyond the stream", {RawChunk("JDAT", jpeg), RawChunk("JDAA", opaque, kBeyond)}, 14, kJpegAlpha},
        {"JDAA of 0xFFFFFFFF", {RawChunk("JDAT", jpeg), RawChunk("JDAA", opaque, UINT32_MAX), iend}, 14, kJpegAlpha},
        {"IDAT beyond the stream", {RawChunk("JDAT", jpeg), RawChunk("IDAT", idat, kBeyond)}, 14, kPngAlpha},
        {"IDAT of 0xFFFFFFFF", {RawChunk("JDAT", jpeg), RawChunk("IDAT", idat, UINT32_MAX), iend}, 14, kPngAlpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t alphaDepth = c.colourType == 14 ? 8 : 0;
        Bytes jhdr = jngtest::JhdrData(kJpegWidth, kJpegHeight, c.colourType, 8, alphaDepth, c.alphaCompression);
        std::vector<Bytes> chunks = {RawChunk("JHDR", jhdr)};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        Page p = DecodeSingle(FMT_KIND_JNG, Chunks(kJngSignature, chunks), 0xC3);
        ASSERT_EQ(p.pages, 1u);
        ASSERT_EQ(p.answer, 0u);
        EXPECT_EQ(p.bitmap.Contents(), reference.bitmap.Contents());
        EXPECT_TRUE(p.Intact());
    }
}

// A chunk of length 0xFFFFFFFF between two JDAT chunks cannot be stepped over: the JPEG stream ends
// there, as if the file ended there. (A length that wrapped to 3 when stepping over would land on
// the fake JDAT inside the chunk and feed its bytes to the engine.)
TEST(BugClasses, JngUnskippableChunkBetweenJdats)
{
    constexpr uint32_t kWidth = 64, kHeight = 48;
    const Bytes jpeg = jpegtest::EncodeReference(jpegtest::Gradient(kWidth, kHeight, true), kWidth, kHeight, true, 90);
    const Bytes sos = {0xFF, 0xDA};
    const size_t scan = size_t(std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end()) - jpeg.begin());
    ASSERT_LT(scan, jpeg.size());
    const Bytes first(jpeg.begin(), jpeg.begin() + long(scan + (jpeg.size() - scan) / 2));
    const Bytes rest(jpeg.begin() + long(first.size()), jpeg.end());
    Bytes hidden = {0, 0, 0};
    Append(hidden, RawChunk("JDAT", pngtest::NoiseBytes(200, 3)));
    const Bytes iend = RawChunk("IEND", {});
    Page cut = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", first), iend}), 0xC3);
    Page whole = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", jpeg), iend}), 0xC3);
    Page p = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", first),
                                                             RawChunk("zzZz", hidden, UINT32_MAX),
                                                             RawChunk("JDAT", rest), iend}), 0xC3);
    ASSERT_EQ(p.answer, 0u);
    ASSERT_EQ(cut.answer, 0u);
    ASSERT_NE(cut.bitmap.Contents(), whole.bitmap.Contents()) << "the cut must show";
    EXPECT_EQ(p.flags & PAGE_DAMAGED, PAGE_DAMAGED);
    EXPECT_EQ(p.bitmap.Contents(), cut.bitmap.Contents());
    EXPECT_TRUE(p.Intact());
}

// A JHDR whose length runs past the stream, and a chunk of length 0xFFFFFFFF before the JPEG data:
// the header scan ends at the end of the stream, and the handle has no page.
TEST(BugClasses, JngHeaderLengthsBeyondTheStream)
{
    const Bytes jdat = RawChunk("JDAT", SmallJpeg(true));
    const Bytes iend = RawChunk("IEND", {});
    const Bytes jhdr = jngtest::JhdrData(kJpegWidth, kJpegHeight, 10);
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"JHDR of 0xFFFFFFFF", Chunks(kJngSignature, {RawChunk("JHDR", jhdr, UINT32_MAX), jdat, iend})},
        {"JHDR beyond the stream", Chunks(kJngSignature, {RawChunk("JHDR", jhdr, 1000000)})},
        {"0xFFFFFFFF before JDAT", JngOf(kJpegWidth, kJpegHeight, {RawChunk("zzZz", Bytes(30, 0), UINT32_MAX), jdat, iend})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page p = DecodeSingle(FMT_KIND_JNG, c.file, 0xC3);
        EXPECT_EQ(p.pages, 0u);
        EXPECT_EQ(p.answer, FMT_ERR_DATA);
        EXPECT_EQ(p.colourCount, 0xDEADBEEFu);
        EXPECT_TRUE(p.Intact());
    }
}

// Bytes after the end of the JPEG stream: the picture is the same.
TEST(BugClasses, JpegDataAfterTheImage)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const Bytes jpeg = SmallJpeg(colour);
        Bytes longer = jpeg;
        Append(longer, pngtest::NoiseBytes(5000, 1));
        Append(longer, {0xFF, 0xD8, 0xFF, 0xD9});
        Page plain = DecodeSingle(FMT_KIND_JPEG, jpeg, 0xC3);
        Page p = DecodeSingle(FMT_KIND_JPEG, longer, 0xC3);
        ASSERT_EQ(plain.answer, 0u);
        ASSERT_EQ(p.answer, 0u);
        EXPECT_EQ(p.bitmap.Contents(), plain.bitmap.Contents());
        EXPECT_TRUE(p.Intact());
    }
}

// ---------------------------------------------------------------------------------------------
// Empty images

// Width or height 0 in every reader's header: PNG and JNG count no page and decode nothing, JPEG has
// no header; an empty GIF screen receives nothing, and an empty GIF image changes nothing, whatever
// its data holds.
TEST(BugClasses, ZeroSizesInEveryReader)
{
    const Bytes jpeg = SmallJpeg(true);
    struct Size {
        uint32_t width, height;
    } sizes[] = {{0, 4}, {4, 0}, {0, 0}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        Page png = DecodeSingle(FMT_KIND_PNG, SimplePng(s.width, s.height, 8, 0, Bytes(20, 0)), 0xC3);
        EXPECT_EQ(png.pages, 0u);
        EXPECT_EQ(png.answer, FMT_ERR_DATA);
        EXPECT_TRUE(png.Intact());

        Page jng = DecodeSingle(FMT_KIND_JNG, JngOf(s.width, s.height, {RawChunk("JDAT", jpeg), RawChunk("IEND", {})}), 0xC3);
        EXPECT_EQ(jng.pages, 0u);
        EXPECT_EQ(jng.answer, FMT_ERR_DATA);
        EXPECT_TRUE(jng.Intact());

        Bytes sof = jpeg;
        size_t at = SofSizeOffset(sof);
        ASSERT_NE(at, 0u);
        sof[at] = uint8_t(s.height >> 8), sof[at + 1] = uint8_t(s.height);
        sof[at + 2] = uint8_t(s.width >> 8), sof[at + 3] = uint8_t(s.width);
        Page jp = DecodeSingle(FMT_KIND_JPEG, sof, 0xC3);
        EXPECT_EQ(jp.infoAnswer, FMT_ERR_NO_HEADER);
        EXPECT_TRUE(FMT_IS_ERROR(jp.answer));
        EXPECT_TRUE(jp.Intact());

        giftest::ImageSpec image;
        image.width = 2;
        image.height = 2;
        image.pixels = {1, 2, 3, 1};
        GifPages screen = DecodeGif(giftest::GifBuilder(s.width, s.height, 4).Image(image).Trailer().Data());
        ASSERT_EQ(screen.pages, 1u);
        EXPECT_EQ(screen.answer, 0u);
        EXPECT_EQ(screen.counts[0], 4u);
        EXPECT_TRUE(screen.Intact());

        giftest::CodeWriter codes(2);
        codes.Clear();
        codes.Pixels(Bytes(12, 1));
        codes.End();
        Bytes data = {2};
        Append(data, codes.SubBlocks());
        Bytes empty = giftest::GifBuilder(3, 3, 4, 2).RawImage(s.width, s.height, data).Trailer().Data();
        GifPages page = DecodeGif(empty);
        ASSERT_EQ(page.pages, 1u);
        EXPECT_EQ(page.answer, 0u);
        EXPECT_EQ(GifPixels(page, 0), Bytes(9, 2)) << "the background only";
        EXPECT_TRUE(page.Intact());
    }
}

// fmt_EncodePage with width or height 0, after a save check that accepted the description.
struct EmptyEncode {
    uint32_t verifyAnswer = 0, answer = 0;
    Bytes file;
};

EmptyEncode EncodeEmpty(uint32_t kind, uint32_t bpp, bool grey, uint32_t width, uint32_t height)
{
    EmptyEncode e;
    testhost::MemoryStream stream;
    testhost::Handle handle(kind, testhost::Functions(&stream));
    testhost::Properties props;
    props.SetInt(PROP_BPP, bpp);
    if (grey) props.SetInt(PROP_GRAY, 1);
    uint32_t pixelKind = 0, colours = 0, flags = 0;
    e.verifyAnswer = fmt_VerifySaveFMT(handle.get(), props.get(), &pixelKind, &colours, &flags);
    Guarded bits(0);
    Guarded palette(1024, 0x40);
    e.answer = fmt_EncodePage(handle.get(), props.get(), width, height, bits.data(), palette.data(), 2, 0);
    EXPECT_TRUE(bits.GuardsIntact());
    e.file = stream.data;
    return e;
}

// PNG, JNG and JPEG writers refuse an empty bitmap before they write anything, as their readers
// would refuse the file; GIF writes a page that its reader takes.
TEST(BugClasses, ZeroSizesInEveryWriter)
{
    struct Writer {
        const char *name;
        uint32_t kind, bpp;
        bool grey;
    } writers[] = {{"PNG", FMT_KIND_PNG, 24, false}, {"PNG 1-bit", FMT_KIND_PNG, 1, true},
                   {"PNG 16-bit", FMT_KIND_PNG, 16, true}, {"GIF", FMT_KIND_GIF, 8, false},
                   {"JNG", FMT_KIND_JNG, 24, false},       {"JPEG", FMT_KIND_JPEG, 8, true}};
    struct Size {
        uint32_t width, height;
    } sizes[] = {{0, 5}, {5, 0}, {0, 0}};
    for (const Writer &w : writers)
        for (const Size &s : sizes) {
            SCOPED_TRACE(testing::Message() << w.name << " " << s.width << " x " << s.height);
            EmptyEncode e = EncodeEmpty(w.kind, w.bpp, w.grey, s.width, s.height);
            ASSERT_EQ(e.verifyAnswer, 0u);
            if (w.kind != FMT_KIND_GIF) {
                EXPECT_TRUE(FMT_IS_ERROR(e.answer)) << FmtErrorName(e.answer);
                EXPECT_TRUE(e.file.empty()) << e.file.size() << " bytes written";
                continue;
            }
            // A GIF page may be empty: it is written as one transparent pixel, which every screen clips.
            EXPECT_EQ(e.answer, 0u);
            GifPages g = DecodeGif(e.file);
            EXPECT_EQ(g.pages, 1u);
            EXPECT_EQ(g.info.Width, s.width);
            EXPECT_EQ(g.info.Height, s.height);
            EXPECT_EQ(g.answer, 0u);
            EXPECT_TRUE(g.Intact());
        }
}

}  // namespace
