// The GIF handle through the entry points: the scan's block rules on small generated streams, page
// information, and decoding all pages: composition, colour tables, clipping and progress.
#include <gtest/gtest.h>

#include <functional>

#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using giftest::Decoded;
using giftest::DecodeAll;
using giftest::GifBuilder;
using giftest::ImageSpec;

// Fills the page with one index in row order. The product is taken in size_t so it cannot wrap in
// 32 bits, and a zero width or height gives an empty pixel list, which the clipping test uses for
// a page that paints nothing.
ImageSpec Solid(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint8_t value)
{
    ImageSpec image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height, value);
    return image;
}

// Takes position and size from Solid and then replaces its fill, so the caller must pass width *
// height indices, row by row from the top; no check is made here.
ImageSpec Pixels(uint32_t left, uint32_t top, uint32_t width, uint32_t height, std::vector<uint8_t> pixels)
{
    ImageSpec image = Solid(left, top, width, height, 0);
    image.pixels = std::move(pixels);
    return image;
}

// Scans a fresh in-memory stream. Page counts and FMT_ERR codes come back through the same
// uint32_t, so a caller can compare either one directly.
uint32_t CountPages(const std::vector<uint8_t> &file)
{
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    return fmt_GetPagesCount(handle.get());
}

// Drops bytes from the end to imitate a truncated stream. The amount must not exceed the size,
// because the unsigned subtraction would wrap to a huge length.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t dropped)
{
    bytes.resize(bytes.size() - dropped);
    return bytes;
}

// The parentheses select the constructor for n copies; braces would ask for a list of two
// elements.
std::vector<uint8_t> Filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// A screen with a 1 x 1 page, the page's bytes being the last 15 of the stream before the trailer.
GifBuilder OnePage() { return GifBuilder(2, 2, 4).Image(Solid(0, 0, 1, 1, 1)); }

// One stream and the answer its scan must give. The stream is built by a function, so it is made
// only when its case runs, and expected holds either a page count or an error code.
struct ScanCase {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
    uint32_t expected;
};

