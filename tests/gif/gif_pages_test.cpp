// What a viewer needs of each composed GIF page: the colours earlier pages left on the canvas kept
// through the page's palette, the page's delay, the stream's loop count and the comment before the
// page as properties, and the damage flag for pages whose image data ended early or broke off.
#include <gtest/gtest.h>

#include <string>

#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using giftest::Decoded;
using giftest::DecodeAll;
using giftest::GifBuilder;
using giftest::ImageSpec;

// Builds GIF streams one row high in memory, decodes them whole with DecodeAll and compares the
// pages handed back with expected indices, colours, counts, properties or flags. Small helpers
// make the image rows and colour tables, and Colours and Indices turn a decoded page back into one
// value per column. The property tests also pass in one list per page through PageLists, which has
// to stay alive until the last value is read. Page and answer checks come first, since the later
// ones index into the decoded pages.
ImageSpec Row(uint32_t left, std::vector<uint8_t> pixels)
{
    ImageSpec image;
    image.left = left;
    image.width = uint32_t(pixels.size());
    image.pixels = std::move(pixels);
    return image;
}

// A table of count colours, entry i being (i, 2i, 3i) for i from 1: no two alike, none black.
std::vector<uint8_t> Ramp(uint32_t count)
{
    std::vector<uint8_t> rgb;
    // Index p therefore has the colour of i = p + 1: index 1 is (2, 4, 6) and index 9 is (10, 20,
    // 30). The expected values below rely on this shift. Bytes wrap modulo 256.
    for (uint32_t i = 1; i <= count; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    return rgb;
}

// Replaces three bytes in its own copy of the table, so the entry must already exist:
// WithEntry(Ramp(4), 2, kRed) overwrites bytes 6 to 8.
std::vector<uint8_t> WithEntry(std::vector<uint8_t> rgb, uint32_t entry, std::vector<uint8_t> colour)
{
    std::copy(colour.begin(), colour.end(), rgb.begin() + long(entry) * 3);
    return rgb;
}

// Page `page` of d as red, green, blue per pixel, through its palette.
std::vector<std::vector<uint8_t>> Colours(const Decoded &d, uint32_t page)
{
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t x = 0; x < d.info.Width; ++x) {
        uint8_t p = d.At(page, x, 0);
        const uint8_t *e = &d.palettes[page][p * 4];
        // Palette entries are four bytes with blue first. An index at or above the page's count
        // gives an empty vector, which equals no real colour, so a pixel pointing past the count
        // fails a comparison with one.
        out.push_back(p < d.counts[page] ? std::vector<uint8_t>{e[2], e[1], e[0]} : std::vector<uint8_t>{});
    }
    return out;
}

// Reads row 0 only, which is the whole page for the one-row files here.
std::vector<uint8_t> Indices(const Decoded &d, uint32_t page)
{
    std::vector<uint8_t> out;
    for (uint32_t x = 0; x < d.info.Width; ++x) out.push_back(d.At(page, x, 0));
    return out;
}

const std::vector<uint8_t> kRed = {200, 0, 0}, kGreen = {0, 200, 0}, kBlue = {0, 0, 200}, kGrey = {100, 100, 100};

// One two-page file and the page 1 expected from it. The canvas is as wide as firstPixels is long,
// so the columns from secondPixels.size() on are the ones page 1 leaves untouched.
struct KeptCase {
    const char *name;
    std::vector<uint8_t> first;  // page 0's table; page 0 draws firstPixels over the whole row
    std::vector<uint8_t> firstPixels;
    std::vector<uint8_t> second;  // page 1's table; page 1 draws secondPixels from column 0
    std::vector<uint8_t> secondPixels;
    std::vector<uint8_t> indices;  // page 1 as handed over
    uint32_t count;                // page 1's colour count
    uint32_t nearest;              // column whose kept colour has no entry left, or none
};

