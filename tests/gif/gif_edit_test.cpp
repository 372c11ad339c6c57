// Page editing through the entry points: insertion, deletion and moves with their index rules,
// each page keeping its own colours, an animation coming back as its composed frames, and the
// failures that leave the stream as it was or answer a short write.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using giftest::GifBuilder;
using giftest::ImageSpec;

// Each page of a decoded stream as red, green, blue: what a viewer shows, whatever the indices.
std::vector<Bytes> Pictures(const giftest::Decoded &d)
{
    std::vector<Bytes> out;
    for (uint32_t p = 0; p < d.pages && !FMT_IS_ERROR(d.pages); ++p) {
        Bytes rgb;
        for (uint32_t y = 0; y < d.info.Height; ++y)
            for (uint32_t x = 0; x < d.info.Width; ++x) {
                uint32_t i = d.At(p, x, y);
                const uint8_t *e = &d.palettes[p][i * 4];
                if (i < d.counts[p])
                    rgb.insert(rgb.end(), {e[2], e[1], e[0]});
                else
                    rgb.insert(rgb.end(), {0, 0, 0});
            }
        out.push_back(rgb);
    }
    return out;
}

ImageSpec Image(uint32_t left, uint32_t top, uint32_t width, uint32_t height, uint32_t localColours, uint32_t seed)
{
    ImageSpec image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.localColours = localColours;
    image.minCodeSize = 8;
    uint32_t colours = localColours ? localColours : 16;
    for (uint32_t i = 0; i < width * height; ++i) image.pixels.push_back(uint8_t((i * 7 + seed) % colours));
    return image;
}

// Three full-screen pages with their own local tables.
Bytes ThreePages()
{
    return GifBuilder(6, 4, 16)
        .Image(Image(0, 0, 6, 4, 0, 1))
        .Image(Image(0, 0, 6, 4, 8, 2))
        .Image(Image(0, 0, 6, 4, 32, 3))
        .Trailer()
        .Data();
}

// An animation: delays, a transparent frame, disposal 2 and 3, frames smaller than the screen, a
// comment and an application extension.
Bytes Animation()
{
    return GifBuilder(8, 6, 16, 3)
        .Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})
        .Image(Image(0, 0, 8, 6, 0, 0))
        .Control(2, true, 5)
        .Image(Image(2, 1, 4, 3, 0, 4))
        .Extension(0xFE, {{'h', 'i'}})
        .Control(3, true, 1)
        .Image(Image(1, 2, 5, 4, 8, 6))
        .Control(0, false, 0)
        .Image(Image(4, 0, 4, 6, 0, 9))
        .Trailer()
        .Data();
}

struct EditResult {
    uint32_t answer;
    Bytes stream;
    uint32_t streamWrites;
};

EditResult Edit(const Bytes &file, const std::function<uint32_t(FmtHandle)> &edit,
                testhost::ProgressRecorder *progress = nullptr, uint32_t writeShortAt = UINT32_MAX)
{
    testhost::MemoryStream stream(file);
    stream.writeShortAt = writeShortAt;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, progress));
    uint32_t answer = edit(handle.get());
    return {answer, stream.data, stream.writeCalls};
}

// A page to insert, 4 x 3 in a bitmap of stride 4, larger than nothing and smaller than the screen.
struct NewPage {
    uint32_t width = 9, height = 2;  // wider than the 6 x 4 screen: cut to it
    Bytes pixels = Bytes(12 * 2, 0);
    Bytes palette = Bytes(1024, 0);
    NewPage()
    {
        for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 3);
        for (uint32_t i = 0; i < 3; ++i) palette[i * 4 + i] = 200;  // blue, green, red
    }
};

