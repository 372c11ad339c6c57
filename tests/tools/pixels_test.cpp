// fmtplug's pixel conversions: expansion to RGB, the kinds a save check asks for, PPM and PGM.
#include <gtest/gtest.h>

#include <set>

#include "pixels.h"

namespace {

DecodedPage Page(uint32_t width, uint32_t height, uint32_t kind)
{
    DecodedPage page;
    page.info = PageInfo{width, height, kind};
    page.stride = FmtStride(width, BitsPerPixelOf(kind));
    page.bits.assign(size_t(page.stride) * height, 0);
    return page;
}

void SetPalette(DecodedPage &page, uint32_t index, uint8_t r, uint8_t g, uint8_t b)
{
    page.palette[index * 4 + 0] = b;
    page.palette[index * 4 + 1] = g;
    page.palette[index * 4 + 2] = r;
}

TEST(FmtplugPixels, ExpandThroughThePalette)
{
    DecodedPage indexed = Page(3, 1, PIXEL_INDEXED);
    indexed.colourCount = 2;
    SetPalette(indexed, 0, 10, 20, 30);
    SetPalette(indexed, 1, 40, 50, 60);
    SetPalette(indexed, 2, 70, 80, 90);  // beyond the colour count
    indexed.bits = {1, 0, 2, 0xAA};
    EXPECT_EQ(ExpandToRgb(indexed), (std::vector<uint8_t>{40, 50, 60, 10, 20, 30, 0, 0, 0}));

    DecodedPage bilevel = Page(10, 1, PIXEL_BILEVEL);
    bilevel.colourCount = 2;
    SetPalette(bilevel, 1, 255, 255, 255);
    bilevel.bits = {0x81, 0x40, 0, 0};
    std::vector<uint8_t> rgb = ExpandToRgb(bilevel);
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(rgb[x * 3], (x == 0 || x == 7 || x == 9) ? 255 : 0) << x;
}

TEST(FmtplugPixels, ByteOrderOfColourPages)
{
    DecodedPage page = Page(1, 1, PIXEL_RGB);
    page.bits = {1, 2, 3, 0};
    page.flags = PAGE_RGB_ORDER;
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{1, 2, 3}));
    page.flags = 0;
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{3, 2, 1}));

    DecodedPage made;
    std::string error;
    ASSERT_TRUE(MakeSavePixels({1, 2, 3}, 1, 1, PIXEL_RGB, 0, 0, false, &made, &error));
    EXPECT_EQ(std::vector<uint8_t>(made.bits.begin(), made.bits.begin() + 3), (std::vector<uint8_t>{3, 2, 1}));
    ASSERT_TRUE(MakeSavePixels({1, 2, 3}, 1, 1, PIXEL_RGB, 0, PAGE_RGB_ORDER, false, &made, &error));
    EXPECT_EQ(std::vector<uint8_t>(made.bits.begin(), made.bits.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FmtplugPixels, GreyByLuminance)
{
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
    DecodedPage grey;
    std::string error;
    ASSERT_TRUE(MakeSavePixels(rgb, 5, 1, PIXEL_GRAY, 256, 0, true, &grey, &error));
    EXPECT_EQ(std::vector<uint8_t>(grey.bits.begin(), grey.bits.begin() + 5), (std::vector<uint8_t>{76, 150, 29, 255, 0}));
    EXPECT_EQ(grey.palette[200 * 4], 200);
    // Four grey levels in the index bytes, for a 2-bit grey target.
    DecodedPage levels;
    ASSERT_TRUE(MakeSavePixels(rgb, 5, 1, PIXEL_INDEXED, 4, 0, true, &levels, &error));
    EXPECT_EQ(std::vector<uint8_t>(levels.bits.begin(), levels.bits.begin() + 5), (std::vector<uint8_t>{1, 2, 0, 3, 0}));
    EXPECT_EQ(levels.palette[1 * 4], 85);
}

#ifdef FMTPLUG_HAVE_IMAGEQUANT
// A colour target with a palette of N entries gets at most N colours close to the picture's.
TEST(FmtplugPixels, QuantizedPalette)
{
    const uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), colours[i % 4], colours[i % 4] + 3);
    for (uint32_t limit : {16u, 4u, 2u}) {
        DecodedPage page;
        std::string error;
        ASSERT_TRUE(MakeSavePixels(rgb, 8, 8, PIXEL_INDEXED, limit, 0, false, &page, &error))
            << error;
        EXPECT_LE(page.colourCount, limit);
        std::set<uint8_t> used;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) used.insert(page.bits[size_t(y) * page.stride + x]);
        EXPECT_LE(used.size(), limit);
        for (uint8_t index : used) EXPECT_LT(index, page.colourCount);
        if (limit < 4) continue;
        std::vector<uint8_t> back = ExpandToRgb(page);
        for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(back[i], rgb[i], 8) << i;
    }
}
#endif

TEST(FmtplugPixels, PaletteSizesASaveCheckCannotMean)
{
    DecodedPage page;
    std::string error;
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, PIXEL_INDEXED, 512, 0, false, &page, &error));
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, PIXEL_INDEXED, 1, 0, false, &page, &error));
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, 9, 0, 0, false, &page, &error));
}

TEST(FmtplugPixels, PnmFiles)
{
    auto bytes = [](const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    DecodedPage page;
    std::string error;
    ASSERT_TRUE(ReadPnm(bytes("P6\n# comment\n2 1\n255\n\x01\x02\x03\x04\x05\x06"), &page, &error)) << error;
    EXPECT_EQ(page.info.PixelKind, PIXEL_RGB);
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(ReadPnm(bytes("P5 3 1 255\n\x07\x08\x09"), &page, &error)) << error;
    EXPECT_EQ(page.info.PixelKind, PIXEL_GRAY);
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{7, 7, 7, 8, 8, 8, 9, 9, 9}));
    for (const char *bad : {"P6\n2 1\n255\n\x01\x02", "P6\n2 1\n65535\n", "P6\n0 1\n255\n", "P6\n99999999999 1\n255\n",
                            "P5\n-3 1\n255\n\x01", "P6 2"})
        EXPECT_FALSE(ReadPnm(bytes(bad), &page, &error)) << bad;
    EXPECT_EQ(PpmBytes(1, 1, {9, 8, 7}), bytes("P6\n1 1\n255\n\x09\x08\x07"));
}

}  // namespace
