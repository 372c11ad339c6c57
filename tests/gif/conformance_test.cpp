// Every corpus GIF decoded through the module and through giflib. giflib's frames are composed here
// in true colour (disposal 2 and 3, transparency, frames clipped to the screen, a grey ramp for a
// frame without any table): each pixel keeps the colour of the frame that drew it, and background
// pixels show the background index through the table of the frame just drawn. Both sides are
// expanded to RGB. Where a page's kept colours fit the palette the two must be equal; where they do
// not, the colours covering the most pixels must be exact and the rest the nearest entry.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "giflib_memory.h"
#include "gif_fixtures.h"
#include "test_host.h"

namespace {

struct RefFrame {
    uint32_t left = 0, top = 0, width = 0, height = 0;  // clipped to the screen
    std::vector<uint8_t> pixels;                        // width x height
    uint32_t disposal = 0;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    std::vector<uint8_t> rgb;  // the frame's colour table
};

struct RefFile {
    bool opened = false;
    bool complete = false;  // giflib read up to the trailer without an error
    std::string error;
    uint32_t width = 0, height = 0;
    uint8_t background = 0;
    std::vector<RefFrame> frames;
};

std::vector<uint8_t> GreyRamp(uint32_t count)
{
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < count; ++i) rgb.insert(rgb.end(), 3, uint8_t(i * 255 / (count - 1)));
    return rgb;
}

// Decodes the frame's rows (in pass order when interlaced) and keeps the part on the screen.
bool ReadFrameRows(GifFileType *gif, const RefFile &file, RefFrame &frame)
{
    const GifImageDesc &d = gif->Image;
    uint32_t width = uint32_t(d.Width), height = uint32_t(d.Height);
    uint32_t left = uint32_t(d.Left), top = uint32_t(d.Top);
    if (left < file.width && top < file.height) {
        frame.left = left;
        frame.top = top;
        frame.width = std::min(width, file.width - left);
        frame.height = std::min(height, file.height - top);
    }
    if (frame.width == 0 || frame.height == 0) frame.width = frame.height = 0;
    frame.pixels.assign(size_t(frame.width) * frame.height, 0);
    if (width == 0 || height == 0) {
        int codeSize;
        GifByteType *block;
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
        return true;
    }
    std::vector<uint32_t> order;
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
        for (uint32_t y = d.Interlace ? start[pass] : 0; y < height; y += d.Interlace ? step[pass] : 1) order.push_back(y);
    std::vector<GifPixelType> row(width);
    for (uint32_t y : order) {
        std::fill(row.begin(), row.end(), 0);
        bool ok = DGifGetLine(gif, row.data(), int(width)) == GIF_OK;
        if (y < frame.height)
            std::copy_n(row.begin(), frame.width, frame.pixels.begin() + long(size_t(y) * frame.width));
        if (!ok) return false;
    }
    return true;
}

RefFile ReadWithGiflib(const std::vector<uint8_t> &bytes)
{
    RefFile file;
    GiflibMemoryInput input{&bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
    if (!gif) {
        file.error = GifErrorString(error);
        return file;
    }
    file.opened = true;
    file.width = uint32_t(gif->SWidth);
    file.height = uint32_t(gif->SHeight);
    file.background = uint8_t(gif->SBackGroundColor);
    uint32_t globalCount = 2u << (bytes[10] & 7);
    uint32_t disposal = 0, transparent = 0;
    uint8_t transparentIndex = 0;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) {
            file.complete = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *block;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                transparent = block[1] & 1;
                disposal = (block[1] >> 2) & 7;
                if (transparent) transparentIndex = block[4];
            }
            bool ok = true;
            while (block && ok) ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
        RefFrame frame;
        frame.disposal = disposal;
        frame.transparent = transparent;
        frame.transparentIndex = transparentIndex;
        const ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (map) {
            for (int i = 0; i < map->ColorCount; ++i)
                frame.rgb.insert(frame.rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        } else {
            frame.rgb = GreyRamp(globalCount);
        }
        bool ok = ReadFrameRows(gif, file, frame);
        file.frames.push_back(std::move(frame));
        if (!ok) break;
        disposal = transparent = 0;
    }
    if (!file.complete) file.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return file;
}

// One canvas pixel of the reference: the frame whose table drew it (-1: background) and its index.
struct RefPixel {
    int frame;
    uint8_t index;
};