TEST(GifEdit, Insert)
{
    Bytes file = ThreePages();
    std::vector<Bytes> before = Pictures(giftest::DecodeAll(file));
    NewPage add;
    for (uint32_t position : {0u, 1u, 3u}) {
        EditResult r = Edit(file, [&](FmtHandle h) {
            return fmt_InsertEncodePage(h, position, nullptr, add.width, add.height, add.pixels.data(),
                                        add.palette.data(), 3);
        });
        ASSERT_EQ(r.answer, 0u) << position;
        giftest::Decoded d = giftest::DecodeAll(r.stream);
        ASSERT_EQ(d.pages, 4u) << position;
        EXPECT_EQ(d.info.Width, 6u);
        EXPECT_EQ(d.info.Height, 4u);
        std::vector<Bytes> after = Pictures(d);
        for (uint32_t i = 0, old = 0; i < 4; ++i) {
            if (i == position) {
                // The inserted page, cut to the screen, its rows below the page at the background.
                for (uint32_t x = 0; x < 6; ++x) {
                    EXPECT_EQ(d.At(i, x, 0), add.pixels[x]) << position;
                    EXPECT_EQ(d.At(i, x, 1), add.pixels[12 + x]) << position;
                }
                continue;
            }
            EXPECT_EQ(after[i], before[old]) << "insert at " << position << ": page " << i << " is old page " << old;
            ++old;
        }
    }
}

TEST(GifEdit, Delete)
{
    Bytes file = ThreePages();
    std::vector<Bytes> before = Pictures(giftest::DecodeAll(file));
    for (uint32_t page : {0u, 1u, 2u}) {
        EditResult r = Edit(file, [&](FmtHandle h) { return fmt_DeletePage(h, page); });
        ASSERT_EQ(r.answer, 0u);
        std::vector<Bytes> after = Pictures(giftest::DecodeAll(r.stream));
        std::vector<Bytes> expected = before;
        expected.erase(expected.begin() + page);
        EXPECT_EQ(after, expected) << "delete " << page;
    }
    // Deleting the only page leaves a header and the trailer; the old bytes after it stay.
    Bytes one = GifBuilder(3, 3, 4).Image(Image(0, 0, 3, 3, 0, 1)).Trailer().Data();
    EditResult r = Edit(one, [](FmtHandle h) { return fmt_DeletePage(h, 0); });
    ASSERT_EQ(r.answer, 0u);
    EXPECT_EQ(r.stream.size(), one.size());
    EXPECT_EQ(r.stream[13], 0x3B);
    EXPECT_EQ(giftest::DecodeAll(r.stream).pages, 0u);
}

