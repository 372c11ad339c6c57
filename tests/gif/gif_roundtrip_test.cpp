// Every corpus GIF, and animations made by gifsicle and ImageMagick (optimised and not), through
// the editing rewrite: each page of the new stream, composed by giflib, shows what the page showed
// in the source (or the picture an inserted page was given), with the source's delays and loop
// count. After deleting or moving a page of an optimised animation the file stays near its size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "giflib_reference.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Picture = std::vector<uint32_t>;
using giflibref::RefFile;

// Files whose composed pages show more colours than a page's palette holds: the module hands
// those over with the nearest colours, and a rewrite keeps what it was handed.
const std::set<std::string> kKeptColoursOverflow = {"iss634.gif", "high-color.gif"};

struct Stream {
    RefFile file;
    std::vector<std::vector<giflibref::RefPixel>> canvases;
    std::vector<Picture> pictures;
    std::vector<uint32_t> delays;
};

Stream Read(const Bytes &bytes)
{
    Stream s;
    s.file = giflibref::ReadWithGiflib(bytes);
    s.canvases = giflibref::Compose(s.file);
    s.pictures = giflibref::ShownPictures(s.file);
    for (const auto &frame : s.file.frames) s.delays.push_back(frame.delay);
    return s;
}

struct Edited {
    uint32_t answer;
    Bytes bytes;
};

Edited Edit(const Bytes &file, const std::function<uint32_t(FmtHandle)> &edit)
{
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    uint32_t answer = edit(handle.get());
    return {answer, stream.data};
}

// What an edit should give: the source's pages (by index, -1 for the inserted one) in their new order.
struct EditCase {
    std::string name;
    std::function<uint32_t(FmtHandle)> edit;
    std::vector<int> order;
};

// A 5 x 3 page of three colours to insert, 60 hundredths long.
struct InsertedPage {
    Bytes pixels = Bytes(8 * 3, 0);
    Bytes palette = Bytes(1024, 0);
    testhost::Properties properties;
    InsertedPage()
    {
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x) pixels[y * 8 + x] = uint8_t((x + y) % 3);
        const uint8_t bgr[3][3] = {{10, 20, 30}, {200, 100, 0}, {0, 255, 128}};
        for (uint32_t i = 0; i < 3; ++i) std::copy(bgr[i], bgr[i] + 3, palette.begin() + i * 4);
        properties.SetInt(PROP_BPP, 8);
        properties.SetInt(PROP_DLAY, 60);
    }
    uint32_t Insert(FmtHandle h, uint32_t at)
    {
        return fmt_InsertEncodePage(h, at, properties.get(), 5, 3, pixels.data(), palette.data(), 3);
    }
};

// Page i of result is the inserted page: its pixels at the top left, and beyond them what page i - 1
// left, the background still the background.
void CheckInserted(const Stream &result, size_t i, const InsertedPage &insert)
{
    uint32_t width = result.file.width, height = result.file.height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            size_t at = size_t(y) * width + x;
            const giflibref::RefPixel &now = result.canvases[i][at];
            if (x < 5 && y < 3) {
                const uint8_t *e = &insert.palette[insert.pixels[y * 8 + x] * 4];
                ASSERT_EQ(result.pictures[i][at], uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0]) << x << ", " << y;
                continue;
            }
            const giflibref::RefPixel &before = result.canvases[i - 1][at];
            ASSERT_EQ(now.frame < 0, before.frame < 0) << x << ", " << y;
            if (now.frame >= 0) {
                ASSERT_EQ(result.pictures[i][at], result.pictures[i - 1][at]) << x << ", " << y;
            }
        }
}

std::vector<EditCase> EditsFor(uint32_t pages, InsertedPage &insert)
{
    std::vector<int> identity;
    for (uint32_t i = 0; i < pages; ++i) identity.push_back(int(i));
    std::vector<EditCase> cases = {{"rewrite", [](FmtHandle h) { return fmt_MovePage(h, 0, 0); }, identity}};
    if (pages > 1) {
        uint32_t mid = pages / 2;
        std::vector<int> deleted = identity, moved = identity, inserted = identity;
        deleted.erase(deleted.begin() + mid);
        moved.erase(moved.end() - 1);
        moved.insert(moved.begin(), int(pages - 1));
        inserted.insert(inserted.begin() + 1, -1);
        cases.push_back({"delete " + std::to_string(mid), [mid](FmtHandle h) { return fmt_DeletePage(h, mid); }, deleted});
        cases.push_back({"move last first", [pages](FmtHandle h) { return fmt_MovePage(h, pages - 1, 0); }, moved});
        cases.push_back({"insert at 1", [&insert](FmtHandle h) { return insert.Insert(h, 1); }, inserted});
    }
    return cases;
}

// The length of the GIF in bytes up to its trailer: a rewrite shorter than the old stream leaves the
// old bytes after its trailer.
size_t GifLength(const Bytes &gif)
{
    size_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    auto skipSubBlocks = [&] {
        while (at < gif.size() && gif[at]) at += gif[at] + 1u;
        ++at;
    };
    while (at < gif.size()) {
        uint8_t introducer = gif[at++];
        if (introducer == 0x3B) return at;
        if (introducer == 0x21) {
            ++at;
        } else {
            uint8_t flags = gif[at + 8];
            at += 9 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0) + 1;
        }
        skipSubBlocks();
    }
    return gif.size();
}

