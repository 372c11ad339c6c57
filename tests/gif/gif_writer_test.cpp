// Writing GIF pages through the entry points: the exact bytes of a first and an appended page, the
// colour table sizes, progress, the save check, short writes, empty pages and pixel values beyond
// the palette.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t GifLe16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// A page in the host's layout: rows of (width + 3) & ~3 bytes, palette entries blue, green, red, 0.
struct Page {
    uint32_t width = 0, height = 0;
    Bytes pixels;
    Bytes palette;
    uint32_t colours = 0;
    uint32_t Stride() const { return FmtStride(width, 8); }
};

Page MakePage(uint32_t width, uint32_t height, uint32_t colours, uint8_t padding = 0xEE)
{
    Page page{width, height, Bytes(size_t(FmtStride(width, 8)) * height, padding), Bytes(1024, 0), colours};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) page.pixels[size_t(y) * page.Stride() + x] = uint8_t((x + 3 * y) % colours);
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t rgb[3];
        giftest::TestColour(i, rgb);
        page.palette[i * 4 + 0] = rgb[2];
        page.palette[i * 4 + 1] = rgb[1];
        page.palette[i * 4 + 2] = rgb[0];
    }
    return page;
}

uint32_t Encode(testhost::MemoryStream &stream, const Page &page, testhost::ProgressRecorder *progress = nullptr)
{
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, progress));
    return fmt_EncodePage(handle.get(), nullptr, page.width, page.height, page.pixels.data(), page.palette.data(),
                          page.colours, 0);
}

Bytes BlackAndWhite1x1()
{
    Page page = MakePage(1, 1, 2);
    page.pixels[0] = 1;
    std::fill(page.palette.begin(), page.palette.begin() + 4, 0);
    std::fill(page.palette.begin() + 4, page.palette.begin() + 7, 0xFF);
    testhost::MemoryStream stream;
    EXPECT_EQ(Encode(stream, page), 0u);
    return stream.data;
}

const Bytes kFirstPage = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x38, 0x00, 0x00, 0x21, 0xF9,
                          0x04, 0x04, 0x32, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                          0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};

TEST(GifWriter, FirstPageIntoAnEmptyStream) { EXPECT_EQ(BlackAndWhite1x1(), kFirstPage); }

TEST(GifWriter, SecondPageIsAppendedAndCutToTheScreen)
{
    testhost::MemoryStream stream(BlackAndWhite1x1());
    Page larger = MakePage(3, 2, 2);
    larger.pixels[0] = 1;
    ASSERT_EQ(Encode(stream, larger), 0u);
    Bytes expected(kFirstPage.begin(), kFirstPage.end() - 1);  // the trailer is overwritten
    Bytes secondPage(kFirstPage.begin() + 13, kFirstPage.end());
    expected.insert(expected.end(), secondPage.begin(), secondPage.end());
    // The second page's table comes from its own palette: entries 0 and 1 of TestColour.
    uint8_t rgb[3];
    for (uint32_t i = 0; i < 2; ++i) {
        giftest::TestColour(i, rgb);
        std::copy(rgb, rgb + 3, expected.begin() + 42 + 18 + i * 3);
    }
    EXPECT_EQ(stream.data, expected);
    giftest::Decoded d = giftest::DecodeAll(stream.data);
    ASSERT_EQ(d.pages, 2u);
    EXPECT_EQ(d.info.Width, 1u);
    EXPECT_EQ(d.info.Height, 1u);
    EXPECT_EQ(d.At(1, 0, 0), 1);
}