TEST(GifEdit, Move)
{
    Bytes file = ThreePages();
    std::vector<Bytes> before = Pictures(giftest::DecodeAll(file));
    struct Case {
        uint32_t from, to;
        std::vector<uint32_t> order;
    };
    const Case cases[] = {
        {0, 3, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {0, 2, {1, 0, 2}}, {2, 1, {0, 2, 1}},
        {1, 1, {0, 1, 2}}, {1, 2, {0, 1, 2}}, {0, 0, {0, 1, 2}}, {2, 3, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        EditResult r = Edit(file, [&](FmtHandle h) { return fmt_MovePage(h, c.from, c.to); });
        ASSERT_EQ(r.answer, 0u);
        std::vector<Bytes> after = Pictures(giftest::DecodeAll(r.stream));
        ASSERT_EQ(after.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(after[i], before[c.order[i]]) << "move " << c.from << " to " << c.to << ": page " << i;
    }
}

TEST(GifEdit, IndexesOutOfRangeLeaveTheStreamUntouched)
{
    Bytes file = ThreePages();
    NewPage add;
    const std::pair<const char *, std::function<uint32_t(FmtHandle)>> cases[] = {
        {"delete 3", [](FmtHandle h) { return fmt_DeletePage(h, 3); }},
        {"move from 3", [](FmtHandle h) { return fmt_MovePage(h, 3, 0); }},
        {"move to 4", [](FmtHandle h) { return fmt_MovePage(h, 0, 4); }},
        {"insert at 4",
         [&](FmtHandle h) { return fmt_InsertEncodePage(h, 4, nullptr, 1, 1, add.pixels.data(), add.palette.data(), 2); }},
    };
    for (const auto &c : cases) {
        EditResult r = Edit(file, c.second);
        EXPECT_EQ(r.answer, FMT_ERR_FAILED) << c.first;
        EXPECT_EQ(r.stream, file) << c.first;
        EXPECT_EQ(r.streamWrites, 0u) << c.first;
    }
}

// The delay, the comment and the loop count of every page, as the module reads them back.
struct Timing {
    std::vector<uint32_t> delays;
    std::vector<std::string> comments;
    std::vector<int64_t> loops;  // -1 without a loop count
    bool operator==(const Timing &o) const { return delays == o.delays && comments == o.comments && loops == o.loops; }
};

Timing TimingOf(const Bytes &file, uint32_t pages)
{
    std::vector<std::unique_ptr<testhost::Properties>> lists;
    std::vector<PageProperties *> pointers;
    for (uint32_t i = 0; i < pages; ++i) {
        lists.push_back(std::make_unique<testhost::Properties>());
        pointers.push_back(lists.back()->get());
    }
    giftest::Decoded d = giftest::DecodeAll(file, 1ull << 28, pointers.data());
    EXPECT_EQ(d.pages, pages);
    Timing t;
    for (const auto &list : lists) {
        const Property *delay = list->Find(PROP_DLAY), *comment = list->Find(PROP_TEXT(9)), *loop = list->Find(PROP_LOOP);
        t.delays.push_back(delay ? uint32_t(delay->Value) : 0);
        t.comments.push_back(comment ? reinterpret_cast<const char *>(comment->Value) : "");
        t.loops.push_back(loop ? int64_t(loop->Value) : -1);
    }
    return t;
}

// After any edit every page shows what it showed, with its delay and comment and the stream's
// loop count; the pages after the first are written as their differences, not as whole screens.
TEST(GifEdit, AnimationKeepsItsPicturesAndTiming)
{
    Bytes file = Animation();
    giftest::Decoded original = giftest::DecodeAll(file);
    ASSERT_EQ(original.pages, 4u);
    Timing timing = TimingOf(file, 4);
    EXPECT_EQ(timing.comments[2], "hi");
    const std::pair<const char *, std::function<uint32_t(FmtHandle)>> edits[] = {
        {"rewrite", [](FmtHandle h) { return fmt_MovePage(h, 1, 1); }},
        {"move 3 to 0", [](FmtHandle h) { return fmt_MovePage(h, 3, 0); }},
        {"delete 1", [](FmtHandle h) { return fmt_DeletePage(h, 1); }},
    };
    const std::vector<uint32_t> orders[] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {0, 2, 3}};
    for (size_t e = 0; e < 3; ++e) {
        EditResult r = Edit(file, edits[e].second);
        ASSERT_EQ(r.answer, 0u) << edits[e].first;
        const std::vector<uint32_t> &order = orders[e];
        giftest::Decoded d = giftest::DecodeAll(r.stream);
        ASSERT_EQ(d.pages, order.size()) << edits[e].first;
        std::vector<Bytes> before = Pictures(original), after = Pictures(d);
        Timing expected, got = TimingOf(r.stream, uint32_t(order.size()));
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(after[i], before[order[i]]) << edits[e].first << ": page " << i;
            expected.delays.push_back(timing.delays[order[i]]);
            expected.comments.push_back(timing.comments[order[i]]);
            expected.loops.push_back(timing.loops[order[i]]);
        }
        EXPECT_TRUE(got == expected) << edits[e].first;
    }
    // Page 1 of the rewrite changes a 4 x 3 area only.
    EditResult r = Edit(file, edits[0].second);
    size_t at = 13 + (3u << ((r.stream[10] & 7) + 1)) + 19;  // header, table, loop extension
    while (r.stream[at] != 0x2C) at += r.stream[at] == 0x21 ? 2 + r.stream[at + 2] + 1 + 1 : 1;
    at += 10 + ((r.stream[at + 9] & 0x80) ? 3u << ((r.stream[at + 9] & 7) + 1) : 0) + 1;
    while (r.stream[at]) at += r.stream[at] + 1u;
    ++at;
    while (r.stream[at] != 0x2C) at += r.stream[at] == 0x21 ? 2 + r.stream[at + 2] + 1 + 1 : 1;
    EXPECT_LE(uint32_t(r.stream[at + 5]) * r.stream[at + 7], 4u * 3u) << "page 1 is written as its difference";
}

// 'PSET' on an insertion sets the page's delay, comment or the loop count; the page keeps its picture.
TEST(GifEdit, SettingPropertiesKeepsThePictures)
{
    Bytes file = Animation();
    std::vector<Bytes> pictures = Pictures(giftest::DecodeAll(file));
    Timing timing = TimingOf(file, 4);
    testhost::Properties set;
    set.SetInt(PROP_PSET, 1);
    set.SetInt(PROP_DLAY, 77);
    set.SetInt(PROP_LOOP, 5);
    set.SetString(PROP_TEXT(9), "two");
    EditResult r = Edit(file, [&](FmtHandle h) { return fmt_InsertEncodePage(h, 1, set.get(), 0, 0, nullptr, nullptr, 0); });
    ASSERT_EQ(r.answer, 0u);
    EXPECT_EQ(Pictures(giftest::DecodeAll(r.stream)), pictures);
    Timing expected = timing;
    expected.delays[1] = 77;
    expected.comments[1] = "two";
    expected.loops.assign(4, 5);
    EXPECT_TRUE(TimingOf(r.stream, 4) == expected);
    // Beyond the last page there is no page to set.
    r = Edit(file, [&](FmtHandle h) { return fmt_InsertEncodePage(h, 4, set.get(), 0, 0, nullptr, nullptr, 0); });
    EXPECT_EQ(r.answer, FMT_ERR_FAILED);
    EXPECT_EQ(r.stream, file);
}

// A screen of no width or no height is given the size that holds its pages, and edits work as on
// any other stream.
TEST(GifEdit, ZeroSizedScreensHoldTheirPages)
{
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 4}, {6, 0}, {0, 0}}) {
        Bytes file = GifBuilder(size.first, size.second, 16)
                         .Image(Image(0, 0, 6, 4, 0, 1))
                         .Image(Image(1, 1, 3, 2, 0, 2))
                         .Trailer()
                         .Data();
        EditResult r = Edit(file, [](FmtHandle h) { return fmt_DeletePage(h, 0); });
        ASSERT_EQ(r.answer, 0u) << size.first << " x " << size.second;
        giftest::Decoded d = giftest::DecodeAll(r.stream);
        ASSERT_EQ(d.pages, 1u);
        EXPECT_EQ(d.info.Width, 6u);
        EXPECT_EQ(d.info.Height, 4u);
        ImageSpec second = Image(1, 1, 3, 2, 0, 2);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(d.At(0, 1 + x, 1 + y), second.pixels[y * 3 + x]);
    }
}