// Takes a by value so that calls can be nested to join tables or pixel rows without changing the
// named ones.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GifKeptColours, PaletteRule)
{
    // No column reaches this value, so the comparison with nearest excludes nothing in cases that
    // use it.
    const uint32_t none = UINT32_MAX;
    // Page 1 drawing indices 0 to 253 leaves just 254 and 255 of a full table free for kept
    // colours.
    std::vector<uint8_t> first254;
    for (uint32_t i = 0; i < 254; ++i) first254.push_back(uint8_t(i));
    const std::vector<uint8_t> blackRed = Cat({0, 0, 0}, kRed);
    const std::vector<uint8_t> primaries = Cat(Cat(Cat({1, 2, 3}, kRed), kGreen), kBlue);
    // In the third case blue covers three kept pixels, green two and red one, so they get entries
    // 2, 3 and 4 after the two of Ramp(2), and the count is 5. In the last, red (three pixels) and
    // green (two) take 254 and 255; the single pixel of {10, 21, 29} at column 254 + 5 = 259 finds
    // none left and falls to index 9.
    const std::vector<KeptCase> cases = {
        {"a kept colour the page's table holds uses that entry", blackRed, {0, 1}, WithEntry(Ramp(4), 2, kRed), {1},
         {1, 2}, 4, none},
        {"a kept colour the table lacks takes the first entry above the count", blackRed, {0, 1}, Ramp(2), {1}, {1, 2},
         3, none},
        {"kept colours covering more pixels take entries first; the count covers them", primaries,
         {0, 1, 2, 2, 3, 3, 3}, Ramp(2), {1}, {1, 4, 3, 3, 2, 2, 2}, 5, none},
        {"a full table lends an entry no pixel uses", blackRed, {0, 1}, Ramp(256), {5}, {5, 0}, 256, none},
        {"more kept colours than free entries: the rest take the nearest entry",
         Cat(Cat(Cat({1, 2, 3}, kRed), kGreen), {10, 21, 29}), Cat(first254, {1, 1, 1, 2, 2, 3}), Ramp(256), first254,
         Cat(first254, {254, 254, 254, 255, 255, 9}), 256, 259},
    };
    for (const KeptCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto file = GifBuilder(uint32_t(c.firstPixels.size()), 1, 0)
                        .Image(Row(0, c.firstPixels), c.first)
                        .Image(Row(0, c.secondPixels), c.second)
                        .Trailer()
                        .Data();
        Decoded d = DecodeAll(file);
        ASSERT_EQ(d.pages, 2u);
        ASSERT_EQ(d.answer, 0u);
        EXPECT_EQ(Indices(d, 1), c.indices);
        EXPECT_EQ(d.counts[1], c.count);
        std::vector<std::vector<uint8_t>> before = Colours(d, 0), after = Colours(d, 1);
        // Starts behind page 1's own pixels; those may change colour, the rest must not.
        for (size_t x = c.secondPixels.size(); x < before.size(); ++x)
            if (x != c.nearest) {
                EXPECT_EQ(after[x], before[x]) << "column " << x << " keeps its colour";
            }
        if (c.nearest != none) {
            // Entry 9 of Ramp(256), one step off the kept {10, 21, 29} in green and in blue.
            EXPECT_EQ(after[c.nearest], (std::vector<uint8_t>{10, 20, 30}));
        }
        // Compares the red byte of each entry page 1 draws with: offset 2 in the four-byte palette
        // entry, offset 0 in the three-byte table entry. Lending entries must not overwrite these.
        for (size_t x = 0; x < c.secondPixels.size(); ++x)
            EXPECT_EQ(d.palettes[1][c.secondPixels[x] * 4 + 2], c.second[c.secondPixels[x] * 3u]) << "own entries stay";
    }
}