// Runs every edit on bytes; the ratio of each edit's size to the source's, by name.
std::map<std::string, double> CheckEdits(const Bytes &bytes)
{
    std::map<std::string, double> sizes;
    Stream source = Read(bytes);
    InsertedPage insert;
    for (const EditCase &c : EditsFor(uint32_t(source.pictures.size()), insert)) {
        SCOPED_TRACE(c.name);
        Edited out = Edit(bytes, c.edit);
        EXPECT_EQ(out.answer, 0u);
        if (out.answer) continue;
        Stream result = Read(out.bytes);
        EXPECT_TRUE(result.file.complete) << result.file.error;
        EXPECT_EQ(result.file.loop, source.file.loop);
        EXPECT_EQ(result.file.width, source.file.width);
        EXPECT_EQ(result.file.height, source.file.height);
        EXPECT_EQ(result.pictures.size(), c.order.size());
        if (result.pictures.size() != c.order.size()) continue;
        for (size_t i = 0; i < c.order.size(); ++i) {
            int from = c.order[i];
            if (from < 0) {
                CheckInserted(result, i, insert);
                EXPECT_EQ(result.delays[i], 60u);
                continue;
            }
            EXPECT_EQ(result.pictures[i], source.pictures[size_t(from)]) << "page " << i << " (source page " << from << ")";
            EXPECT_EQ(result.delays[i], source.delays[size_t(from)]) << "page " << i;
            // Readers differ on the delay of a page without graphic control: it gets one only when
            // its frame needs transparency or a disposal.
            const giflibref::RefFrame &written = result.file.frames[i];
            if (!source.file.frames[size_t(from)].control && written.control) {
                EXPECT_TRUE(written.transparent || written.disposal >= 2) << "page " << i;
            }
            // Some readers clear a frame that gives the background back to its transparent colour,
            // and to the background colour's when it has none.
            if (written.disposal == 2) {
                EXPECT_TRUE(written.transparent) << "page " << i << " clears without a transparent index";
            }
        }
        sizes[c.name] = double(GifLength(out.bytes)) / double(bytes.size());
    }
    return sizes;
}

// Corpus files giflib reads whole and the module decodes: the pictures are the reader's.
bool Comparable(const Bytes &bytes, const RefFile &ref)
{
    if (!ref.complete || ref.frames.empty()) return false;
    testhost::MemoryStream stream(bytes);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    uint32_t pages = fmt_GetPagesCount(handle.get());
    return !FMT_IS_ERROR(pages) && pages == ref.frames.size();
}

void CheckFolder(const std::string &folder)
{
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath(folder))) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".gif" || kKeptColoursOverflow.count(name)) continue;
        Bytes bytes = testhost::ReadFile(entry.path().string());
        RefFile ref = giflibref::ReadWithGiflib(bytes);
        if (!Comparable(bytes, ref)) continue;
        // The screen must fit the edit's budget for the file to be edited at all.
        if (uint64_t(ref.width) * ref.height * ref.frames.size() > (64u << 20)) continue;
        SCOPED_TRACE(name);
        CheckEdits(bytes);
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST(GifRoundTrip, CorpusGifs) { CheckFolder("gif"); }
TEST(GifRoundTrip, GifSuite) { CheckFolder("gif-suite"); }

// Animations made by the tools: a ball crossing a gradient with a growing bar, and a sprite on a
// transparent background whose frames clear the screen, each also optimised.
class MadeAnimations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("gif_roundtrip_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
        std::string dir = folder_.string(), ball, sprite;
        for (int i = 0; i < 12; ++i) {
            ball += " \\( -size 64x48 gradient:navy-gold -fill red -draw 'circle " + std::to_string(8 + i * 4) +
                    ",24 " + std::to_string(14 + i * 4) + ",24' -fill white -draw 'rectangle 0,0 " +
                    std::to_string(i * 5) + ",4' \\)";
            sprite += " \\( -size 40x30 xc:none -fill blue -draw 'rectangle " + std::to_string(i * 2) + ",8 " +
                      std::to_string(i * 2 + 9) + ",20' \\)";
        }
        Run("convert" + ball + " -set delay 7 -loop 0 " + dir + "/ball.gif");
        Run("convert -dispose Background" + sprite + " -set delay 4 -loop 3 " + dir + "/sprite.gif");
        for (std::string name : {"ball", "sprite"}) {
            Run("gifsicle -O2 " + dir + "/" + name + ".gif > " + dir + "/" + name + "_O2.gif");
            Run("convert " + dir + "/" + name + ".gif -layers Optimize " + dir + "/" + name + "_im.gif");
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
    static void Run(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    static Bytes Made(const std::string &name) { return testhost::ReadFile((folder_ / name).string()); }

    static std::filesystem::path folder_;
};

std::filesystem::path MadeAnimations::folder_;

TEST_F(MadeAnimations, ComposeAsTheSourceAfterEveryEdit)
{
    for (std::string name : {"ball", "sprite", "ball_O2", "sprite_O2", "ball_im", "sprite_im"}) {
        SCOPED_TRACE(name);
        Bytes bytes = Made(name + ".gif");
        ASSERT_GT(bytes.size(), 0u);
        std::map<std::string, double> sizes = CheckEdits(bytes);
        bool optimised = name.find('_') != std::string::npos;
        if (!optimised) continue;
        EXPECT_LE(sizes["delete 6"], 1.15);
        EXPECT_LE(sizes["move last first"], 1.25);
    }
}

}  // namespace