// A handle that encoded a page earlier reports nothing after the end of an edit's progress.
TEST(GifEdit, ProgressEndsLast)
{
    testhost::MemoryStream stream;
    testhost::ProgressRecorder progress;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream, &progress));
    Bytes pixels(200 * 200, 1), palette(1024, 0);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 200, 200, pixels.data(), palette.data(), 2, 0), 0u);
    ASSERT_EQ(fmt_EncodePage(handle.get(), nullptr, 200, 200, pixels.data(), palette.data(), 2, 0), 0u);
    progress.events.clear();
    ASSERT_EQ(fmt_MovePage(handle.get(), 0, 2), 0u);
    ASSERT_FALSE(progress.events.empty());
    EXPECT_EQ(progress.events.front().phase, uint32_t(PROGRESS_BEGIN));
    EXPECT_EQ(progress.events.back().phase, uint32_t(PROGRESS_END));
    for (size_t i = 1; i + 1 < progress.events.size(); ++i) EXPECT_EQ(progress.events[i].phase, uint32_t(PROGRESS_STEP));
}

TEST(GifEdit, RefusedProgressStartWritesNothing)
{
    Bytes file = ThreePages();
    testhost::ProgressRecorder progress;
    progress.beginAnswer = 0;
    EditResult r = Edit(file, [](FmtHandle h) { return fmt_DeletePage(h, 0); }, &progress);
    EXPECT_EQ(r.answer, FMT_ERR_FAILED);
    EXPECT_EQ(r.stream, file);
    EXPECT_EQ(r.streamWrites, 0u);
}