// Cuts in the first page make the whole count fail, while later cuts keep what was found: a page
// cut in its data still counts (3 of 3), but one cut in its descriptor does not (1 of 2). Zero
// bytes are skipped after the colour table or an extension, yet one straight after image data
// answers FMT_ERR_PARAMS.
TEST(GifScan, BlockRules)
{
    // Measured rather than written as a number, so the cut below follows the fixture: with 15
    // bytes a page, dropping pageBytes - 4 = 11 leaves the second page's introducer and three
    // descriptor bytes.
    const size_t pageBytes = OnePage().Data().size() - GifBuilder(2, 2, 4).Data().size();
    // The fill bytes 0x2C, 0x21 and 0x3B introduce an image, an extension and the trailer. As
    // lengths they are 44, 33 and 59, so in the comment cases even the length byte looks like a
    // block. A scan that stepped into a sub-block instead of over it would count a false page or
    // stop early.
    const std::vector<ScanCase> cases = {
        {"trailer right after the screen and global table", [] { return GifBuilder(2, 2, 4).Trailer().Data(); }, 0},
        {"trailer right after the screen descriptor", [] { return GifBuilder(2, 2, 0).Trailer().Data(); }, 0},
        {"GIF87a is scanned alike",
         [] {
             auto bytes = OnePage().Trailer().Data();
             // Offset 4 is the second digit of the version in the signature, so this one byte
             // turns 89a into 87a.
             bytes[4] = '7';
             return bytes;
         },
         1},
        {"zero bytes between blocks",
         [] { return GifBuilder(2, 2, 4).Bytes({0, 0}).Control(0, false, 0).Bytes({0}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"a stray sub-block holding block introducers",
         [] { return GifBuilder(2, 2, 4).Bytes({3, 0x2C, 0x21, 0x3B, 0}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); }, 1},
        {"comment whose first sub-block is 33 long",
         [] { return GifBuilder(2, 2, 4).Extension(0xFE, {Filled(33, 0x2C)}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"comment whose first sub-block is 44 long",
         [] { return GifBuilder(2, 2, 4).Extension(0xFE, {Filled(44, 0x3B)}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"comment whose first sub-block is 59 long",
         [] { return GifBuilder(2, 2, 4).Extension(0xFE, {Filled(59, 0x21)}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"application extension with a 44-byte data block",
         [] {
             // The eleven identifier bytes form the first sub-block. The 44 bytes after them are a
             // second one, whose length byte equals the image introducer.
             std::vector<uint8_t> id = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
             return GifBuilder(2, 2, 4).Extension(0xFF, {id, Filled(44, 0x2C)}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data();
         },
         1},
        {"plain text extension is no page",
         [] { return GifBuilder(2, 2, 4).Extension(0x01, {Filled(12, 0x2C), {'h', 'i'}}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"unknown label skipped whole",
         [] { return GifBuilder(2, 2, 4).Extension(0x99, {Filled(33, 0x2C), Filled(3, 0x21)}).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data(); },
         1},
        {"image data cut off in the first and only page", [] { return Cut(OnePage().Data(), 2); }, FMT_ERR_FAILED},
        {"stream ends in the first page's local colour table",
         [] {
             ImageSpec image = Solid(0, 0, 1, 1, 1);
             image.localColours = 4;
             // Four local colours take 12 bytes, and the image data after them takes 5. Dropping
             // 14 therefore removes the data and 9 table bytes, leaving a single colour of the
             // table.
             return Cut(GifBuilder(2, 2, 0).Image(image).Data(), 14);
         },
         FMT_ERR_FAILED},
        {"image data cut off in the third page", [&] { return Cut(OnePage().Image(Solid(0, 0, 1, 1, 1)).Image(Solid(0, 0, 1, 1, 1)).Data(), 2); },
         3},
        {"stream ends in the second page's descriptor",
         [&] { return Cut(OnePage().Image(Solid(0, 0, 1, 1, 1)).Data(), pageBytes - 4); }, 1},
        {"stream ends right after a page's data", [] { return OnePage().Data(); }, 1},
        {"stream ends inside an extension after two pages",
         [] { return Cut(OnePage().Image(Solid(0, 0, 1, 1, 1)).Extension(0xFE, {Filled(40, 1)}).Data(), 20); }, 2},
        {"stream ends before any block", [] { return GifBuilder(2, 2, 4).Data(); }, 0},
        {"a byte after the image data opens no block", [] { return OnePage().Bytes({0x00}).Trailer().Data(); },
         FMT_ERR_PARAMS},
    };
    // Expectations do not stop the loop, so one run reports all failing block rules, each by its
    // name.
    for (const ScanCase &c : cases) EXPECT_EQ(CountPages(c.make()), c.expected) << c.name;
}

// Page information asked first scans the stream itself: the screen, not zeros. A scan that could
// not read the screen (no seek to it, a stream cut inside it) leaves page information an error,
// never a size made of other bytes (without a seek, "GIF8" would read as 18759 x 14406).
TEST(GifScan, PageInfoWithoutARealScreen)
{
    const std::vector<uint8_t> file = GifBuilder(7, 5, 4).Image(Solid(1, 1, 2, 2, 1)).Trailer().Data();
    // The last case keeps 10 bytes: the 6-byte signature and both sizes, but not the flags,
    // background and aspect bytes. Even with width and height present, an incomplete screen
    // descriptor must answer FMT_ERR_DATA.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool seekable, countFirst;
        uint32_t answer;
    } cases[] = {
        {"asked first", file, true, false, 0},
        {"no seek, asked first", file, false, false, FMT_ERR_DATA},
        {"no seek, after the count", file, false, true, FMT_ERR_DATA},
        {"cut inside the screen", std::vector<uint8_t>(file.begin(), file.begin() + 10), true, true, FMT_ERR_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::MemoryStream stream(c.bytes);
        HostFunctions functions = testhost::Functions(&stream);
        // The callback has to be removed before the handle is created from this table.
        if (!c.seekable) functions.Seek = nullptr;
        testhost::Handle handle(FMT_KIND_GIF, functions);
        // The answer is ignored on purpose: the case is about what a failed scan leaves behind for
        // the page information call.
        if (c.countFirst) fmt_GetPagesCount(handle.get());
        // The nines are a sentinel. No case has a screen 9 wide, so finding 9 afterwards shows
        // that a failed call left the width alone.
        PageInfo info{9, 9, 9};
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(info.Width, 7u);
            EXPECT_EQ(info.Height, 5u);
            EXPECT_EQ(info.PixelKind, PIXEL_INDEXED);
        } else {
            EXPECT_EQ(info.Width, 9u);
        }
    }
}

// After an encode, page information describes the screen written, without reading the stream
// (here a host that cannot read it).
TEST(GifScan, PageInfoAfterAnEncode)
{
    testhost::MemoryStream stream;
    HostFunctions functions = testhost::Functions(&stream);
    // Without a read callback the size can only come from what the handle remembers of the encode.
    functions.Read = nullptr;
    testhost::Handle handle(FMT_KIND_GIF, functions);
    // Rows are padded to a multiple of four bytes, so a width of 5 needs 8 bytes a row, and three
    // rows need 24. The palette buffer holds 256 entries of four bytes.
    const std::vector<uint8_t> pixels(8 * 3, 1), palette(1024, 0x40);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 5, 3, pixels.data(), palette.data(), 2, 0), 0u);
    PageInfo info{};
    EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
    EXPECT_EQ(info.Width, 5u);
    EXPECT_EQ(info.Height, 3u);
}

// The page index is not checked against the count: 1000 on a one-page stream still succeeds. The
// answer is the 7 x 5 screen, not the 2 x 2 image, because decoded pages are whole screens.
TEST(GifScan, PageInfoIsTheScreenForEveryIndex)
{
    testhost::MemoryStream stream(GifBuilder(7, 5, 4).Image(Solid(1, 1, 2, 2, 1)).Trailer().Data());
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    PageInfo info{9, 9, 9};
    ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
    for (uint32_t page : {0u, 1u, 1000u}) {
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), page, &info), 0u);
        EXPECT_EQ(info.Width, 7u);
        EXPECT_EQ(info.Height, 5u);
        EXPECT_EQ(info.PixelKind, PIXEL_INDEXED);
    }
    // Starts at a nonzero value to show that the call clears the flags even though it refuses to
    // decode a single page. Pages of this format are decoded together through fmt_DecodeAllPages.
    uint32_t flags = 5;
    EXPECT_EQ(fmt_DecodePage(handle.get(), 0, nullptr, nullptr, nullptr, nullptr, &flags), FMT_ERR_UNSUPPORTED);
    EXPECT_EQ(flags, 0u);
}

// Flattens one composed page from the top row down, reading through At, so that tests can write an
// expected screen as a plain list of width * height indices.
std::vector<uint8_t> CanvasRows(const Decoded &d, uint32_t page)
{
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < d.info.Height; ++y)
        for (uint32_t x = 0; x < d.info.Width; ++x) out.push_back(d.At(page, x, y));
    return out;
}

TEST(GifDecode, DisposalAndTransparency)
{
    // Background 5. Page 1 is restored to what lay under it (disposal 3), page 2 is cleared to the
    // background (disposal 2), and page 3's index 4 lets page 0 show through.
    auto file = GifBuilder(4, 4, 8, 5)
                    .Image(Solid(0, 0, 4, 4, 1))
                    .Control(3, false, 0)
                    .Image(Solid(1, 1, 2, 2, 2))
                    .Control(2, false, 0)
                    .Image(Solid(0, 0, 1, 1, 3))
                    .Control(0, true, 4)
                    .Image(Pixels(0, 3, 4, 1, {4, 6, 4, 6}))
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 4u);
    ASSERT_EQ(d.answer, 0u);
    // A page's disposal shows only in the page after it. The square of 2s is gone from page 2, and
    // the corner that held 3 is 5 in page 3, not 1, because disposal 2 clears to the background
    // instead of restoring. In the last row the transparent 4s leave 1, which gives 1, 6, 1, 6.
    const std::vector<std::vector<uint8_t>> expected = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1},
        {3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 1, 6},
    };
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(CanvasRows(d, i), expected[i]) << "page " << i;
}

TEST(GifDecode, GraphicControlAppliesToTheNextImageOnly)
{
    // Two extensions before page 1: the second (index 1 transparent) decides. Page 2 has none.
    auto file = GifBuilder(2, 1, 8)
                    .Image(Pixels(0, 0, 2, 1, {3, 3}))
                    .Control(0, true, 7)
                    .Control(0, true, 1)
                    .Image(Pixels(0, 0, 2, 1, {1, 7}))
                    .Image(Pixels(0, 0, 2, 1, {1, 1}))
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 3u);
    // Index 1 is transparent, so the first pixel keeps the 3 below it and 7 is painted. Had the
    // first extension decided, the row would be 1, 3.
    EXPECT_EQ(CanvasRows(d, 1), (std::vector<uint8_t>{3, 7}));
    // With no extension of its own, page 2 paints index 1; a transparency carried over from page 1
    // would leave 3, 7 here.
    EXPECT_EQ(CanvasRows(d, 2), (std::vector<uint8_t>{1, 1}));
}