// The composition rules, written out the plain way: whole-canvas copies for disposal 3.
std::vector<std::vector<RefPixel>> Compose(const RefFile &file)
{
    std::vector<std::vector<RefPixel>> out;
    if (file.frames.empty()) return out;
    const RefPixel background{-1, file.background};
    std::vector<RefPixel> canvas(size_t(file.width) * file.height, background), saved;
    const RefFrame *previous = nullptr;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const RefFrame &f = file.frames[i];
        if (previous && previous->disposal == 3) canvas = saved;
        if (previous && previous->disposal == 2)
            for (uint32_t y = 0; y < previous->height; ++y)
                std::fill_n(canvas.begin() + long(size_t(previous->top + y) * file.width + previous->left),
                            previous->width, background);
        if (f.disposal == 3) saved = canvas;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t p = f.pixels[size_t(y) * f.width + x];
                if (!f.transparent || p != f.transparentIndex)
                    canvas[size_t(f.top + y) * file.width + f.left + x] = RefPixel{int(i), p};
            }
        out.push_back(canvas);
        previous = &f;
    }
    return out;
}

uint32_t Rgb(const uint8_t *c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]; }

uint32_t Distance(uint32_t a, uint32_t b)
{
    int dr = int(a >> 16) - int(b >> 16), dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF), db = int(a & 0xFF) - int(b & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

// What one page should show: per pixel its true colour, black where its index lies beyond the table
// it is shown through (as giflib-based viewers show it), and whether it is a kept colour.
struct Expected {
    std::vector<int64_t> colour;
    std::vector<bool> kept;
    std::vector<uint32_t> exactKept;    // kept colours that must come out exact
    bool fits = true;                   // every kept colour has an entry of its own or of the table
    bool anyKept = false;
};

// The palette rule on the reference canvas: kept colours the frame's table holds use its entries;
// the others take the entries no own or background pixel uses, those covering the most pixels first.
Expected ExpectedPage(const RefFile &file, const std::vector<RefPixel> &canvas, size_t page)
{
    const std::vector<uint8_t> &own = file.frames[page].rgb;
    Expected e;
    bool used[256] = {};
    std::map<uint32_t, uint32_t> keptPixels;
    for (const RefPixel &p : canvas) {
        bool isOwn = p.frame < 0 || file.frames[size_t(p.frame)].rgb == own;
        const std::vector<uint8_t> &table = isOwn ? own : file.frames[size_t(p.frame)].rgb;
        bool defined = size_t(p.index) * 3 < table.size();
        int64_t colour = defined ? int64_t(Rgb(&table[size_t(p.index) * 3])) : 0;
        e.colour.push_back(colour);
        e.kept.push_back(!isOwn);
        if (isOwn)
            used[p.index] = true;
        else
            ++keptPixels[uint32_t(colour)];
    }
    std::vector<std::pair<uint32_t, uint32_t>> rest;  // pixels, colour
    for (const auto &k : keptPixels) {
        e.anyKept = true;
        size_t entry = 0;
        while (entry * 3 < own.size() && Rgb(&own[entry * 3]) != k.first) ++entry;
        if (entry * 3 < own.size())
            used[entry] = true;
        else
            rest.push_back({k.second, k.first});
    }
    std::sort(rest.begin(), rest.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    size_t free = size_t(std::count(used, used + 256, false));
    e.fits = rest.size() <= free;
    for (size_t i = 0; i < rest.size() && i < free; ++i) e.exactKept.push_back(rest[i].second);
    return e;
}

// The module's page as colours, -2 for an index beyond the colour count.
std::vector<int64_t> ExpandModule(const giftest::Decoded &d, uint32_t page)
{
    std::vector<int64_t> out;
    const std::vector<uint8_t> &palette = d.palettes[page];
    for (uint32_t y = 0; y < d.info.Height; ++y)
        for (uint32_t x = 0; x < d.info.Width; ++x) {
            uint8_t p = d.At(page, x, y);
            uint8_t c[3] = {palette[p * 4 + 2], palette[p * 4 + 1], palette[p * 4]};
            out.push_back(p < d.counts[page] ? int64_t(Rgb(c)) : -2);
        }
    return out;
}

uint32_t LargestIndex(const giftest::Decoded &d, uint32_t page)
{
    uint32_t largest = 0;
    for (uint32_t y = 0; y < d.info.Height; ++y)
        for (uint32_t x = 0; x < d.info.Width; ++x) largest = std::max<uint32_t>(largest, d.At(page, x, y));
    return largest;
}

double Psnr(const std::vector<int64_t> &a, const std::vector<int64_t> &b)
{
    double squared = 0;
    size_t samples = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] < 0) continue;  // counted as wrong by the caller
        squared += Distance(uint32_t(a[i]), uint32_t(b[i]));
        samples += 3;
    }
    return squared == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(samples) / squared);
}

