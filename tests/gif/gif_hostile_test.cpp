// Hostile GIF streams: the corpus's decompression bombs and zero-width files, pages far larger than
// the screen, codes beyond the table and impossible code sizes. Each must get the right answer,
// with memory bounded by the screen rather than by what the descriptors claim.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using giftest::CodeWriter;
using giftest::DecodeAll;
using giftest::Decoded;
using giftest::GifBuilder;

// The process's peak virtual size in KiB, from the kernel's status file.
uint64_t PeakVirtualKiB()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    uint64_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmPeak:", 7) == 0) kib = std::strtoull(line + 7, nullptr, 10);
    std::fclose(f);
    return kib;
}

struct CorpusCase {
    const char *file;
    uint32_t pages;  // the page count's answer
    uint32_t width, height;
};

TEST(GifHostile, CorpusBombsAndZeroWidths)
{
    const CorpusCase cases[] = {
        // 32 x 32 screen; a 65535-wide page whose data stops after its code size byte.
        {"gif/decompression_bomb.gif", FMT_ERR_FAILED, 32, 32},
        // The same with a zero-width screen.
        {"gif/zero_width.gif", FMT_ERR_FAILED, 0, 32},
        // A second 100 x 100 page at (65535, 65535), far off its 100 x 100 screen.
        {"gif/decompression_bomb_extents.gif", 2, 100, 100},
        {"gif-suite/zero-width.gif", 0, 0, 1},
        {"gif-suite/zero-size.gif", 0, 0, 0},
        // A 65535 x 65535 screen and no page: nothing the size of the screen is made.
        {"gif-suite/max-size.gif", 0, 65535, 65535},
    };
    for (const CorpusCase &c : cases) {
        uint64_t before = PeakVirtualKiB();
        Decoded d = DecodeAll(testhost::ReadFile(testhost::CorpusPath(c.file)));
        EXPECT_EQ(d.pages, c.pages) << c.file;
        EXPECT_EQ(d.info.Width, c.width) << c.file;
        EXPECT_EQ(d.info.Height, c.height) << c.file;
        EXPECT_EQ(d.answer, 0u) << c.file;
        EXPECT_LT(PeakVirtualKiB() - before, 64u * 1024) << c.file;
    }
}

// An 8 x 8 screen with a page claiming 65535 x 65535 pixels and three rows of real data: only the
// screen's part of the page is kept, and the rest of the data is decoded and dropped.
std::vector<uint8_t> HugePageFile()
{
    CodeWriter writer(8);
    writer.Clear();
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 65535; ++x) pixels.push_back(uint8_t((x + 3 * y) & 0x3F));
    writer.Pixels(pixels);
    writer.End();
    std::vector<uint8_t> data = {8};
    auto blocks = writer.SubBlocks();
    data.insert(data.end(), blocks.begin(), blocks.end());
    GifBuilder file(8, 8, 64);
    file.RawImage(65535, 65535, data);
    return file.Trailer().Data();
}

TEST(GifHostile, PageFarLargerThanTheScreen)
{
    auto file = HugePageFile();
    uint64_t before = PeakVirtualKiB();
    Decoded d = DecodeAll(file);
    EXPECT_LT(PeakVirtualKiB() - before, 64u * 1024);
    ASSERT_EQ(d.pages, 1u);
    ASSERT_EQ(d.answer, 0u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(d.At(0, x, y), y < 3 ? (x + 3 * y) & 0x3F : 0) << x << "," << y;
}

TEST(GifHostile, BrokenDataEndsOnlyItsPage)
{
    // Page 0: a code above the next free code after two pixels. Page 1: minimum code size 12.
    // Page 2: sound. Each later page decodes as if the earlier ones were whole.
    std::vector<uint8_t> badData = {2};
    std::vector<uint8_t> tooWide = {12, 2, 0xFF, 0xFF, 0};
    GifBuilder file(4, 1, 4);
    CodeWriter w(2);
    w.Clear();
    w.Code(1);
    w.Code(2);
    w.Code(3);
    w.Code(9);  // the table holds 6 and 7 so far: 9 lies beyond it
    w.Code(1);
    w.End();
    auto blocks = w.SubBlocks();
    badData.insert(badData.end(), blocks.begin(), blocks.end());
    file.RawImage(4, 1, badData).RawImage(4, 1, tooWide);
    file.Image(giftest::ImageSpec{0, 0, 4, 1, {3, 2, 1, 0}, 0, false, 2});
    Decoded d = DecodeAll(file.Trailer().Data());
    ASSERT_EQ(d.pages, 3u);
    ASSERT_EQ(d.answer, 0u);
    std::vector<uint8_t> rows[3];
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t x = 0; x < 4; ++x) rows[p].push_back(d.At(p, x, 0));
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(rows[1], (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(rows[2], (std::vector<uint8_t>{3, 2, 1, 0}));
}

}  // namespace

namespace {

// A stream ended at every offset: the scan answers an error or a page count, decoding what the
// scan found never fails, and once the first page's data is whole it decodes as in the full file.
TEST(GifHostile, StreamEndingAtEveryOffset)
{
    giftest::ImageSpec local{1, 0, 3, 2, {1, 2, 3, 4, 5, 6}, 8, true, 3};
    GifBuilder builder(4, 3, 4, 2);
    builder.Control(3, true, 1).Image(giftest::ImageSpec{0, 0, 4, 3, std::vector<uint8_t>(12, 3), 0, false, 2});
    const size_t firstPageEnd = builder.Data().size();
    builder.Extension(0xFE, {{'x', 'y'}}).Image(local).Control(2, false, 0).Image(local).Trailer();
    const std::vector<uint8_t> full = builder.Data();
    Decoded whole = DecodeAll(full);
    ASSERT_EQ(whole.pages, 3u);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        // Properties too: the comment is read from wherever the cut left it.
        testhost::Properties lists[3];
        PageProperties *pointers[3] = {lists[0].get(), lists[1].get(), lists[2].get()};
        Decoded d = DecodeAll(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)), 1u << 20, pointers);
        if (FMT_IS_ERROR(d.pages)) {
            EXPECT_EQ(d.pages, FMT_ERR_FAILED) << "cut at " << cut;
            continue;
        }
        EXPECT_LE(d.pages, 3u) << "cut at " << cut;
        EXPECT_EQ(d.answer, 0u) << "cut at " << cut;
        if (cut >= firstPageEnd && d.pages > 0) {
            EXPECT_EQ(d.bitmaps[0], whole.bitmaps[0]) << "cut at " << cut;
            EXPECT_EQ(d.flags[0], 0u) << "cut at " << cut;
        }
        for (uint32_t i = 0; i < d.pages; ++i) {
            EXPECT_EQ(lists[i].Int(PROP_FMT), FMT_FOURCC('G', 'I', 'F', ' ')) << "cut at " << cut;
            EXPECT_EQ(d.flags[i] & ~PAGE_DAMAGED, 0u) << "cut at " << cut;
        }
    }
}

}  // namespace