TEST(GifWriter, ColourTableSizes)
{
    struct Case {
        uint32_t colours, entries, minCodeSize;
    };
    const Case cases[] = {{1, 2, 2}, {2, 2, 2}, {3, 4, 2}, {5, 8, 3}, {16, 16, 4}, {129, 256, 8}, {256, 256, 8}};
    for (const Case &c : cases) {
        testhost::MemoryStream stream;
        Page page = MakePage(7, 3, c.colours);
        ASSERT_EQ(Encode(stream, page), 0u) << c.colours;
        const Bytes &d = stream.data;
        uint32_t flags = d[13 + 8 + 9];
        EXPECT_EQ(flags & 0xF8, 0x80u) << c.colours;
        EXPECT_EQ(2u << (flags & 7), c.entries) << c.colours;
        const uint8_t *table = &d[13 + 8 + 10];
        for (uint32_t i = 0; i < c.entries; ++i) {
            uint8_t rgb[3] = {0, 0, 0};
            if (i < c.colours) giftest::TestColour(i, rgb);
            EXPECT_TRUE(std::equal(rgb, rgb + 3, table + 3 * i)) << c.colours << " colours, entry " << i;
        }
        EXPECT_EQ(table[3 * c.entries], c.minCodeSize) << c.colours;
        giftest::Decoded decoded = giftest::DecodeAll(d);
        ASSERT_EQ(decoded.pages, 1u);
        EXPECT_EQ(decoded.counts[0], c.entries);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(decoded.At(0, x, y), page.pixels[y * page.Stride() + x]);
    }
}

TEST(GifWriter, Progress)
{
    using Events = std::vector<testhost::ProgressEvent>;
    struct Case {
        uint32_t width, height;
        Events events;
    };
    const Case cases[] = {
        // One encoder step a 16,384-pixel chunk, from step 3, only when there is at least one whole chunk.
        {200, 200, {{1, 5}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 6}}},
        {100, 100, {{1, 3}, {2, 1}, {2, 2}, {3, 4}}},
        {128, 128, {{1, 4}, {2, 1}, {2, 2}, {2, 3}, {3, 5}}},
    };
    for (const Case &c : cases) {
        testhost::MemoryStream stream;
        testhost::ProgressRecorder progress;
        ASSERT_EQ(Encode(stream, MakePage(c.width, c.height, 256), &progress), 0u);
        EXPECT_EQ(progress.events, c.events) << c.width << " x " << c.height;
    }
}

TEST(GifWriter, RefusedStartWritesNothing)
{
    testhost::MemoryStream stream;
    testhost::ProgressRecorder progress;
    progress.beginAnswer = 0;
    EXPECT_EQ(Encode(stream, MakePage(4, 4, 4), &progress), FMT_ERR_FAILED);
    EXPECT_TRUE(stream.data.empty());
    EXPECT_EQ(stream.writeCalls, 0u);
}

TEST(GifWriter, SaveCheck)
{
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> properties;
        bool list;
        uint32_t answer;
    };
    const Case cases[] = {
        {"no list", {}, false, FMT_ERR_PARAMS},
        {"empty list", {}, true, FMT_ERR_PARAMS},
        {"8 bits", {{PROP_BPP, 8}}, true, 0},
        {"8 bits, not grey", {{PROP_GRAY, 0}, {PROP_BPP, 8}}, true, 0},
        {"8 bits, grey", {{PROP_BPP, 8}, {PROP_GRAY, 1}}, true, FMT_ERR_PARAMS},
        {"24 bits", {{PROP_BPP, 24}}, true, FMT_ERR_PARAMS},
        {"1 bit", {{PROP_BPP, 1}}, true, FMT_ERR_PARAMS},
        {"no bits per pixel", {{PROP_GRAY, 0}}, true, FMT_ERR_PARAMS},
    };
    for (const Case &c : cases) {
        testhost::MemoryStream stream;
        testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
        testhost::Properties properties;
        for (auto &p : c.properties) properties.SetInt(p.first, p.second);
        uint32_t kind = 9, colours = 9, flags = 9;
        uint32_t answer = fmt_VerifySaveFMT(handle.get(), c.list ? properties.get() : nullptr, &kind, &colours, &flags);
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(flags, 0u) << c.name;
        if (answer == 0) {
            EXPECT_EQ(kind, uint32_t(PIXEL_INDEXED)) << c.name;
            EXPECT_EQ(colours, 256u) << c.name;
        }
    }
}