// Whether the module's colour for a kept pixel is the nearest its palette offers.
bool IsNearest(const giftest::Decoded &d, uint32_t page, int64_t got, uint32_t wanted)
{
    if (got < 0) return false;
    const std::vector<uint8_t> &palette = d.palettes[page];
    for (uint32_t i = 0; i < d.counts[page]; ++i) {
        uint8_t c[3] = {palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]};
        if (Distance(Rgb(c), wanted) < Distance(uint32_t(got), wanted)) return false;
    }
    return true;
}

// Files where giflib stops with an error: the module's page count, and why it differs. Where
// giflib delivered frames before it stopped, those are still compared.
struct GiflibStop {
    uint32_t pages;
    const char *why;
};
const std::map<std::string, GiflibStop> kGiflibStops = {
    {"decompression_bomb.gif", {FMT_ERR_FAILED, "the only page's data is cut off after its code size byte"}},
    {"zero_width.gif", {FMT_ERR_FAILED, "the only page's data is cut off after its code size byte"}},
    {"image-zero-height.gif", {FMT_ERR_FAILED, "the stream ends inside the only page's local colour table"}},
    {"image-zero-size.gif", {FMT_ERR_FAILED, "the stream ends inside the only page's local colour table"}},
    {"test_extents_transparency.gif", {FMT_ERR_PARAMS, "the byte after the image data opens no block"}},
    {"issue_2811.gif", {1, "minimum code size 11, which giflib refuses above 8"}},
    {"max-codes.gif", {1, "minimum code size 11, which giflib refuses above 8"}},
    {"overflow-codes.gif", {1, "minimum code size 12: the module leaves the page at index 0"}},
    {"invalid-code.gif", {1, "a code beyond the table: both stop there, giflib with an error"}},
};

// Files whose image data breaks off before the last pixel: their first page is flagged damaged.
const std::map<std::string, const char *> kDamaged = {
    {"invalid-code.gif", "a code beyond the table"},
    {"overflow-codes.gif", "minimum code size 12, no code can be read"},
};

void CheckDamageFlags(const giftest::Decoded &mod, const std::string &name)
{
    bool damaged = kDamaged.count(name) != 0;
    for (uint32_t i = 0; i < mod.flags.size(); ++i)
        EXPECT_EQ(mod.flags[i], damaged && i == 0 ? PAGE_DAMAGED : 0u) << "page " << i;
}

struct Tally {
    int matched = 0, giflibStopped = 0;
};

// Pages held to a lower bar: the kept colours outnumber the free entries.
const std::map<std::string, double> kMinimumPsnr = {{"iss634.gif", 45.0}};

void ComparePages(const giftest::Decoded &mod, const RefFile &ref, const std::string &name)
{
    ASSERT_EQ(mod.answer, 0u);
    ASSERT_EQ(mod.bitmaps.size(), size_t(mod.pages));
    std::vector<std::vector<RefPixel>> canvases = Compose(ref);
    uint32_t overflowing = 0;
    double lowest = INFINITY;
    for (size_t i = 0; i < ref.frames.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        Expected e = ExpectedPage(ref, canvases[i], i);
        std::vector<int64_t> got = ExpandModule(mod, uint32_t(i));
        uint32_t ownCount = uint32_t(ref.frames[i].rgb.size() / 3);
        if (!e.anyKept) {
            const uint32_t covered = std::max(ownCount, LargestIndex(mod, uint32_t(i)) + 1);
            EXPECT_EQ(mod.counts[i], covered) << "a page without kept colours keeps its table, covering every index";
        }
        EXPECT_GE(mod.counts[i], ownCount);
        size_t wrong = 0;
        for (size_t p = 0; p < got.size(); ++p) {
            bool exact = !e.kept[p] || e.fits ||
                         std::find(e.exactKept.begin(), e.exactKept.end(), uint32_t(e.colour[p])) != e.exactKept.end();
            bool ok = exact ? got[p] == e.colour[p] : IsNearest(mod, uint32_t(i), got[p], uint32_t(e.colour[p]));
            wrong += !ok;
        }
        EXPECT_EQ(wrong, 0u) << (e.fits ? "kept colours fit" : "kept colours overflow");
        auto bar = kMinimumPsnr.find(name);
        if (bar != kMinimumPsnr.end()) {
            EXPECT_GE(Psnr(got, e.colour), bar->second);
        }
        if (!e.fits) {
            ++overflowing;
            lowest = std::min(lowest, Psnr(got, e.colour));
        }
    }
    if (overflowing)
        std::printf("%s: kept colours overflow the palette on %u pages, lowest %.1f dB\n", name.c_str(), overflowing,
                    lowest);
}

