// Pages written by the module read back by giflib and by the module itself to the same indices, and
// every file accepted by gifsicle --info without a warning: random, repetitive and photographic pages
// of many sizes with every table size, pages that fill the dictionary and make the encoder take
// codes back, empty pages and appended pages.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "gif_fixtures.h"
#include "giflib_memory.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Generates indexed pages, encodes them into a memory stream with the module and checks that the
// stored indices survive. MakePage fills a Page, Encode adds it to a stream, and ExpectReadBack
// reads the result through giflib and through the module's own decoder, then asks gifsicle for
// complaints where it is installed. Pages are compared in the order they were encoded, and all are
// measured against the screen size the module reports.
struct Page {
    uint32_t width, height, colours;
    Bytes pixels;  // rows of (width + 3) & ~3 bytes
    Bytes palette = Bytes(1024, 0);
    uint32_t Stride() const { return FmtStride(width, 8); }
    uint8_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * Stride() + x]; }
};

// kinds: 0 random, 1 neighbouring pairs new for as long as possible, 2 noisy gradient.
Page MakePage(uint32_t width, uint32_t height, uint32_t colours, int kind, std::mt19937 &random)
{
    // Bytes that pad a row to a multiple of four keep 0xEE: a page 5 wide has a stride of 8 and
    // three such bytes per row. An encoder that took them for pixels would fail the comparison.
    Page page{width, height, colours, Bytes(size_t(FmtStride(width, 8)) * height, 0xEE)};
    // One flag for each pair of previous and next index, at previous * colours + next.
    std::vector<bool> seen(colours * colours);
    uint32_t previous = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = random() % colours;
            if (kind == 1)
                for (uint32_t tries = 0; tries < colours && seen[previous * colours + v]; ++tries) v = (v + 1) % colours;
            // Diagonal bands five pixels wide with one step of noise: at x + y = 12 the index is 2
            // or 3, modulo colours.
            if (kind == 2) v = ((x + y) / 5 + random() % 2) % colours;
            seen[previous * colours + v] = true;
            // Not reset at a row's end, because GIF's codes run on from one row to the next.
            previous = v;
            page.pixels[size_t(y) * page.Stride() + x] = uint8_t(v);
        }
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t rgb[3];
        giftest::TestColour(i, rgb);
        // TestColour gives red first, while the palette wants blue first in four-byte entries.
        page.palette[i * 4] = rgb[2];
        page.palette[i * 4 + 1] = rgb[1];
        page.palette[i * 4 + 2] = rgb[0];
    }
    return page;
}

uint32_t Encode(testhost::MemoryStream &stream, const Page &page)
{
    // Opens a new handle on each call, so encoding again into the same stream adds a page to the
    // file already there.
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    return fmt_EncodePage(handle.get(), nullptr, page.width, page.height, page.pixels.data(), page.palette.data(),
                          page.colours, 0);
}

// giflib's reading of every image: its raster (rows top first) or an error sentence.
struct GiflibImages {
    // Empty means that giflib read the whole file.
    std::string error;
    std::vector<Bytes> rasters;
    std::vector<uint32_t> tableSizes;
};

std::string GiflibError(int code)
{
    const char *text = GifErrorString(code);
    // GifErrorString returns null for codes it doesn't know, and a string must not be built from
    // that.
    return "giflib error " + std::to_string(code) + (text ? std::string(": ") + text : std::string());
}

