// The classic decoder bug classes for GIF, one crafted input each, through the entry points: LZW
// codes beyond the table, minimum code sizes outside the standard's, indices beyond the colour table,
// codes after the last pixel, restoring under a first page, empty screens and images. Every host
// buffer sits between guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "guarded_host.h"
#include "gif_fixtures.h"

namespace {

using namespace guarded;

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

// An empty screen receives nothing, and an empty image changes nothing, whatever its data holds.
TEST(BugClasses, GifZeroSizes)
{
    for (const Size &s : kEmptySizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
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

}  // namespace
