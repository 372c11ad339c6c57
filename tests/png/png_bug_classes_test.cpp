// The classic decoder bug classes for PNG, one crafted input each, through the entry points: row
// sizes that wrap 32-bit arithmetic, palette indices beyond the palette, palette and transparency
// chunks of the wrong length, empty images, data after the last row, chunk lengths of 0xFFFFFFFF,
// floods of empty chunks, Adam7 on single rows and columns. Every host buffer sits between guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "guarded_host.h"
#include "png_fixtures.h"

namespace {

using namespace guarded;
using testhost::BitsPerPixel;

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

// Width or height 0 in the header: no page is counted and nothing decoded.
TEST(BugClasses, PngZeroSizes)
{
    for (const Size &s : kEmptySizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        Page png = DecodeSingle(FMT_KIND_PNG, SimplePng(s.width, s.height, 8, 0, Bytes(20, 0)), 0xC3);
        EXPECT_EQ(png.pages, 0u);
        EXPECT_EQ(png.answer, FMT_ERR_DATA);
        EXPECT_TRUE(png.Intact());
    }
}

}  // namespace