GiflibImages ReadWithGiflib(const Bytes &file)
{
    GiflibImages out;
    // Holds a pointer to the caller's bytes and the read position, so both must last until the
    // file is closed.
    GiflibMemoryInput input{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
    if (!gif) {
        out.error = GiflibError(error);
        return out;
    }
    // After a failure the loop below is skipped, but control still reaches DGifCloseFile, which
    // frees what was read.
    if (DGifSlurp(gif) != GIF_OK) out.error = GiflibError(gif->Error);
    for (int i = 0; out.error.empty() && i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        size_t size = size_t(image.ImageDesc.Width) * image.ImageDesc.Height;
        // Copied out because closing the file frees RasterBits. The raster has one byte per pixel
        // and no row padding.
        out.rasters.emplace_back(image.RasterBits, image.RasterBits + size);
        out.tableSizes.push_back(image.ImageDesc.ColorMap ? uint32_t(image.ImageDesc.ColorMap->ColorCount) : 0);
    }
    DGifCloseFile(gif, &error);
    return out;
}

// Writes the file into the test's folder and answers what gifsicle --info says on standard error.
std::string GifsicleWarnings(const Bytes &file, const std::string &name)
{
    // The name goes into single-quoted shell commands and into the path, so it must hold no quote,
    // and a repeated name overwrites the earlier file.
    std::string folder = std::string(FMT_BINARY_DIR) + "/gif-write-conformance";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::string path = folder + "/" + name + ".gif", log = path + ".log";
    testhost::WriteFile(path, file);
    int status = std::system(("gifsicle --info '" + path + "' >/dev/null 2>'" + log + "'").c_str());
    Bytes said = testhost::ReadFile(log);
    std::string text(said.begin(), said.end());
    // Makes the text non-empty when gifsicle fails silently, so comparing with "" catches that
    // too.
    if (status != 0) text += " (exit status " + std::to_string(status) + ")";
    return text;
}

// Without the tool the gifsicle check is left out and the test can still pass.
bool HaveGifsicle() { return std::system("gifsicle --version >/dev/null 2>&1") == 0; }

void ExpectReadBack(const Bytes &file, const std::vector<const Page *> &pages, const std::string &name)
{
    GiflibImages giflib = ReadWithGiflib(file);
    // An ASSERT here leaves only this helper; the calling test goes on with its next file.
    ASSERT_EQ(giflib.error, "") << name;
    ASSERT_EQ(giflib.rasters.size(), pages.size()) << name;
    giftest::Decoded module = giftest::DecodeAll(file);
    ASSERT_EQ(module.pages, pages.size()) << name;
    ASSERT_EQ(module.answer, 0u) << name;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page &page = *pages[i];
        // Later pages are cut to the first page's screen; a page left without pixels is one transparent pixel.
        uint32_t width = std::min(page.width, module.info.Width), height = std::min(page.height, module.info.Height);
        if (width == 0 || height == 0) {
            // The braces make a vector of one zero byte, the index of the single pixel. The index
            // comparisons below don't apply to such a page.
            EXPECT_EQ(giflib.rasters[i], Bytes{0}) << name << ", page " << i;
            continue;
        }
        // Packed without padding to match giflib's raster.
        Bytes expected;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) expected.push_back(page.At(x, y));
        EXPECT_EQ(giflib.rasters[i], expected) << name << ", page " << i << ": giflib";
        // Gathers the result so that a bad page gives one failure instead of one per pixel.
        bool same = true;
        for (uint32_t y = 0; y < height && same; ++y)
            for (uint32_t x = 0; x < width && same; ++x) same = module.At(uint32_t(i), x, y) == page.At(x, y);
        EXPECT_TRUE(same) << name << ", page " << i << ": the module's reader";
    }
    if (HaveGifsicle()) {
        EXPECT_EQ(GifsicleWarnings(file, name), "") << name;
    }
}

TEST(GifWriteConformance, PagesOfEverySizeAndTable)
{
    // The fixed seed makes the same pages on every run, so a failure can be repeated.
    std::mt19937 random(77);
    // Most widths are no multiple of four and so have padding. With nine table sizes and three
    // kinds these make 9 * 3 * 8 = 216 files.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 5}, {7, 2}, {255, 1}, {1, 300}, {64, 256},
                                                   {173, 211}, {500, 300}};
    const char *kinds[] = {"random", "new-pairs", "gradient"};
    for (uint32_t colours : {2u, 3u, 4u, 8u, 16u, 32u, 64u, 128u, 256u}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (auto size : sizes) {
                Page page = MakePage(size.first, size.second, colours, kind, random);
                testhost::MemoryStream stream;
                ASSERT_EQ(Encode(stream, page), 0u);
                std::string name = std::string(kinds[kind]) + "-" + std::to_string(colours) + "-" +
                                   std::to_string(size.first) + "x" + std::to_string(size.second);
                ExpectReadBack(stream.data, {&page}, name);
            }
        }
    }
}

TEST(GifWriteConformance, PhotographicPage)
{
    giftest::Decoded photo = giftest::DecodeAll(testhost::ReadFile(testhost::BenchPath("photo.gif")));
    ASSERT_EQ(photo.pages, 1u);
    // Fills the members in declaration order. The decoded bitmap is used as it stands, so its rows
    // must have the padding Page::Stride works out.
    Page page{photo.info.Width, photo.info.Height, photo.counts[0], photo.bitmaps[0], photo.palettes[0]};
    testhost::MemoryStream stream;
    ASSERT_EQ(Encode(stream, page), 0u);
    ExpectReadBack(stream.data, {&page}, "photo");
}

TEST(GifWriteConformance, AppendedAndEmptyPages)
{
    std::mt19937 random(5);
    // The first page sets a 40 x 30 screen, so only the top left 40 x 30 of the 60 x 50 page is
    // expected back.
    Page first = MakePage(40, 30, 16, 2, random), larger = MakePage(60, 50, 256, 0, random);
    Page narrow = MakePage(0, 10, 4, 0, random), flat = MakePage(10, 0, 4, 0, random);
    testhost::MemoryStream stream;
    for (const Page *page : {&first, &larger, &narrow, &flat}) {
        ASSERT_EQ(Encode(stream, *page), 0u);
    }
    ExpectReadBack(stream.data, {&first, &larger, &narrow, &flat}, "appended");
    // Here a page without pixels opens the file, so no earlier page has set the screen.
    testhost::MemoryStream empty;
    ASSERT_EQ(Encode(empty, narrow), 0u);
    ExpectReadBack(empty.data, {&narrow}, "empty-screen");
}

}  // namespace