TEST(GifKeptColours, BackgroundShowsThroughTheTableHandedOver)
{
    // Background index 1. Column 1 is never drawn; page 2 clears column 0 again (disposal 2).
    auto file = GifBuilder(2, 1, 0, 1)
                    .Image(Row(0, {0}), Ramp(2))
                    .Control(2, false, 0)
                    .Image(Row(0, {0}), WithEntry(Ramp(4), 1, kRed))
                    .Image(Row(1, {3}), WithEntry(Ramp(4), 1, kBlue))
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 3u);
    // The undrawn column is handed over as index 1 itself, so it takes the colour entry 1 has in
    // the current page's table: red on page 1, blue on page 2.
    EXPECT_EQ(Indices(d, 1), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(Colours(d, 1)[1], kRed);
    EXPECT_EQ(Indices(d, 2), (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(Colours(d, 2)[0], kBlue);
    // The counts stay at the tables' own sizes, because background pixels need no added entry.
    EXPECT_EQ(d.counts, (std::vector<uint32_t>{2, 4, 4}));
}

TEST(GifKeptColours, RestoredPixelsKeepTheirColours)
{
    // Page 1 (disposal 3) covers column 0; once it is undone, page 2 shows page 0's red there.
    auto file = GifBuilder(2, 1, 0)
                    .Image(Row(0, {1, 1}), Cat({0, 0, 0}, kRed))
                    .Control(3, false, 0)
                    .Image(Row(0, {0}), Ramp(2))
                    .Image(Row(1, {3}), Ramp(4))
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 3u);
    EXPECT_EQ(Colours(d, 1)[1], kRed);
    // Ramp(4) has no red, so the restored pixel gets entry 4, the first above the table, and the
    // count grows to 5.
    EXPECT_EQ(Indices(d, 2), (std::vector<uint8_t>{4, 3}));
    EXPECT_EQ(Colours(d, 2)[0], kRed);
    EXPECT_EQ(d.counts[2], 5u);
}

TEST(GifKeptColours, TransparentPixelsKeepWhatLiesUnder)
{
    auto file = GifBuilder(3, 1, 0)
                    .Image(Row(0, {0, 1, 2}), Cat(Cat(Cat({0, 0, 0}, kRed), kGreen), kBlue))
                    .Control(0, true, 0)
                    .Image(Row(0, {0, 1, 0}), Ramp(2))
                    .Trailer()
                    .Data();
    Decoded d = DecodeAll(file);
    ASSERT_EQ(d.pages, 2u);
    // Index 0 is transparent on page 1, so columns 0 and 2 keep black and green while column 1
    // draws entry 1 of Ramp(2). Neither kept colour is in that table, hence 2 + 2 = 4 entries.
    EXPECT_EQ(Colours(d, 1), (std::vector<std::vector<uint8_t>>{{0, 0, 0}, {2, 4, 6}, kGreen}));
    EXPECT_EQ(d.counts[1], 4u);
}

std::vector<uint8_t> Bytes(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

GifBuilder &LoopExtension(GifBuilder &b, const std::string &identifier, uint32_t count)
{
    // The count goes low byte first after the sub-block's leading 1: a count of 3 gives {1, 3, 0}.
    return b.Extension(0xFF, {Bytes(identifier), {1, uint8_t(count), uint8_t(count >> 8)}});
}

GifBuilder &Delay(GifBuilder &b, uint32_t delay)
{
    // A graphic control extension written out raw, with zero flags, so it sets neither a disposal
    // nor transparency and changes only the delay, low byte first.
    return b.Bytes({0x21, 0xF9, 4, 0, uint8_t(delay), uint8_t(delay >> 8), 0, 0});
}

// Owns the property lists and keeps a parallel array of raw pointers in the form DecodeAll takes.
// The destructor frees what both arrays refer to, so an instance must not be copied and must
// outlive the decoding.
struct PageLists {
    std::vector<testhost::Properties *> owned;
    std::vector<PageProperties *> lists;
    explicit PageLists(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            owned.push_back(new testhost::Properties(2));
            lists.push_back(owned.back()->get());
        }
    }
    ~PageLists()
    {
        for (testhost::Properties *p : owned) delete p;
    }
    testhost::Properties &operator[](size_t i) { return *owned[i]; }
};

TEST(GifProperties, DelaysLoopCountAndComments)
{
    GifBuilder b(1, 1, 2);
    b.Extension(0xFE, {Bytes("first")});
    LoopExtension(b, "NETSCAPE2.0", 3);
    LoopExtension(b, "NETSCAPE2.0", 7);  // the first looping extension counts
    Delay(b, 10).Image(Row(0, {1}));
    // The later comment wins over the earlier one, and its two sub-blocks are joined into
    // "second".
    b.Extension(0xFE, {Bytes("replaced")}).Extension(0xFE, {Bytes("sec"), Bytes("ond")});
    Delay(b, 20).Image(Row(0, {0}));
    // An empty comment extension cancels "dropped", so page 2 gets no comment property. It has no
    // graphic control either, and the delay of 20 before it must not carry over.
    b.Extension(0xFE, {Bytes("dropped")}).Extension(0xFE, {});
    b.Image(Row(0, {1}));
    // The text stops at the zero byte, though more sub-blocks follow.
    b.Extension(0xFE, {Bytes("cut"), {0}, Bytes("off")});
    // A comment behind the last image belongs to no page and must leave page 3's "cut" alone.
    b.Image(Row(0, {1})).Extension(0xFE, {Bytes("after the last page")}).Trailer();
    PageLists lists(4);
    // A value already in the list has to give way to the stream's comment, "second".
    lists[1].SetString(PROP_TEXT(9), "the host's own");
    Decoded d = DecodeAll(b.Data(), 1u << 20, lists.lists.data());
    ASSERT_EQ(d.pages, 4u);
    ASSERT_EQ(d.answer, 0u);
    const uint32_t delays[4] = {10, 20, 0, 0};
    const char *comments[4] = {"first", "second", nullptr, "cut"};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_EQ(lists[i].Int(PROP_FMT), FMT_FOURCC('G', 'I', 'F', ' '));
        EXPECT_EQ(lists[i].Int(PROP_DLAY), delays[i]);
        EXPECT_EQ(lists[i].Int(PROP_LOOP), 3u);
        if (comments[i]) {
            EXPECT_EQ(lists[i].Text(PROP_TEXT(9)), comments[i]);
        } else {
            EXPECT_FALSE(lists[i].Has(PROP_TEXT(9)));
        }
    }
}

