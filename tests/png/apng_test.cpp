// Animated PNG for hosts that ask for animation: every frame composed onto the canvas as Pillow
// composes it (the fixtures and Pillow's frames come from fixtures/make_apng.py), delays and loop
// count, damage confined to the frames it touches, and hosts that do not ask seeing one page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fmtplug/fmtplug.h"
#include "png_fixtures.h"
#include "test_host.h"

namespace {

using pngtest::Bytes;

// A file that cannot be opened gives an empty result instead of an error. ParsePillowFrames then
// reports a count of 0, which the tests' checks on the count turn into a failure.
Bytes ReadFixture(const std::string &name)
{
    std::ifstream in(std::string(FMT_SOURCE_DIR) + "/tests/png/fixtures/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The top byte is widened before its shift because a byte of 0x80 or more, promoted to int, would
// run into the sign bit at 24. The lower bytes fit in an int.
uint32_t LoadLE32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t LoadBE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Pillow's frames of a fixture.
struct PillowFrames {
    uint32_t count = 0, loop = 0, width = 0, height = 0;
    // Delays are in hundredths of a second, the unit in which PROP_DLAY is compared with them.
    std::vector<uint32_t> delays;
    std::vector<Bytes> rgba;
};

// Reads a 16-byte header of four little-endian numbers, then for each frame a 4-byte delay
// followed by width x height x 4 bytes of RGBA. At 2 x 2 pixels a frame takes 4 + 16 = 20 bytes,
// so frame 1 starts at 36. The script in PillowReads writes the same layout, and the two must
// change together.
PillowFrames ParsePillowFrames(const Bytes &b)
{
    PillowFrames f;
    if (b.size() < 16) return f;
    f.count = LoadLE32(&b[0]);
    f.loop = LoadLE32(&b[4]);
    f.width = LoadLE32(&b[8]);
    f.height = LoadLE32(&b[12]);
    const size_t frameBytes = size_t(f.width) * f.height * 4;
    size_t at = 16;
    // The size test keeps a dump that ends early from being read past its end. In that case count
    // still holds the header's number while delays and rgba hold just the complete frames.
    for (uint32_t i = 0; i < f.count && at + 4 + frameBytes <= b.size(); ++i, at += 4 + frameBytes) {
        f.delays.push_back(LoadLE32(&b[at]));
        f.rgba.emplace_back(b.begin() + long(at + 4), b.begin() + long(at + 4 + frameBytes));
    }
    return f;
}

PillowFrames ReadPillowFrames(const std::string &name) { return ParsePillowFrames(ReadFixture(name + ".frames")); }

// What the module gives for every page through fmt_DecodeAllPages.
struct Decoded {
    uint32_t count = 0, answer = 0;
    PageInfo info{};
    std::vector<testhost::Bitmap> bitmaps;
    std::vector<std::unique_ptr<testhost::Properties>> properties;
    std::vector<uint32_t> flags;
};

// Opens a fresh handle on the given bytes, sizes one bitmap and one property list per page, and
// decodes all pages in a single call. The value argument carries the host's options, which decide
// whether the file shows its frames and whether they have alpha.
Decoded DecodeAll(const Bytes &file, uint32_t value)
{
    testhost::MemoryStream stream(file);
    const HostFunctions functions = testhost::Functions(&stream);
    testhost::Handle handle(FMT_KIND_PNG, functions, value);
    Decoded d;
    d.count = fmt_GetPagesCount(handle.get());
    // Without a page or its info there is no size to allocate from, so the result goes back with
    // its vectors still empty.
    if (d.count == 0 || fmt_GetPageInfo(handle.get(), 0, &d.info) != 0) return d;
    std::vector<uint8_t *> bits;
    std::vector<PageProperties *> lists;
    for (uint32_t i = 0; i < d.count; ++i) {
        // Page 0's size and pixel kind serve for all pages, since each frame is delivered as the
        // whole composed canvas and not as its own rectangle.
        d.bitmaps.emplace_back(d.info.Width, d.info.Height, testhost::BitsPerPixel(d.info.PixelKind));
        d.properties.push_back(std::make_unique<testhost::Properties>());
    }
    // The addresses are collected in a second loop, once d.bitmaps has stopped growing. Growth
    // relocates the Bitmap objects, and a pixel pointer taken before that might no longer be good.
    for (uint32_t i = 0; i < d.count; ++i) {
        bits.push_back(d.bitmaps[i].bits.data());
        lists.push_back(d.properties[i]->get());
    }
    d.flags.assign(d.count, 0);
    d.answer = fmt_DecodeAllPages(handle.get(), d.count, bits.data(), nullptr, nullptr, lists.data(), d.flags.data());
    return d;
}

// The module's page as RGBA (RGB pages opaque), red first.
Bytes PageRgba(const testhost::Bitmap &page, uint32_t kind)
{
    Bytes out;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x) {
            // Going through row() leaves out whatever padding a bitmap row has, so the result is
            // tightly packed and can be compared byte for byte with Pillow's frames.
            const uint8_t *p = page.row(y) + x * (kind == PIXEL_RGBA ? 4 : 3);
            out.insert(out.end(), {p[0], p[1], p[2], uint8_t(kind == PIXEL_RGBA ? p[3] : 255)});
        }
    return out;
}

// Pillow's frame over white, as hosts without alpha receive it (alpha is 0 or 255 in the fixtures).
Bytes OverWhite(Bytes rgba)
{
    // With just two alpha values no blending is needed: a pixel of 9, 9, 9, 0 becomes 255, 255,
    // 255, 255, and an opaque one keeps its colour. Partly transparent fixtures would need real
    // arithmetic here.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
        rgba[i + 3] = 255;
    }
    return rgba;
}

// The two option words differ only in the alpha flag, which decides whether pages arrive as
// PIXEL_RGBA or as PIXEL_RGB already laid over white.
constexpr uint32_t kAnimation = FMT_OPTIONS(FMT_OPT_ANIMATION);
constexpr uint32_t kAnimationAlpha = FMT_OPTIONS(FMT_OPT_ANIMATION | FMT_OPT_ALPHA);

TEST(ApngRead, EveryFrameAsPillowComposesIt)
{
    for (const char *name : {"apng_dispose_blend", "apng_rgb", "apng_default_image"}) {
        const PillowFrames pillow = ReadPillowFrames(name);
        // Guards against an empty pass: a missing dump has a count of 0, and the frame loop below
        // would then compare nothing.
        ASSERT_GT(pillow.count, 1u) << name;
        for (uint32_t value : {kAnimationAlpha, kAnimation}) {
            SCOPED_TRACE(std::string(name) + (value == kAnimation ? " over white" : " with alpha"));
            const Decoded d = DecodeAll(ReadFixture(std::string(name) + ".png"), value);
            ASSERT_EQ(d.count, pillow.count);
            ASSERT_EQ(d.answer, 0u);
            EXPECT_EQ(d.info.Width, pillow.width);
            EXPECT_EQ(d.info.Height, pillow.height);
            EXPECT_EQ(d.info.PixelKind, value == kAnimation ? PIXEL_RGB : PIXEL_RGBA);
            for (uint32_t i = 0; i < d.count; ++i) {
                SCOPED_TRACE("frame " + std::to_string(i));
                const Bytes want = value == kAnimation ? OverWhite(pillow.rgba[i]) : pillow.rgba[i];
                EXPECT_EQ(PageRgba(d.bitmaps[i], d.info.PixelKind), want);
                EXPECT_EQ(d.properties[i]->Int(PROP_DLAY), pillow.delays[i]);
                // acTL's play count is one showing more than the repeats 'LOOP' counts.
                EXPECT_EQ(d.properties[i]->Has(PROP_LOOP), pillow.loop != 1);
                // A play count of 0 means endless and stays 0, while 3 showings become 2 repeats.
                // A count of 1 has no repeat to report, which is why the property is expected to
                // be absent then.
                const uint32_t repeats = pillow.loop ? pillow.loop - 1 : 0;
                if (pillow.loop != 1) {
                    EXPECT_EQ(d.properties[i]->Int(PROP_LOOP), repeats);
                }
                // The flags are compared whole, so this also shows that no frame of an intact file
                // is marked as damaged.
                EXPECT_EQ(d.flags[i], uint32_t(PAGE_RGB_ORDER));
            }
        }
    }
}

TEST(ApngRead, OnePageDecodesTheComposedFrame)
{
    const Bytes file = ReadFixture("apng_dispose_blend.png");
    const PillowFrames pillow = ReadPillowFrames("apng_dispose_blend");
    // Each page gets a new handle and is the first one decoded on it, so frames 2 and 4 must be
    // composed from their predecessors without an earlier call having done that work.
    for (uint32_t page : {0u, 2u, 4u}) {
        testhost::MemoryStream stream(file);
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), page, &info), 0u);
        testhost::Bitmap bitmap(info.Width, info.Height, 32);
        uint32_t flags = 0;
        ASSERT_EQ(fmt_DecodePage(handle.get(), page, bitmap.bits.data(), nullptr, nullptr, nullptr, &flags), 0u);
        EXPECT_EQ(PageRgba(bitmap, PIXEL_RGBA), pillow.rgba[page]) << "page " << page;
        EXPECT_TRUE(bitmap.PaddingIs(0));
    }
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
    PageInfo info{};
    // The fixture has frames 0 to 4, so 5 is the first index past the end.
    EXPECT_EQ(fmt_GetPageInfo(handle.get(), 5, &info), uint32_t(FMT_ERR_PAGE));
}