void CheckFile(const std::string &path, Tally &tally)
{
    SCOPED_TRACE(path);
    std::vector<uint8_t> bytes = testhost::ReadFile(path);
    RefFile ref = ReadWithGiflib(bytes);
    giftest::Decoded mod = giftest::DecodeAll(bytes);
    std::string name = std::filesystem::path(path).filename().string();
    ASSERT_TRUE(ref.opened) << ref.error;
    EXPECT_EQ(mod.info.Width, ref.width);
    EXPECT_EQ(mod.info.Height, ref.height);
    auto stop = kGiflibStops.find(name);
    ASSERT_EQ(ref.complete, stop == kGiflibStops.end()) << "giflib: " << ref.error;
    if (ref.complete) {
        ASSERT_EQ(mod.pages, ref.frames.size());
    } else {
        ++tally.giflibStopped;
        std::printf("%s: giflib stops after %zu frames (%s); the module answers %08X: %s\n", name.c_str(),
                    ref.frames.size(), ref.error.c_str(), mod.pages, stop->second.why);
        ASSERT_EQ(mod.pages, stop->second.pages);
        if (FMT_IS_ERROR(mod.pages)) return;
        ASSERT_GE(mod.pages, ref.frames.size());
    }
    CheckDamageFlags(mod, name);
    ComparePages(mod, ref, name);
    if (ref.complete && !::testing::Test::HasFailure()) ++tally.matched;
}

void CheckFolder(const std::string &folder)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath(folder)))
        if (entry.path().extension() == ".gif") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty());
    Tally tally;
    for (const std::string &path : paths) CheckFile(path, tally);
    std::printf("%s: %zu files, %d match giflib page for page, %d where giflib stops early\n", folder.c_str(),
                paths.size(), tally.matched, tally.giflibStopped);
}

// giflib's frames composed in straight RGBA: the screen starts transparent, disposal 2 clears to
// transparent, an index beyond the frame's table is opaque black.
std::vector<std::vector<uint8_t>> ComposeRgba(const RefFile &file)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> canvas(size_t(file.width) * file.height * 4, 0), saved;
    const RefFrame *previous = nullptr;
    for (const RefFrame &f : file.frames) {
        if (previous && previous->disposal == 3) canvas = saved;
        if (previous && previous->disposal == 2)
            for (uint32_t y = 0; y < previous->height; ++y)
                std::fill_n(canvas.begin() + long((size_t(previous->top + y) * file.width + previous->left) * 4),
                            previous->width * 4, 0);
        if (f.disposal == 3) saved = canvas;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t p = f.pixels[size_t(y) * f.width + x];
                if (f.transparent && p == f.transparentIndex) continue;
                uint8_t *to = &canvas[(size_t(f.top + y) * file.width + f.left + x) * 4];
                const bool defined = size_t(p) * 3 < f.rgb.size();
                for (int k = 0; k < 3; ++k) to[k] = defined ? f.rgb[size_t(p) * 3 + size_t(k)] : 0;
                to[3] = 255;
            }
        out.push_back(canvas);
        previous = &f;
    }
    return out;
}

// A host that asked for alpha: every page in true colour, exact whatever its kept colours, with the
// transparency of every page.
void CheckRgbaFolder(const std::string &folder)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath(folder)))
        if (entry.path().extension() == ".gif") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    int compared = 0, transparent = 0;
    std::set<std::string> comparedNames;
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes = testhost::ReadFile(path);
        RefFile ref = ReadWithGiflib(bytes);
        if (!ref.opened || !ref.complete) continue;  // the classic test covers where giflib stops
        giftest::Decoded mod = giftest::DecodeAll(bytes, 1ull << 28, nullptr, FMT_OPTIONS(FMT_OPT_ALPHA));
        if (mod.bitmaps.empty()) continue;  // beyond the test's memory bound
        ASSERT_EQ(mod.info.PixelKind, uint32_t(PIXEL_RGBA));
        ASSERT_EQ(mod.answer, 0u);
        ASSERT_EQ(mod.pages, ref.frames.size());
        std::vector<std::vector<uint8_t>> want = ComposeRgba(ref);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(mod.counts[i], 0u);
            EXPECT_TRUE(mod.flags[i] & PAGE_RGB_ORDER);
            size_t wrong = 0;
            for (uint32_t y = 0; y < ref.height; ++y)
                wrong += std::memcmp(&mod.bitmaps[i][size_t(y) * mod.Stride()], &want[i][size_t(y) * ref.width * 4],
                                     size_t(ref.width) * 4) != 0;
            EXPECT_EQ(wrong, 0u) << "rows differ on page " << i;
            for (size_t p = 3; p < want[i].size(); p += 4) {
                if (want[i][p] == 0) {
                    ++transparent;
                    break;
                }
            }
        }
        ++compared;
        comparedNames.insert(std::filesystem::path(path).filename().string());
    }
    // Pages whose kept colours overflow a palette come out exact only in true colour.
    for (const char *name : {"iss634.gif", "high-color.gif"}) {
        if (std::filesystem::exists(testhost::CorpusPath(folder + "/" + name))) {
            EXPECT_TRUE(comparedNames.count(name)) << name;
        }
    }
    std::printf("%s: %d files compared in RGBA, %d pages with transparent pixels\n", folder.c_str(), compared,
                transparent);
    EXPECT_GT(compared, 0);
}