// Builds the table the host should receive for colours base to base + count - 1 of the fixture.
// The file stores red, green, blue; the host gets blue, green, red and a zero byte, hence the
// reversed order.
std::vector<uint8_t> TestPalette(uint32_t count, uint32_t base)
{
    std::vector<uint8_t> bgr0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rgb[3];
        giftest::TestColour(i + base, rgb);
        bgr0.insert(bgr0.end(), {rgb[2], rgb[1], rgb[0], 0});
    }
    return bgr0;
}

// Cuts a palette buffer to its first count entries of four bytes, since the bytes beyond the
// colour count are not part of the answer. The buffer must hold at least that many.
std::vector<uint8_t> Head(const std::vector<uint8_t> &palette, uint32_t count)
{
    return std::vector<uint8_t>(palette.begin(), palette.begin() + long(count) * 4);
}

// The third page must return to the global table after the second used its local one. The
// fixture's local colours start at 100, so the two tables cannot be mistaken for each other.
TEST(GifDecode, EachPageGetsItsOwnColourTable)
{
    ImageSpec local = Solid(0, 0, 1, 1, 2);
    local.localColours = 16;
    auto file = GifBuilder(1, 1, 4).Image(Solid(0, 0, 1, 1, 1)).Image(local).Image(Solid(0, 0, 1, 1, 3)).Trailer().Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 3u);
    EXPECT_EQ(d.counts, (std::vector<uint32_t>{4, 16, 4}));
    EXPECT_EQ(Head(d.palettes[0], 4), TestPalette(4, 0));
    EXPECT_EQ(Head(d.palettes[1], 16), TestPalette(16, 100));
    EXPECT_EQ(Head(d.palettes[2], 4), TestPalette(4, 0));
    // Four entries fill bytes 0 to 15, so byte 16 is the first one past the table and must still
    // hold the fill value 0xEE.
    EXPECT_EQ(d.palettes[0][16], 0xEE) << "nothing beyond the colour count";
}