// Hosts that do not ask for animation see the default image, one page, as every PNG reader does.
TEST(ApngRead, HostsThatDoNotAskSeeOnePage)
{
    for (const char *name : {"apng_dispose_blend", "apng_default_image"}) {
        const Bytes file = ReadFixture(std::string(name) + ".png");
        // Neither value contains the animation flag; the second shows that asking for alpha alone
        // does not bring the frames out.
        for (uint32_t value : {0u, uint32_t(FMT_OPTIONS(FMT_OPT_ALPHA))}) {
            pngtest::DecodeOptions options;
            options.value = value;
            const pngtest::ModuleResult r = pngtest::DecodeWithModule(file, options);
            EXPECT_EQ(r.pages, 1u) << name;
            EXPECT_EQ(r.decodeAnswer, 0u) << name;
            testhost::MemoryStream stream(file);
            testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), value);
            uint32_t flags[2];
            // The refusal has to come before any output is touched, because the bitmap and
            // property arrays are null here.
            EXPECT_EQ(fmt_DecodeAllPages(handle.get(), 2, nullptr, nullptr, nullptr, nullptr, flags),
                      uint32_t(FMT_ERR_UNSUPPORTED));
        }
    }
}

// Offsets of the chunks of a type, in file order.
std::vector<size_t> ChunkOffsets(const Bytes &file, const char *type)
{
    std::vector<size_t> found;
    // The walk starts behind the 8-byte signature. A chunk takes 12 bytes besides its data:
    // length, type and CRC at 4 bytes each. IHDR at 8 with 13 bytes of data is thus followed by a
    // chunk at 33. The offsets found point at the length field, so the type is at +4 and the data
    // at +8. The bound also ends the walk when a length leads past the end of the file.
    for (size_t at = 8; at + 12 <= file.size(); at += 12 + LoadBE32(&file[at]))
        if (std::equal(type, type + 4, file.begin() + long(at + 4))) found.push_back(at);
    return found;
}