TEST(GifConformance, CorpusMatchesGiflibInRgba) { CheckRgbaFolder("gif"); }

TEST(GifConformance, SuiteMatchesGiflibInRgba) { CheckRgbaFolder("gif-suite"); }

TEST(GifConformance, CorpusMatchesGiflib) { CheckFolder("gif"); }

TEST(GifConformance, SuiteMatchesGiflib) { CheckFolder("gif-suite"); }

// A textbook LZW decoder over an image's data sub-blocks: the reference where giflib refuses the
// minimum code size (it takes none above 8; the format allows up to 11).
std::vector<uint8_t> TextbookLzw(const uint8_t *p, const uint8_t *end, uint32_t minCodeSize)
{
    std::vector<uint8_t> data;
    while (p < end && *p) {
        uint32_t n = *p++;
        data.insert(data.end(), p, std::min(p + n, end));
        p += n;
    }
    const uint32_t clear = 1u << minCodeSize;
    std::vector<std::vector<uint8_t>> dict;
    std::vector<uint8_t> previous, out;
    uint32_t width = 0;
    auto reset = [&] {
        dict.assign(clear + 2, {});
        for (uint32_t i = 0; i < clear; ++i) dict[i] = {uint8_t(i)};
        previous.clear();
        width = minCodeSize + 1;
    };
    reset();
    for (uint64_t bit = 0; bit + width <= data.size() * 8;) {
        uint32_t code = 0;
        for (uint32_t i = 0; i < width; ++i, ++bit) code |= uint32_t(data[bit / 8] >> (bit % 8) & 1) << i;
        if (code == clear) {
            reset();
            continue;
        }
        if (code == clear + 1) break;
        std::vector<uint8_t> entry;
        if (code < dict.size() && code != clear && code != clear + 1) {
            entry = dict[code];
        } else if (code == dict.size() && !previous.empty()) {
            entry = previous;
            entry.push_back(previous[0]);
        } else {
            break;
        }
        if (!previous.empty() && dict.size() < 4096) {
            dict.push_back(previous);
            dict.back().push_back(entry[0]);
        }
        out.insert(out.end(), entry.begin(), entry.end());
        previous = entry;
        if (width < 12 && dict.size() >= (1u << width)) ++width;
    }
    return out;
}

// The two corpus files with minimum code size 11: one full-screen page each, no extensions.
TEST(GifConformance, CodeSizeElevenMatchesTextbookDecoder)
{
    for (const char *name : {"gif/issue_2811.gif", "gif-suite/max-codes.gif"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = testhost::ReadFile(testhost::CorpusPath(name));
        size_t p = 13 + ((bytes[10] & 0x80) ? 3u * (2u << (bytes[10] & 7)) : 0u);
        ASSERT_EQ(bytes[p], 0x2C);
        ASSERT_EQ(bytes[p + 9] & 0xC0, 0) << "no local table, not interlaced";
        uint32_t width = bytes[p + 5] | bytes[p + 6] << 8, height = bytes[p + 7] | bytes[p + 8] << 8;
        ASSERT_EQ(bytes[p + 10], 11);
        std::vector<uint8_t> pixels = TextbookLzw(bytes.data() + p + 11, bytes.data() + bytes.size(), 11);
        ASSERT_GE(pixels.size(), size_t(width) * height) << "the reference decodes the whole page";
        pixels.resize(size_t(width) * height);
        giftest::Decoded mod = giftest::DecodeAll(bytes);
        ASSERT_EQ(mod.pages, 1u);
        ASSERT_EQ(mod.info.Width, width);
        ASSERT_EQ(mod.info.Height, height);
        std::vector<uint8_t> canvas;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) canvas.push_back(mod.At(0, x, y));
        EXPECT_TRUE(canvas == pixels);
    }
}

}  // namespace