// A host that takes fewer bytes than it is given, anywhere in the stream: the answer is
// FMT_ERR_FAILED, what was taken stays, and nothing more is offered.
TEST(GifWriter, ShortWriteAnswersFailed)
{
    std::mt19937 random(1);
    Page page = MakePage(300, 200, 256);
    for (auto &p : page.pixels) p = uint8_t(random());
    testhost::MemoryStream whole;
    ASSERT_EQ(Encode(whole, page), 0u);
    for (uint32_t cut : {0u, 1u, 12u, 13u, 20u, 800u, 801u, 900u, uint32_t(whole.data.size() / 2),
                         uint32_t(whole.data.size() - 2), uint32_t(whole.data.size() - 1)}) {
        testhost::MemoryStream stream;
        stream.writeShortAt = cut;
        EXPECT_EQ(Encode(stream, page), FMT_ERR_FAILED) << "cut at " << cut;
        EXPECT_EQ(stream.data, Bytes(whole.data.begin(), whole.data.begin() + cut)) << "cut at " << cut;
    }
    // Appending to a stream that cannot grow.
    testhost::MemoryStream stream(BlackAndWhite1x1());
    stream.writeShortAt = uint32_t(stream.data.size());
    EXPECT_EQ(Encode(stream, MakePage(1, 1, 2)), FMT_ERR_FAILED);
}

// A page without pixels on the screen is written as a 1 x 1 page whose one pixel is transparent
// (readers refuse images of zero width or height); the screen keeps the size asked for.
TEST(GifWriter, EmptyPagesBecomeOneTransparentPixel)
{
    const Bytes kTail = {0x21, 0xF9, 0x04, 0x05, 0x32, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x01, 0x00, 0x80};
    const Bytes kData = {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};  // clear, pixel 0, end
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
        testhost::MemoryStream stream;
        ASSERT_EQ(Encode(stream, MakePage(size.first, size.second, 2)), 0u);
        const Bytes &d = stream.data;
        ASSERT_EQ(d.size(), 13u + kTail.size() + 6 + kData.size());
        EXPECT_EQ(GifLe16(&d[6]), size.first);
        EXPECT_EQ(GifLe16(&d[8]), size.second);
        EXPECT_EQ(Bytes(d.begin() + 13, d.begin() + 13 + long(kTail.size())), kTail);
        EXPECT_EQ(Bytes(d.end() - long(kData.size()), d.end()), kData);
        EXPECT_EQ(giftest::DecodeAll(d, 1u << 20).pages, 1u);
    }
    // A page appended to a screen it does not reach into, and one that covers it: the first shows
    // nothing of itself, the second its pixels.
    testhost::MemoryStream stream;
    ASSERT_EQ(Encode(stream, MakePage(3, 3, 4)), 0u);
    ASSERT_EQ(Encode(stream, MakePage(0, 2, 2)), 0u);
    giftest::Decoded d = giftest::DecodeAll(stream.data);
    ASSERT_EQ(d.pages, 2u);
    EXPECT_EQ(d.At(1, 0, 0), d.At(0, 0, 0)) << "the transparent pixel lets the background show";
}