// Rebuilds a chunk in place after its data was edited, so that the reader gets past the CRC and
// meets the edited field itself. The length field must still be right, since it sets how much is
// read; the rebuilt chunk has the same size, so nothing after it moves.
void Rechecksum(Bytes &file, size_t chunk)
{
    const uint32_t length = LoadBE32(&file[chunk]);
    const Bytes body(file.begin() + long(chunk + 4), file.begin() + long(chunk + 8 + length));
    const Bytes fixed = pngtest::ChunkBytes(std::string(body.begin(), body.begin() + 4), Bytes(body.begin() + 4, body.end()));
    std::copy(fixed.begin(), fixed.end(), file.begin() + long(chunk));
}

TEST(ApngRead, DamageMarksTheFramesItTouches)
{
    const Bytes fixture = ReadFixture("apng_dispose_blend.png");
    const std::vector<size_t> controls = ChunkOffsets(fixture, "fcTL");
    // Frame 0 has its pixels in IDAT and so no fdAT. That makes data[n] belong to frame n + 1,
    // whereas controls[n] belongs to frame n. The counts asserted below keep the case table from
    // indexing past either list.
    const std::vector<size_t> data = ChunkOffsets(fixture, "fdAT");
    ASSERT_EQ(controls.size(), 5u);
    ASSERT_EQ(data.size(), 4u);  // frame 0 is the default image
    struct Case {
        const char *what;
        // Positions are counted from a chunk's start, with data at +8. In fcTL the sequence number
        // comes first, then width, height and x offset, so +11 is the sequence's low byte, +8 + 7
        // the width's and +8 + 15 the x offset's. An fdAT also starts with a sequence number, and
        // its CRC follows at +8 plus its length. In IHDR, which starts at 8, the bit depth is at
        // 24.
        std::function<void(Bytes &)> damage;
        // The frames that must carry PAGE_DAMAGED; all others must not. Frames after a damaged one
        // are expected to be unmarked, even though they are composed on the same canvas.
        std::vector<uint32_t> damaged;
        // The number of pages expected after the damage. Cutting at data[2] also removes frame 4's
        // control, which leaves 4. An acTL count of 2 limits the file to 2 frames, but setting its
        // second byte to 0x0F, which claims 983045, still gives the 5 that are present.
        uint32_t frames;
    } cases[] = {
        {"fdAT CRC of frame 2", [&](Bytes &f) { f[data[1] + 8 + LoadBE32(&f[data[1]])] ^= 1; }, {2}, 5},
        {"fcTL sequence of frame 3", [&](Bytes &f) { f[controls[3] + 11] ^= 0x40; Rechecksum(f, controls[3]); }, {3}, 5},
        {"fdAT sequence of frame 1", [&](Bytes &f) { f[data[0] + 11] = 0x7F; Rechecksum(f, data[0]); }, {1}, 5},
        {"frame 4 outside the canvas", [&](Bytes &f) { f[controls[4] + 8 + 15] = 200; Rechecksum(f, controls[4]); }, {4}, 5},
        {"frame 3 of no width", [&](Bytes &f) { f[controls[3] + 8 + 7] = 0; f[controls[3] + 8 + 6] = 0; Rechecksum(f, controls[3]); }, {3}, 5},
        {"cut in frame 4's data", [&](Bytes &f) { f.resize(data[3] + 40); }, {4}, 5},
        {"cut after frame 3's control", [&](Bytes &f) { f.resize(data[2]); }, {3}, 4},
        {"IHDR of a depth the reader refuses", [&](Bytes &f) { f[24] = 3; Rechecksum(f, 8); }, {0, 1, 2, 3, 4}, 5},
        {"acTL declares 2 frames", [&](Bytes &f) { size_t a = ChunkOffsets(f, "acTL")[0]; f[a + 11] = 2; Rechecksum(f, a); }, {}, 2},
        {"acTL declares a million frames", [&](Bytes &f) { size_t a = ChunkOffsets(f, "acTL")[0]; f[a + 9] = 0x0F; Rechecksum(f, a); }, {}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh copy, so the offsets taken from the intact fixture are
        // still valid when its damage is applied.
        Bytes file = fixture;
        c.damage(file);
        const Decoded d = DecodeAll(file, kAnimationAlpha);
        ASSERT_EQ(d.count, c.frames);
        // Damage is reported through each page's flags, so the call itself still answers 0, even
        // when all frames are marked.
        EXPECT_EQ(d.answer, 0u);
        for (uint32_t i = 0; i < d.count; ++i) {
            const bool want = std::find(c.damaged.begin(), c.damaged.end(), i) != c.damaged.end();
            EXPECT_EQ((d.flags[i] & PAGE_DAMAGED) != 0, want) << "frame " << i;
        }
    }
}

}  // namespace