TEST(GifDecode, PageWithoutAnyTableGetsGreyLevels)
{
    // No global table (size code 1 in the screen flags: 4 entries) and no local one.
    auto file = GifBuilder(1, 1, 0).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data();
    // Byte 10 holds the screen flags, after the 6-byte signature and two 16-bit sizes. Only the
    // low size bits change, so the stream still announces no global table. Four grey levels are
    // 255 / 3 = 85 apart.
    file[10] |= 1;
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 1u);
    EXPECT_EQ(d.counts[0], 4u);
    EXPECT_EQ(Head(d.palettes[0], 4), (std::vector<uint8_t>{0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 255, 0}));
}

// The first decode uses up the global table kept by the scan, so a host that decodes twice must
// count the pages again in between to get the colours back.
TEST(GifDecode, GlobalTableIsGoneUntilTheNextScan)
{
    auto file = GifBuilder(1, 1, 2).Image(Solid(0, 0, 1, 1, 1)).Trailer().Data();
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
    std::vector<uint8_t> bitmap(4), palette(1024);
    uint32_t count = 0, flags = 0;
    uint8_t *bitmaps[] = {bitmap.data()}, *palettes[] = {palette.data()};
    uint32_t *counts[] = {&count};
    // The three decodes share one set of buffers. The grey entries after the second call therefore
    // prove that it rewrote the palette, which still held the colours of the first.
    auto decode = [&] { return fmt_DecodeAllPages(handle.get(), 1, bitmaps, palettes, counts, nullptr, &flags); };
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(Head(palette, 2), TestPalette(2, 0));
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(Head(palette, 2), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0})) << "grey without a rescan";
    ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
    ASSERT_EQ(decode(), 0u);
    EXPECT_EQ(Head(palette, 2), TestPalette(2, 0));
    EXPECT_EQ(bitmap[0], 1);
    EXPECT_EQ(flags, 0u);
}