// A pixel value at or beyond the palette widens the written table to cover it, its added entries
// black, so the file holds every colour its pixels name.
TEST(GifWriter, PixelsBeyondThePaletteWidenTheTable)
{
    struct Case {
        uint32_t colours;
        uint8_t pixel;
        uint32_t entries;
    };
    const Case cases[] = {{2, 5, 8}, {4, 4, 8}, {3, 3, 4}, {1, 200, 256}, {0, 1, 2}};
    for (const Case &c : cases) {
        Page page = MakePage(5, 2, c.colours ? c.colours : 1);
        page.colours = c.colours;
        page.pixels[page.Stride() + 3] = c.pixel;
        testhost::MemoryStream stream;
        ASSERT_EQ(Encode(stream, page), 0u);
        giftest::Decoded decoded = giftest::DecodeAll(stream.data);
        ASSERT_EQ(decoded.pages, 1u);
        EXPECT_EQ(decoded.counts[0], c.entries) << int(c.pixel);
        EXPECT_EQ(decoded.At(0, 3, 1), c.pixel);
        for (uint32_t i = c.colours; i < c.entries; ++i)
            EXPECT_EQ(decoded.palettes[0][i * 4] | decoded.palettes[0][i * 4 + 1] | decoded.palettes[0][i * 4 + 2], 0)
                << "entry " << i << " is black";
    }
    // The row padding is not a pixel: 0xEE there leaves a 4-entry table as it is.
    testhost::MemoryStream stream;
    ASSERT_EQ(Encode(stream, MakePage(5, 3, 4, 0xEE)), 0u);
    EXPECT_EQ(stream.data[13 + 8 + 9] & 7, 1);
}

// A GIF holds sizes of 16 bits: a wider first page makes a screen of 65,535 and is cut to it.
TEST(GifWriter, WiderThanAGifCanBeIsCut)
{
    Page page = MakePage(70000, 1, 4);
    testhost::MemoryStream stream;
    ASSERT_EQ(Encode(stream, page), 0u);
    EXPECT_EQ(GifLe16(&stream.data[6]), 65535u);
    EXPECT_EQ(GifLe16(&stream.data[13 + 8 + 5]), 65535u);
    giftest::Decoded d = giftest::DecodeAll(stream.data);
    ASSERT_EQ(d.pages, 1u);
    EXPECT_EQ(d.At(0, 65534, 0), page.pixels[65534]);
}

TEST(GifWriter, MissingPixelsOrPaletteAreRefused)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    Page page = MakePage(2, 2, 2);
    EXPECT_EQ(fmt_EncodePage(handle.get(), nullptr, 2, 2, nullptr, page.palette.data(), 2, 0), FMT_ERR_PARAMS);
    EXPECT_EQ(fmt_EncodePage(handle.get(), nullptr, 2, 2, page.pixels.data(), nullptr, 2, 0), FMT_ERR_PARAMS);
    EXPECT_TRUE(stream.data.empty());
}

}  // namespace