namespace {

// Pages written one after another onto one stream by a host that asks for animation.
struct Written {
    Bytes file;
    // What fmt_EncodePage answered for each page, in page order; 0 is success.
    std::vector<uint32_t> answers;
};

// Each page must be tightly packed RGBA of width x height pixels. All pages go through one handle,
// and each fmt_EncodePage call after the first adds a frame to what is already on the stream.
Written WritePages(const std::vector<Bytes> &pages, uint32_t width, uint32_t height, uint32_t value)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), value);
    Written w;
    for (size_t i = 0; i < pages.size(); ++i) {
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 32);
        // Pages get delays of 5, 15, 25 and so on. No two are equal, so a delay written to the
        // wrong frame shows up on reading.
        properties.SetInt(PROP_DLAY, uint32_t(10 * i + 5));
        properties.SetInt(PROP_LOOP, 2);
        testhost::Bitmap bitmap(width, height, 32);
        // The source rows have no gaps, but those of the bitmap may, so the pixels are copied row
        // by row through row().
        for (uint32_t y = 0; y < height; ++y) std::copy_n(&pages[i][size_t(y) * width * 4], width * 4, bitmap.row(y));
        uint32_t kind = 0, colours = 0, flags = 0;
        fmt_VerifySaveFMT(handle.get(), properties.get(), &kind, &colours, &flags);
        w.answers.push_back(fmt_EncodePage(handle.get(), properties.get(), width, height, bitmap.bits.data(), nullptr, 0, 0));
    }
    // The bytes are taken while the handle is still open, so the file must be complete after each
    // encoded page and may not wait for the handle to close.
    w.file = stream.data;
    return w;
}