TEST(GifEdit, ShortWriteAnswersFailed)
{
    Bytes file = ThreePages();
    for (uint32_t cut : {0u, 10u, 13u, 40u, 100u, 200u}) {
        EditResult r = Edit(file, [](FmtHandle h) { return fmt_MovePage(h, 0, 3); }, nullptr, cut);
        EXPECT_EQ(r.answer, FMT_ERR_FAILED) << cut;
    }
}

TEST(GifEdit, ScanErrorsAreAnswered)
{
    Bytes cut = ThreePages();
    cut.resize(40);  // inside the first page's data
    EditResult r = Edit(cut, [](FmtHandle h) { return fmt_DeletePage(h, 0); });
    EXPECT_EQ(r.answer, FMT_ERR_FAILED);
    EXPECT_EQ(r.stream, cut);
}

// Editing a stream that the module itself wrote, page after page, keeps every page's colours.
TEST(GifEdit, PagesKeepTheirColoursAcrossEdits)
{
    Bytes file = ThreePages();
    std::vector<Bytes> pictures = Pictures(giftest::DecodeAll(file));
    Bytes stream = file;
    for (int round = 0; round < 3; ++round) {
        stream = Edit(stream, [](FmtHandle h) { return fmt_MovePage(h, 0, 3); }).stream;
        std::rotate(pictures.begin(), pictures.begin() + 1, pictures.end());
    }
    EXPECT_EQ(Pictures(giftest::DecodeAll(stream)), pictures);
}

}  // namespace

// Editing holds every page as a whole screen: past 128 MiB of them in all the edit is refused
// before anything is read or written, however small the pages themselves are.
TEST(GifEdit, ScreensBeyondTheEditBudgetAreRefused)
{
    struct Case {
        uint32_t width, height, pages;
        bool refused;
    };
    const Case cases[] = {
        {12000, 12000, 1, true},   // 144 MB in one page
        {65535, 65535, 1, true},   // past 4 GiB
        {4096, 4096, 9, true},     // 151 MB in nine
        {4096, 4096, 1, false},
    };
    for (const Case &c : cases) {
        GifBuilder builder(c.width, c.height, 4);
        for (uint32_t p = 0; p < c.pages; ++p) builder.Image(Image(p, 0, 1, 1, 0, p));
        Bytes file = builder.Trailer().Data();
        EditResult r = Edit(file, [](FmtHandle h) { return fmt_MovePage(h, 0, 0); });
        if (c.refused) {
            EXPECT_EQ(r.answer, FMT_ERR_FAILED) << c.width << " x " << c.height << " x " << c.pages;
            EXPECT_EQ(r.stream, file);
            EXPECT_EQ(r.streamWrites, 0u);
        } else {
            EXPECT_EQ(r.answer, 0u) << c.width << " x " << c.height << " x " << c.pages;
        }
    }
}

// A screen whose canvas model would outweigh the pages (4000 x 4000) is rewritten with every page
// painted whole, each still showing its picture.
TEST(GifEdit, LargeScreensArePaintedWhole)
{
    Bytes file = GifBuilder(4000, 4000, 4).Image(Image(0, 0, 3, 2, 0, 1)).Image(Image(5, 7, 2, 2, 0, 2)).Trailer().Data();
    std::vector<Bytes> before = Pictures(giftest::DecodeAll(file));
    EditResult r = Edit(file, [](FmtHandle h) { return fmt_MovePage(h, 1, 0); });
    ASSERT_EQ(r.answer, 0u);
    std::vector<Bytes> after = Pictures(giftest::DecodeAll(r.stream));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0] == before[1]);
    EXPECT_TRUE(after[1] == before[0]);
    // The first frame of the rewrite covers the screen: 2C, left and top 0, 4000 x 4000.
    const Bytes whole = {0x2C, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F};
    EXPECT_NE(std::search(r.stream.begin(), r.stream.end(), whole.begin(), whole.end()), r.stream.end());
}