namespace {

// Appending needs a GIF that ends in a trailer: anything else is refused and left as it was.
TEST(GifWriter, AppendingOntoWhatIsNoGifIsRefused)
{
    Bytes cut = BlackAndWhite1x1();
    cut.pop_back();  // no trailer
    const std::pair<const char *, Bytes> cases[] = {
        {"100 bytes of 0xAA", Bytes(100, 0xAA)},
        {"a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1}},
        {"a GIF without its trailer", cut},
        {"a signature alone", {'G', 'I', 'F', '8', '9', 'a'}},
    };
    for (const auto &c : cases) {
        testhost::MemoryStream stream(c.second);
        testhost::ProgressRecorder progress;
        EXPECT_EQ(Encode(stream, MakePage(2, 2, 2), &progress), FMT_ERR_DATA) << c.first;
        EXPECT_EQ(stream.data, c.second) << c.first;
        EXPECT_EQ(stream.writeCalls, 0u) << c.first;
        EXPECT_TRUE(progress.events.empty()) << c.first;
    }
}

// Bytes after the trailer stay after it: the new page goes before them, where readers find it.
TEST(GifWriter, PageGoesBeforeBytesAfterTheTrailer)
{
    Bytes file = BlackAndWhite1x1();
    const Bytes junk = {'J', 'U', 'N', 'K', 0x3B, 0x2C};
    file.insert(file.end(), junk.begin(), junk.end());
    testhost::MemoryStream stream(file);
    ASSERT_EQ(Encode(stream, MakePage(1, 1, 2)), 0u);
    EXPECT_EQ(Bytes(stream.data.end() - long(junk.size()), stream.data.end()), junk);
    EXPECT_EQ(stream.data[stream.data.size() - junk.size() - 1], 0x3B);
    EXPECT_EQ(giftest::DecodeAll(stream.data).pages, 2u);
}

// Pages appended by one handle keep their delays, comments and the loop count the first page
// gave, and each is written as its difference from the page before.
TEST(GifWriter, AppendedPagesKeepTheirTimingAndDiffer)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    Page page = MakePage(40, 30, 16);
    const uint32_t delays[] = {7, 0, 123};
    for (uint32_t i = 0; i < 3; ++i) {
        testhost::Properties properties;
        properties.SetInt(PROP_DLAY, delays[i]);
        if (i == 0) properties.SetInt(PROP_LOOP, 2);
        if (i == 2) properties.SetString(PROP_TEXT(9), "last");
        if (i == 2) page.pixels[5 * page.Stride() + 9] ^= 1;  // one pixel changes
        ASSERT_EQ(fmt_EncodePage(handle.get(), properties.get(), page.width, page.height, page.pixels.data(),
                                 page.palette.data(), page.colours, i == 2),
                  0u);
    }
    std::vector<std::unique_ptr<testhost::Properties>> lists;
    std::vector<PageProperties *> pointers;
    for (int i = 0; i < 3; ++i) {
        lists.push_back(std::make_unique<testhost::Properties>());
        pointers.push_back(lists.back()->get());
    }
    giftest::Decoded d = giftest::DecodeAll(stream.data, 1ull << 28, pointers.data());
    ASSERT_EQ(d.pages, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lists[i]->Find(PROP_DLAY)->Value, delays[i]) << i;
        EXPECT_EQ(lists[i]->Find(PROP_LOOP)->Value, 2u) << i;
    }
    const Property *comment = lists[2]->Find(PROP_TEXT(9));
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(comment->Value), "last");
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(d.At(2, x, y), page.pixels[y * page.Stride() + x]);
    // The two later pages are a kept pixel and the changed one: each its graphic control, descriptor,
    // 16-colour table and a few bytes of data; the comment adds 8.
    testhost::MemoryStream first;
    testhost::Properties loop;
    loop.SetInt(PROP_LOOP, 2);
    testhost::Handle single(FMT_KIND_GIF, testhost::Functions(&first));
    ASSERT_EQ(fmt_EncodePage(single.get(), loop.get(), page.width, page.height, page.pixels.data(),
                             page.palette.data(), page.colours, 1),
              0u);
    EXPECT_LE(stream.data.size(), first.data.size() + 2 * (8 + 10 + 48 + 8) + 8);
}

// A screen whose canvas would take more than a page deserves is not modelled: an appended page is
// painted whole, its part on the screen at the top left.
TEST(GifWriter, AppendsOntoHugeScreensArePaintedWhole)
{
    Bytes file = giftest::GifBuilder(16000, 16000, 4).Trailer().Data();
    testhost::MemoryStream stream(file);
    Page page = MakePage(3, 2, 4);
    ASSERT_EQ(Encode(stream, page), 0u);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    EXPECT_EQ(fmt_GetPagesCount(handle.get()), 1u);
    const Bytes descriptor = {0x2C, 0, 0, 0, 0, 3, 0, 2, 0};
    size_t at = file.size() - 1 + 8;  // the old trailer, then the graphic control
    EXPECT_EQ(Bytes(stream.data.begin() + long(at), stream.data.begin() + long(at + descriptor.size())), descriptor);
}