// Pillow's frames of a file, through the same dump the fixtures' recipe writes.
PillowFrames PillowReads(const Bytes &file, const std::string &stem)
{
    const std::string base = std::string(FMT_BINARY_DIR) + "/" + stem;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it. The script is written below in the same way.
    std::ofstream(base + ".png", std::ios::binary).write(reinterpret_cast<const char *>(file.data()), long(file.size()));
    // Pillow gives durations in milliseconds, and dividing by 10 brings them to the hundredths
    // that PROP_DLAY uses. A file without a loop entry is dumped as 0.
    const std::string script =
        "import struct,sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
        "out=[struct.pack('<4I',im.n_frames,im.info.get('loop',0),im.width,im.height)]\n"
        "for i in range(im.n_frames):\n im.seek(i)\n"
        " out.append(struct.pack('<I',round(im.info.get('duration',0)/10))+im.convert('RGBA').tobytes())\n"
        "open(sys.argv[2],'wb').write(b''.join(out))\n";
    std::ofstream(base + ".py") << script;
    // A failed run returns an empty result, and with it a count of 0, instead of reading a dump
    // left over from an earlier run.
    if (std::system(("/usr/bin/python3 " + base + ".py " + base + ".png " + base + ".frames").c_str()) != 0) return {};
    std::ifstream in(base + ".frames", std::ios::binary);
    return ParsePillowFrames(Bytes(std::istreambuf_iterator<char>(in), {}));
}

TEST(ApngWrite, PagesAppendedAreFramesPillowReads)
{
    const PillowFrames source = ReadPillowFrames("apng_dispose_blend");
    // The input is already composed frames, so the encoder has to work out for itself which part
    // of the canvas changes from one page to the next.
    const Written w = WritePages(source.rgba, source.width, source.height, kAnimationAlpha);
    for (uint32_t answer : w.answers) EXPECT_EQ(answer, 0u);
    const Decoded d = DecodeAll(w.file, kAnimationAlpha);
    ASSERT_EQ(d.count, source.count);
    for (uint32_t i = 0; i < d.count; ++i) {
        EXPECT_EQ(PageRgba(d.bitmaps[i], PIXEL_RGBA), source.rgba[i]) << "frame " << i;
        EXPECT_EQ(d.properties[i]->Int(PROP_DLAY), 10 * i + 5);
        EXPECT_EQ(d.properties[i]->Int(PROP_LOOP), 2u);
    }
    // Frame 1 changes a 4 x 3 rectangle of frame 0 only: it is written as that rectangle.
    const size_t control = ChunkOffsets(w.file, "fcTL").at(1);
    // These fields sit 4, 8 and 12 bytes into the fcTL data, which starts at control + 8: the
    // width, the height and the x offset of the changed rectangle.
    EXPECT_EQ(LoadBE32(&w.file[control + 12]), 4u);
    EXPECT_EQ(LoadBE32(&w.file[control + 16]), 3u);
    EXPECT_EQ(LoadBE32(&w.file[control + 20]), 2u);
    const PillowFrames pillow = PillowReads(w.file, "apng_written");
    // Checked before the loop below because a failed Pillow run has a count of 0, and no frame
    // would then be compared.
    ASSERT_EQ(pillow.count, source.count);
    EXPECT_EQ(pillow.loop, 3u);  // 'LOOP' 2: two repeats, three showings
    for (uint32_t i = 0; i < pillow.count; ++i) {
        EXPECT_EQ(pillow.rgba[i], source.rgba[i]) << "Pillow's frame " << i;
        EXPECT_EQ(pillow.delays[i], 10 * i + 5);
    }
}