TEST(GifProperties, LoopCountOnlyWhenTheStreamHasOne)
{
    struct Case {
        const char *identifier;
        std::vector<uint8_t> block;
        bool has;
        uint32_t loop;
    };
    // A count of 0 must still be stored, as it differs from having no count. The third block
    // starts with 2 instead of 1, and the fourth has the right shape under a foreign identifier,
    // so neither yields a loop count.
    const Case cases[] = {
        {"ANIMEXTS1.0", {1, 0, 0}, true, 0},
        {"NETSCAPE2.0", {1, 0xFF, 0xFF}, true, 65535},
        {"NETSCAPE2.0", {2, 0, 4, 0, 0}, false, 0},  // a buffering sub-block only
        {"XMP DataXMP", {1, 5, 0}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        GifBuilder b(1, 1, 2);
        b.Extension(0xFF, {Bytes(c.identifier), c.block}).Image(Row(0, {1})).Trailer();
        PageLists lists(1);
        Decoded d = DecodeAll(b.Data(), 1u << 20, lists.lists.data());
        ASSERT_EQ(d.pages, 1u);
        EXPECT_EQ(lists[0].Has(PROP_LOOP), c.has);
        if (c.has) {
            EXPECT_EQ(lists[0].Int(PROP_LOOP), c.loop);
        }
        EXPECT_EQ(lists[0].Int(PROP_DLAY), 0u) << "no graphic control extension";
    }
}

TEST(GifDamage, OnlyPagesWhoseDataEndsEarlyAreFlagged)
{
    ImageSpec wide = Row(0, {1, 0, 1, 0});
    // With a minimum code size of 2, codes 0 to 3 are pixels, 4 clears and 5 ends. After one pixel
    // code the next code may be 6 at most, so 7 cannot be decoded.
    giftest::CodeWriter broken(2);
    broken.Clear();
    broken.Code(1);
    broken.Code(7);  // beyond the table, which holds 6 codes
    // The leading 2 is the minimum code size byte that precedes the sub-blocks.
    std::vector<uint8_t> brokenData = Cat({2}, broken.SubBlocks());
    std::vector<uint8_t> intact = GifBuilder(4, 1, 4).Image(wide).Image(wide).Trailer().Data();
    // Drops the trailer, the zero that closes the sub-blocks and the last two bytes before it, so
    // page 1's data stops early while its header stays whole.
    std::vector<uint8_t> cut(intact.begin(), intact.end() - 4);
    std::vector<uint8_t> breaksOff = GifBuilder(4, 1, 4).RawImage(4, 1, brokenData).Image(wide).Trailer().Data();
    struct Case {
        const char *name;
        // A reference, so the vectors named in the cases must outlive the array.
        const std::vector<uint8_t> &file;
        std::vector<uint32_t> flags;
    };
    const Case cases[] = {
        {"intact", intact, {0, 0}},
        {"cut off in the second page", cut, {0, PAGE_DAMAGED}},
        {"the first page breaks off", breaksOff, {PAGE_DAMAGED, 0}},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeAll(c.file);
        ASSERT_EQ(d.pages, 2u) << c.name;
        // Damage shows in the flags alone: both pages are still delivered and the decode answers
        // 0.
        EXPECT_EQ(d.answer, 0u) << c.name;
        EXPECT_EQ(d.flags, c.flags) << c.name;
    }
}

}  // namespace