TEST(GifDecode, PagesAreClippedToTheScreen)
{
    // A 3 x 2 screen of background 7: a 4 x 3 page at (1, 1) keeps its top-left 2 x 1 corner; a page
    // off the screen, and one of zero width, change nothing.
    ImageSpec big = Pixels(1, 1, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Three interlaced rows are stored in the order 0, 2, 1. Only row 0 lies on the screen, so the
    // decoder must drop the other two wherever they fall in the data and end with the same picture
    // as the plain page.
    ImageSpec interlaced = big;
    interlaced.interlaced = true;
    auto file = GifBuilder(3, 2, 16, 7)
                    .Control(2, false, 0)
                    .Image(big)
                    .Image(Solid(5, 0, 2, 2, 3))
                    .Image(Solid(0, 0, 0, 2, 3))
                    .Image(interlaced)
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 4u);
    // The page's first row 1, 2, 3, 4 starts at column 1 of the last screen row, so 1 and 2 fit
    // and the rest is cut.
    EXPECT_EQ(CanvasRows(d, 0), (std::vector<uint8_t>{7, 7, 7, 7, 1, 2}));
    // Page 0 has disposal 2, so its visible part is back to 7 before the page that lies off the
    // screen is composed.
    EXPECT_EQ(CanvasRows(d, 1), (std::vector<uint8_t>{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(CanvasRows(d, 2), (std::vector<uint8_t>{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(CanvasRows(d, 3), (std::vector<uint8_t>{7, 7, 7, 7, 1, 2}));
}

// Decoding all pages leaves the stream where the last page's data ended: after the sub-block that
// carried its end code, the zero-length terminator unread; data without an end code is read
// through its terminator. What follows (extensions, the trailer, nothing) is not read.
TEST(GifDecode, StreamStandsWhereTheLastPagesDataEnded)
{
    // Twelve pixels fill the 4 x 3 page exactly, so the data is complete except for the end code.
    giftest::CodeWriter noEnd(2);
    noEnd.Clear();
    noEnd.Pixels(std::vector<uint8_t>(12, 3));
    // The image data starts with the minimum code size, which must match the 2 given to the
    // writer.
    std::vector<uint8_t> noEndData = {2};
    for (uint8_t b : noEnd.SubBlocks()) noEndData.push_back(b);
    struct Case {
        const char *name;
        GifBuilder stream;
        size_t unread;              // bytes of the last page's data left unread
        std::vector<uint8_t> tail;  // bytes after the last page's data
    } cases[] = {
        {"one page, then the trailer", GifBuilder(4, 3, 4).Image(Solid(0, 0, 4, 3, 2)), 1, {0x3B}},
        {"three pages, then a comment and the trailer",
         GifBuilder(4, 3, 4).Image(Solid(0, 0, 4, 3, 1)).Control(2, false, 0).Image(Solid(1, 1, 2, 2, 3)).Image(
             Pixels(0, 0, 2, 1, {0, 1})),
         1,
         {0x21, 0xFE, 3, 'e', 'n', 'd', 0, 0x3B}},
        {"no trailer", GifBuilder(4, 3, 4).Image(Solid(0, 0, 4, 3, 2)).Image(Solid(0, 0, 1, 1, 0)), 1, {}},
        {"last page without an end code", GifBuilder(4, 3, 4).Image(Solid(0, 0, 4, 3, 1)).RawImage(4, 3, noEndData), 0,
         {0x3B}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the tail is added, so it counts up to the end of the last page's data.
        // Subtracting 1 leaves out the zero terminator when an end code stopped the reading;
        // without an end code nothing is subtracted.
        size_t end = c.stream.Data().size() - c.unread;
        std::vector<uint8_t> file = c.stream.Bytes(c.tail).Data();
        Decoded d = DecodeAll(file);
        ASSERT_EQ(d.answer, 0u);
        EXPECT_EQ(d.endPosition, end);
    }
}

// The steps follow the pages found by the scan, not the number asked for: two pages give 2 * 6 =
// 12 whether the host asks for 2 or 5.
TEST(GifDecode, ProgressSixStepsAPage)
{
    auto file = OnePage().Image(Solid(0, 0, 2, 2, 2)).Trailer().Data();
    for (uint32_t asked : {2u, 5u}) {
        testhost::MemoryStream stream(file);
        testhost::ProgressRecorder progress;
        testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, &progress));
        ASSERT_EQ(fmt_GetPagesCount(handle.get()), 2u);
        // Five buffers exist in both rounds, so asking for more pages than the stream has still
        // passes valid pointers. A 2 x 2 screen takes two rows of four bytes.
        std::vector<std::vector<uint8_t>> bitmaps(5, std::vector<uint8_t>(8)), palettes(5, std::vector<uint8_t>(1024));
        std::vector<uint32_t> counts(5);
        std::vector<uint8_t *> b, p;
        std::vector<uint32_t *> c;
        for (int i = 0; i < 5; ++i) {
            b.push_back(bitmaps[i].data());
            p.push_back(palettes[i].data());
            c.push_back(&counts[i]);
        }
        std::vector<uint32_t> flags(asked, 9);
        ASSERT_EQ(fmt_DecodeAllPages(handle.get(), asked, b.data(), p.data(), c.data(), nullptr, flags.data()), 0u);
        // The begin event carries the total, the steps count on across both pages without
        // restarting, and the end event repeats the total.
        std::vector<testhost::ProgressEvent> expected = {{PROGRESS_BEGIN, 12}};
        for (uint32_t s = 1; s <= 12; ++s) expected.push_back({PROGRESS_STEP, s});
        expected.push_back({PROGRESS_END, 12});
        EXPECT_EQ(progress.events, expected) << "count " << asked;
        EXPECT_EQ(counts[2], 0u) << "pages beyond the scan are not touched";
    }
}

TEST(GifDecode, RefusedStartOrNoPages)
{
    auto file = OnePage().Trailer().Data();
    testhost::MemoryStream stream(file);
    testhost::ProgressRecorder progress;
    // A zero answer to the begin event refuses the operation. The decode must then fail before it
    // touches the bitmap, palette or count, which the fill values 0xEE and 77 would reveal.
    progress.beginAnswer = 0;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, &progress));
    ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
    std::vector<uint8_t> bitmap(8, 0xEE), palette(1024, 0xEE);
    uint32_t count = 77, flags = 0;
    uint8_t *bitmaps[] = {bitmap.data()}, *palettes[] = {palette.data()};
    uint32_t *counts[] = {&count};
    EXPECT_EQ(fmt_DecodeAllPages(handle.get(), 1, bitmaps, palettes, counts, nullptr, &flags), FMT_ERR_FAILED);
    EXPECT_EQ(bitmap[0], 0xEE);
    EXPECT_EQ(palette[0], 0xEE);
    EXPECT_EQ(count, 77u);
    progress.beginAnswer = 1;
    // Drops the events of the refused call, so the comparison below sees only those of the second
    // one.
    progress.events.clear();
    // Asking for zero pages succeeds and still reports a begin and an end, both with a total of 0,
    // so a host's progress display is closed properly.
    EXPECT_EQ(fmt_DecodeAllPages(handle.get(), 0, bitmaps, palettes, counts, nullptr, &flags), 0u);
    EXPECT_EQ(progress.events, (std::vector<testhost::ProgressEvent>{{PROGRESS_BEGIN, 0}, {PROGRESS_END, 0}}));
    EXPECT_EQ(bitmap[0], 0xEE);
}

}  // namespace

namespace {

// A background index beyond the colour tables (Tk's icons have 255 over a table of 8), alone and
// beside pages with tables of their own: every index a composed page holds has an entry the module
// wrote (the sentinel 0xEE is gone), the colour count covers it, and the background shows black,
// as giflib-based viewers show an index beyond the table.
TEST(GifDecode, EveryIndexHasAnEntry)
{
    // Placed at (1, 1) so that pixel (0, 0) is never painted and shows the background in all three
    // cases; the check at the end of the test depends on this.
    giftest::ImageSpec corner;
    corner.left = 1;
    corner.top = 1;
    corner.width = 2;
    corner.height = 2;
    corner.pixels = {1, 2, 3, 4};
    giftest::ImageSpec local = corner;
    local.localColours = 4;
    local.pixels = {0, 1, 2, 3};
    giftest::ImageSpec other = local;
    // Moved to column 3, beside the first image rather than over it, so the second page shows
    // indices of both images while its own table has only two colours.
    other.left = 3;
    other.localColours = 2;
    other.pixels = {1, 0, 1, 0};
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"global table of 8, background 255", GifBuilder(6, 4, 8, 255).Image(corner).Trailer().Data()},
        {"no global table, background 200", GifBuilder(6, 4, 0, 200).Image(local).Trailer().Data()},
        {"two local tables, background 9", GifBuilder(6, 4, 0, 9).Image(local).Image(other).Trailer().Data()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        giftest::Decoded d = giftest::DecodeAll(c.file);
        ASSERT_EQ(d.answer, 0u);
        for (uint32_t page = 0; page < d.pages; ++page) {
            SCOPED_TRACE(page);
            const std::vector<uint8_t> &palette = d.palettes[page];
            // Together with the index check below this fixes the count for background 255: it must
            // exceed 255 and may not pass 256. It also keeps the entry loop inside a palette of
            // 1024 bytes.
            ASSERT_LE(d.counts[page], 256u);
            // This works only while no colour in the fixtures has a byte equal to 0xEE, because
            // such a byte would look like an entry never written.
            for (uint32_t e = 0; e < d.counts[page] * 4; ++e) EXPECT_NE(palette[e], 0xEE) << "entry " << e / 4;
            for (uint32_t y = 0; y < d.info.Height; ++y)
                for (uint32_t x = 0; x < d.info.Width; ++x)
                    ASSERT_LT(d.At(page, x, y), d.counts[page]) << x << ", " << y;
            const uint8_t background = d.At(page, 0, 0);
            // Byte 11 of the file is the background index, right after the screen flags. The index
            // must reach the host unchanged even though no table in the file covers it.
            EXPECT_EQ(background, c.file[11]) << "the corner shows the background index";
            // The three colour bytes are joined with OR, so the result is 0 only if blue, green
            // and red are all 0.
            EXPECT_EQ(palette[background * 4] | palette[background * 4 + 1] | palette[background * 4 + 2], 0);
        }
    }
}

}  // namespace