// An edit between two appends on one handle: the second append is planned against the edited
// stream, not against the canvas the first one left.
TEST(GifWriter, AppendAfterAnEditShowsItsPicture)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    Page first = MakePage(6, 4, 4), second = MakePage(6, 4, 4);
    for (auto &p : second.pixels) p = uint8_t(3 - p % 4);
    auto append = [&](const Page &page) {
        return fmt_EncodePage(handle.get(), nullptr, page.width, page.height, page.pixels.data(), page.palette.data(),
                              page.colours, 0);
    };
    ASSERT_EQ(append(first), 0u);
    ASSERT_EQ(append(second), 0u);
    ASSERT_EQ(fmt_GetPagesCount(handle.get()), 2u);
    ASSERT_EQ(fmt_MovePage(handle.get(), 1, 0), 0u);  // the same length, the last page now the first
    ASSERT_EQ(append(second), 0u);
    giftest::Decoded d = giftest::DecodeAll(stream.data);
    ASSERT_EQ(d.pages, 3u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(d.At(2, x, y), second.pixels[y * second.Stride() + x]) << x << ", " << y;
}

// A page of no width or no height needs no pixels: appended after a page, it comes without any.
TEST(GifWriter, EmptyPagesNeedNoPixels)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    Page page = MakePage(3, 3, 4);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 3, 3, page.pixels.data(), page.palette.data(), 4, 0), 0u);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 0, 5, nullptr, page.palette.data(), 4, 0), 0u);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 5, 0, nullptr, page.palette.data(), 4, 0), 0u);
    giftest::Decoded d = giftest::DecodeAll(stream.data);
    ASSERT_EQ(d.pages, 3u);
    EXPECT_EQ(d.bitmaps[2], d.bitmaps[0]);
}

// A transparent index asked for with 'TIDX' reaches the graphic control extension only for hosts
// that asked for alpha, and reads back as transparent pixels in true colour.
TEST(GifWriter, TransparentIndexForHostsWithAlpha)
{
    struct Case {
        uint32_t value;
        bool withIndex;
        bool transparent;
    };
    const Case cases[] = {
        {FMT_OPTIONS(FMT_OPT_ALPHA), true, true},
        {FMT_OPTIONS(FMT_OPT_ALPHA), false, false},
        {FMT_OPTIONS(FMT_OPT_FULL_DEPTH), true, false},
        {0, true, false},
    };
    const Page page = MakePage(6, 4, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " index " << c.withIndex);
        testhost::MemoryStream stream;
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 8);
        if (c.withIndex) properties.SetInt(PROP_TIDX, 2);
        {
            testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream), c.value);
            ASSERT_EQ(fmt_EncodePage(handle.get(), properties.get(), page.width, page.height, page.pixels.data(),
                                     page.palette.data(), page.colours, 0),
                      0u);
        }
        const Bytes &file = stream.data;
        ASSERT_GT(file.size(), 19u);
        EXPECT_EQ(file[13], 0x21);
        EXPECT_EQ(file[14], 0xF9);
        EXPECT_EQ(file[16] & 1, c.transparent ? 1 : 0);
        if (c.transparent) {
            EXPECT_EQ(file[19], 2);
        }
        const giftest::Decoded d = giftest::DecodeAll(file, 1u << 20, nullptr, FMT_OPTIONS(FMT_OPT_ALPHA));
        ASSERT_EQ(d.answer, 0u);
        for (uint32_t y = 0; y < page.height; ++y)
            for (uint32_t x = 0; x < page.width; ++x) {
                const uint8_t index = page.pixels[size_t(y) * page.Stride() + x];
                const uint8_t *p = &d.bitmaps[0][size_t(y) * d.Stride() + 4 * x];
                EXPECT_EQ(p[3], c.transparent && index == 2 ? 0 : 255) << x << "," << y;
                if (p[3]) {
                    EXPECT_EQ(p[0], page.palette[index * 4 + 2]) << x << "," << y;
                }
            }
    }
}