// A handle that goes on appending after the stream changed under it: another handle's frame, a cut,
// an IEND overwritten in place. It appends onto the stream as it now is (one frame more, every
// frame decoding undamaged), or refuses with the stream left as it is.
TEST(ApngWrite, AppendsOntoAStreamChangedBetweenAppends)
{
    const PillowFrames source = ReadPillowFrames("apng_dispose_blend");
    // The cases and the appends below use source frames 0, 1 and 2.
    ASSERT_GE(source.count, 3u);
    const uint32_t width = source.width, height = source.height;
    // Encodes one full canvas onto whichever handle it is given and returns the answer, so the
    // same code serves the long-lived handle and the second one that intrudes on its stream.
    auto append = [&](testhost::Handle &handle, const Bytes &rgba) {
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 32);
        testhost::Bitmap bitmap(width, height, 32);
        for (uint32_t y = 0; y < height; ++y) std::copy_n(&rgba[size_t(y) * width * 4], width * 4, bitmap.row(y));
        return fmt_EncodePage(handle.get(), properties.get(), width, height, bitmap.bits.data(), nullptr, 0, 0);
    };
    struct Case {
        const char *name;
        // Alters the stream while the first handle stays open, so whatever that handle remembers
        // of the file may be out of date. The second handle lives only inside its lambda and is
        // closed before the first one appends again.
        std::function<void(testhost::MemoryStream &)> change;
        // Whether the next append must succeed. The two refused cases spoil the closing IEND
        // chunk, which is 12 bytes long: dropping 6 leaves half of it, and filling 12 with zeros
        // wipes out its type.
        bool appends;
    } cases[] = {
        {"nothing", [](testhost::MemoryStream &) {}, true},
        {"another handle's frame",
         [&](testhost::MemoryStream &stream) {
             testhost::Handle other(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
             ASSERT_EQ(append(other, source.rgba[2]), 0u);
         },
         true},
        {"cut off", [](testhost::MemoryStream &stream) { stream.data.resize(stream.data.size() - 6); }, false},
        {"IEND overwritten",
         [](testhost::MemoryStream &stream) { std::fill(stream.data.end() - 12, stream.data.end(), uint8_t(0)); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::MemoryStream stream;
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
        // Two frames go in before the change, so the handle has already both started the animation
        // and appended to it.
        ASSERT_EQ(append(handle, source.rgba[0]), 0u);
        ASSERT_EQ(append(handle, source.rgba[1]), 0u);
        c.change(stream);
        const Bytes before = stream.data;
        // Counted from the changed stream instead of being fixed: 2 frames when nothing happened
        // and 3 after the other handle's, so the append must lead to 3 and 4. A count remembered
        // by the first handle would be one short in the second case.
        const uint32_t frames = DecodeAll(before, kAnimationAlpha).count;
        const uint32_t answer = append(handle, source.rgba[0]);
        if (!c.appends) {
            // Any error code will do here; what matters is that not one byte of the stream has
            // changed.
            EXPECT_NE(answer, 0u);
            EXPECT_EQ(stream.data, before);
            continue;
        }
        ASSERT_EQ(answer, 0u);
        const Decoded d = DecodeAll(stream.data, kAnimationAlpha);
        ASSERT_EQ(d.count, frames + 1);
        for (uint32_t i = 0; i < d.count; ++i) EXPECT_EQ(d.flags[i] & PAGE_DAMAGED, 0u) << "frame " << i;
        // The last frame has to show the appended picture in full, which fails if the encoder took
        // its difference against a canvas that is no longer the latest one.
        EXPECT_EQ(PageRgba(d.bitmaps[d.count - 1], PIXEL_RGBA), source.rgba[0]);
    }
}

TEST(ApngWrite, AppendsOnlyWhatTheAnimationTakes)
{
    const PillowFrames source = ReadPillowFrames("apng_dispose_blend");
    // A PNG written by a host that did not ask is no animation to append to.
    Written plain = WritePages({source.rgba[0]}, source.width, source.height, FMT_OPTIONS(FMT_OPT_ALPHA));
    ASSERT_EQ(plain.answers[0], 0u);
    testhost::MemoryStream stream(plain.file);
    {
        // This handle does ask for animation, so the refusal comes from the PNG already on the
        // stream and not from the host's options.
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 32);
        testhost::Bitmap bitmap(source.width, source.height, 32);
        EXPECT_EQ(fmt_EncodePage(handle.get(), properties.get(), source.width, source.height, bitmap.bits.data(),
                                 nullptr, 0, 0),
                  uint32_t(FMT_ERR_DATA));
        EXPECT_EQ(stream.data, plain.file);
        // A page of another size than the canvas is refused and the stream kept.
        testhost::MemoryStream animated(WritePages({source.rgba[0]}, source.width, source.height, kAnimationAlpha).file);
        const Bytes before = animated.data;
        testhost::Handle append(FMT_KIND_PNG, testhost::Functions(&animated), kAnimationAlpha);
        // One pixel narrower than the canvas is enough to be refused. The bitmap really has the
        // size passed to the call, so the mismatch lies only between page and canvas.
        testhost::Bitmap small(source.width - 1, source.height, 32);
        EXPECT_EQ(fmt_EncodePage(append.get(), properties.get(), source.width - 1, source.height, small.bits.data(),
                                 nullptr, 0, 0),
                  uint32_t(FMT_ERR_PARAMS));
        EXPECT_EQ(animated.data, before);
    }
}

}  // namespace

