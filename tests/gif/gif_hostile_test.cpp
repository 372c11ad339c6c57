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

namespace {

// One pixel of index 0 in its own sub-block: a page of 16 bytes.
const std::vector<uint8_t> kOnePixel = {2, 2, 0x44, 0x01, 0};

std::vector<uint8_t> OnePixelPages(uint32_t width, uint32_t height, uint32_t pages)
{
    GifBuilder file(width, height, 2);
    for (uint32_t i = 0; i < pages; ++i) file.RawImage(1, 1, kOnePixel);
    return file.Trailer().Data();
}

enum class Edit { Insert, Delete, Move };

uint32_t RunEdit(FmtHandle handle, Edit edit)
{
    uint8_t pixel = 1, palette[8] = {};
    switch (edit) {
    case Edit::Insert:
        return fmt_InsertEncodePage(handle, 0, nullptr, 1, 1, &pixel, palette, 2);
    case Edit::Delete:
        return fmt_DeletePage(handle, 0);
    case Edit::Move:
        return fmt_MovePage(handle, 0, 1);
    }
    return 0;
}

struct ScreenCase {
    const char *name;
    std::vector<uint8_t> file;
    uint32_t pages;
    uint32_t width, height;
    bool allowed;  // decoding and editing take the screen
};

// Screens beyond the largest page: the count and page information tell what the file declares,
// while decoding and every edit are refused before any progress, any write or any size-dependent
// allocation (a 4 GiB canvas would be made otherwise).
TEST(GifHostile, ScreensBeyondTheLargestPage)
{
    const ScreenCase cases[] = {
        {"35 bytes, 65535 x 65535",
         {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
          0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B},
         1, 65535, 65535, false},
        {"65535 x 65535, many pages", OnePixelPages(65535, 65535, 20000), 20000, 65535, 65535, false},
        {"one pixel past 2^28", OnePixelPages(16385, 16384, 2), 2, 16385, 16384, false},
        {"widest allowed", OnePixelPages(65535, 1, 2), 2, 65535, 1, true},
    };
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::MemoryStream stream(c.file);
        testhost::ProgressRecorder progress;
        testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, &progress));
        ASSERT_EQ(fmt_GetPagesCount(handle.get()), c.pages);
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), c.pages - 1, &info), 0u);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.PixelKind, PIXEL_INDEXED);

        // Refused screens get one small bitmap for every page: nothing may land in it.
        uint64_t canvas = uint64_t(FmtStride(c.width, 8)) * c.height;
        std::vector<uint8_t> bitmap(c.allowed ? canvas * c.pages : 16, 0xEE), palette(1024, 0xEE);
        uint32_t count = 77;
        std::vector<uint8_t *> bitmaps(c.pages), palettes(c.pages, palette.data());
        std::vector<uint32_t *> counts(c.pages, &count);
        for (uint32_t i = 0; i < c.pages; ++i) bitmaps[i] = bitmap.data() + (c.allowed ? canvas * i : 0);
        std::vector<uint32_t> flags(c.pages, 7);
        uint32_t answer =
            fmt_DecodeAllPages(handle.get(), c.pages, bitmaps.data(), palettes.data(), counts.data(), nullptr, flags.data());
        EXPECT_EQ(flags, std::vector<uint32_t>(c.pages, 0));
        if (c.allowed) {
            EXPECT_EQ(answer, 0u);
            EXPECT_EQ(progress.events.size(), c.pages * 6 + 2);
        } else {
            EXPECT_EQ(answer, FMT_ERR_FAILED);
            EXPECT_TRUE(progress.events.empty());
            EXPECT_EQ(bitmap, std::vector<uint8_t>(16, 0xEE));
            EXPECT_EQ(palette, std::vector<uint8_t>(1024, 0xEE));
            EXPECT_EQ(count, 77u);
        }
        for (Edit edit : {Edit::Insert, Edit::Delete, Edit::Move}) {
            testhost::MemoryStream edited(c.file);
            testhost::ProgressRecorder editProgress;
            testhost::Handle editor(FMT_KIND_GIF, testhost::Functions(&edited, &editProgress));
            uint32_t editAnswer = RunEdit(editor.get(), edit);
            if (c.allowed) {
                EXPECT_EQ(editAnswer, 0u) << int(edit);
                EXPECT_NE(edited.data, c.file) << int(edit);
                continue;
            }
            EXPECT_EQ(editAnswer, FMT_ERR_FAILED) << int(edit);
            EXPECT_EQ(edited.data, c.file) << int(edit);
            EXPECT_TRUE(editProgress.events.empty()) << int(edit);
        }
    }
}

// Colour of page i's only pixel, distinct for every page.
void PageColour(uint32_t i, uint8_t rgb[3])
{
    rgb[0] = uint8_t(i);
    rgb[1] = uint8_t(i >> 8);
    rgb[2] = 0x5A;
}

// 10,000 one-pixel pages, each with a table of its own, walk over an 8 x 8 screen: every page is
// counted and decoded, and each composed page shows every pixel in the colour of the page that
// drew it last, the earlier pages' colours kept in the page's palette.
TEST(GifHostile, TenThousandPagesOnASmallScreen)
{
    constexpr uint32_t kPages = 10000, kSide = 8, kSpots = kSide * kSide;
    GifBuilder builder(kSide, kSide, 0);
    for (uint32_t i = 0; i < kPages; ++i) {
        std::vector<uint8_t> local(6, 0);
        PageColour(i, &local[3]);
        builder.Image(giftest::ImageSpec{i % kSide, i / kSide % kSide, 1, 1, {1}, 0, false, 2}, local);
    }
    Decoded d = DecodeAll(builder.Trailer().Data());
    ASSERT_EQ(d.pages, kPages);
    ASSERT_EQ(d.answer, 0u);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kPages; ++i) {
        for (uint32_t spot = 0; spot < kSpots; ++spot) {
            uint8_t expected[3] = {0, 0, 0};  // the background: index 0 of the page's own table
            if (spot <= i) PageColour(i - (i - spot) % kSpots, expected);
            uint32_t index = d.At(i, spot % kSide, spot / kSide);
            const uint8_t *entry = &d.palettes[i][index * 4];
            bool same = index < d.counts[i] && entry[2] == expected[0] && entry[1] == expected[1] &&
                        entry[0] == expected[2];
            wrong += !same;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