// Pages with a transparent index appended after pages without one, for a host that asked for alpha:
// the transparent pixels show the background, not the page before, whether that page was painted
// on a known or an unknown canvas or written as a small difference. A smaller transparent page
// leaves what lies beyond it as the page before left it.
TEST(GifWriter, TransparentPagesAfterOpaqueOnesShowTheBackground)
{
    constexpr uint8_t kClear = 2;
    struct Step {
        uint32_t width, height;
        int changedPixel;  // -1: the page is the pattern; else this pixel (row-major) gets index 3
        bool transparent;  // 'TIDX' kClear
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"opaque then transparent", {{6, 4, -1, false}, {6, 4, -1, true}}},
        {"after a painted page", {{6, 4, -1, true}, {6, 4, 0, false}, {6, 4, -1, true}}},
        {"after a small difference", {{6, 4, -1, false}, {6, 4, 0, false}, {6, 4, -1, true}}},
        {"two in a row", {{6, 4, -1, false}, {6, 4, 7, false}, {6, 4, -1, true}, {6, 4, -1, true}}},
        {"smaller than the screen", {{6, 4, -1, false}, {6, 4, 1, false}, {3, 2, -1, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::MemoryStream stream;
        std::vector<Page> pages;
        {
            testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream), FMT_OPTIONS(FMT_OPT_ALPHA));
            for (const Step &step : c.steps) {
                Page page = MakePage(step.width, step.height, 4);
                if (step.changedPixel >= 0)
                    page.pixels[size_t(step.changedPixel / 6) * page.Stride() + size_t(step.changedPixel % 6)] = 3;
                testhost::Properties properties;
                properties.SetInt(PROP_BPP, 8);
                if (step.transparent) properties.SetInt(PROP_TIDX, kClear);
                ASSERT_EQ(fmt_EncodePage(handle.get(), properties.get(), page.width, page.height, page.pixels.data(),
                                         page.palette.data(), page.colours, 0),
                          0u);
                pages.push_back(page);
            }
        }
        const giftest::Decoded d = giftest::DecodeAll(stream.data, 1u << 20, nullptr, FMT_OPTIONS(FMT_OPT_ALPHA));
        ASSERT_EQ(d.answer, 0u);
        ASSERT_EQ(d.pages, c.steps.size());
        // What each page shows: its own pixel where it reaches, else what the canvas showed before.
        std::vector<int> shownBy(24, -1);
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page &page = pages[i];
            for (uint32_t y = 0; y < page.height; ++y)
                for (uint32_t x = 0; x < page.width; ++x) shownBy[y * 6 + x] = int(i);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 6; ++x) {
                    const Page &from = pages[size_t(shownBy[y * 6 + x])];
                    const uint8_t index = from.pixels[size_t(y) * from.Stride() + x];
                    const bool clear = c.steps[size_t(shownBy[y * 6 + x])].transparent && index == kClear;
                    const uint8_t *p = &d.bitmaps[i][size_t(y) * d.Stride() + 4 * x];
                    EXPECT_EQ(p[3], clear ? 0 : 255) << "page " << i << " at " << x << "," << y;
                    if (!clear) {
                        EXPECT_EQ(p[0], from.palette[index * 4 + 2]) << "page " << i << " at " << x << "," << y;
                    }
                }
        }
    }
}

// A write falling short while the page before is written again ends the append: it answers the
// failure and writes nothing more, for the new page would land in the middle of the old one.
TEST(GifWriter, ShortWriteWhileRewritingThePageBefore)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream), FMT_OPTIONS(FMT_OPT_ALPHA));
    const Page page = MakePage(6, 4, 4);
    testhost::Properties opaque, transparent;
    opaque.SetInt(PROP_BPP, 8);
    transparent.SetInt(PROP_BPP, 8);
    transparent.SetInt(PROP_TIDX, 2);
    ASSERT_EQ(fmt_EncodePage(handle.get(), opaque.get(), page.width, page.height, page.pixels.data(),
                             page.palette.data(), page.colours, 0),
              0u);
    stream.writeShortCall = stream.writeCalls;  // the first write of the next append: the page before
    EXPECT_EQ(fmt_EncodePage(handle.get(), transparent.get(), page.width, page.height, page.pixels.data(),
                             page.palette.data(), page.colours, 0),
              FMT_ERR_FAILED);
    EXPECT_EQ(stream.writeCalls, stream.writeShortCall + 1);
}

}  // namespace