namespace {

// Appends onto every cut of an animation and onto it with each byte changed: an answer of success
// leaves an animation one frame longer that decodes; any other answer leaves the stream as it was.
TEST(ApngWrite, AppendsOntoDamagedStreamsAreSafe)
{
    const PillowFrames source = ReadPillowFrames("apng_rgb");
    const Bytes whole = WritePages({source.rgba[0], source.rgba[1]}, source.width, source.height, kAnimationAlpha).file;
    std::vector<Bytes> damaged;
    // Starting at 1 leaves out the empty stream, on which a page begins a new file instead of
    // being appended. The steps of 7 here and 5 below sample positions across the file.
    for (size_t cut = 1; cut < whole.size(); cut += 7) damaged.emplace_back(whole.begin(), whole.begin() + long(cut));
    // Changes begin behind the 8-byte signature, so each of these streams still opens like a PNG.
    for (size_t at = 8; at < whole.size(); at += 5) {
        Bytes changed = whole;
        // XOR with a mask that is not zero alters the byte whatever its value was, so no entry is
        // by chance the intact file.
        changed[at] ^= 0xA5;
        damaged.push_back(changed);
    }
    uint32_t appended = 0;
    for (const Bytes &file : damaged) {
        testhost::MemoryStream stream(file);
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream), kAnimationAlpha);
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 32);
        testhost::Bitmap bitmap(source.width, source.height, 32);
        const uint32_t answer = fmt_EncodePage(handle.get(), properties.get(), source.width, source.height,
                                               bitmap.bits.data(), nullptr, 0, 0);
        if (answer != 0) {
            // A refusal must be decided before anything is written, since a partly written frame
            // would show up as a difference here.
            EXPECT_EQ(stream.data, file);
            continue;
        }
        ++appended;
        const Decoded d = DecodeAll(stream.data, kAnimationAlpha);
        // The pages' flags are not checked, because the altered byte may lie in an earlier frame,
        // which can be marked as damaged while the call still answers 0.
        EXPECT_EQ(d.answer, 0u);
    }
    // Without this the test would also pass for an encoder that refused every stream.
    EXPECT_GT(appended, 0u);  // changes in pixel data leave an animation that takes frames
}

}  // namespace
