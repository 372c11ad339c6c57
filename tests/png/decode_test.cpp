// PNG decoding through the entry points: the properties and metadata handed to the host, progress,
// the host's reads in small pieces, and the answers for headers the decoder refuses.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>

#include "png_fixtures.h"

namespace pngtest {
namespace {

// Feeds the decoder suite files and streams assembled chunk by chunk, then checks the answers,
// page information, pixels, palette, flags and the records left in the host's property list. Tests
// that need only the outcome go through DecodeWithModule, which counts the pages first unless
// countPages is off, then asks for page information and decodes. Tests about stream position,
// seeking, repeated calls or heap use create their own handle and make those calls in a chosen
// order. Built one-pixel pictures carry their raw row literally: a filter byte of 0, then the
// sample bytes.
Bytes SuiteFile(const std::string &name) { return testhost::ReadFile(testhost::CorpusPath("png/" + name)); }

// A small 8-bit RGB picture, rows of noise, optionally with extra chunks before and after the data.
struct RgbFixture {
    // These must stay above raw: members are initialised in order of declaration, and the
    // constructor sizes its rows from them. A row is 13 * 3 = 39 bytes of samples, an odd length.
    uint32_t width = 13, height = 9;
    Bytes raw;
    RgbFixture()
    {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < height; ++y) rows.push_back(NoiseBytes(width * 3, y + 1));
        raw = FilteredRows(rows);
    }
    // Deflates again on each call, so a test can cut the same picture into IDAT chunks in
    // different ways while the pixels stay equal.
    Bytes compressed() const { return Deflate(raw); }
};

// Reads exactly four characters, so a three-letter name needs its trailing space, as in "PNG ".
uint32_t Fourcc(const char *s) { return FMT_FOURCC(s[0], s[1], s[2], s[3]); }

TEST(PngProperties, HeaderPropertiesComeFirstAndInOrder)
{
    // bpp is the file's bit depth times its channels, not the depth of the decoded bitmap: 8-bit
    // grey with alpha is 2 * 8 = 16, 16-bit truecolour 3 * 16 = 48, and with alpha 4 * 16 = 64. A
    // palette file counts as not grey.
    struct Case {
        const char *file;
        uint32_t bpp, grey, interlaced;
    } cases[] = {
        {"basi0g01.png", 1, 1, 1}, {"basn0g04.png", 4, 1, 0},  {"basn3p04.png", 4, 0, 0},
        {"basn4a08.png", 16, 1, 0}, {"basn2c16.png", 48, 0, 0}, {"basi6a16.png", 64, 0, 1},
    };
    for (const Case &c : cases) {
        testhost::Properties properties;
        DecodeOptions options;
        options.properties = &properties;
        ModuleResult m = DecodeWithModule(SuiteFile(c.file), options);
        ASSERT_EQ(m.decodeAnswer, 0u) << c.file;
        std::vector<uint32_t> keys = {PROP_FMT, PROP_BPP, PROP_GRAY, PROP_INRL, PROP_COMP, PROP_DPIX, PROP_DPIY};
        // The whole key list is compared, so a missing, extra, repeated or reordered record fails,
        // not just a wrong value.
        EXPECT_EQ(properties.Keys(), keys) << c.file;
        EXPECT_EQ(properties.Int(PROP_FMT), Fourcc("PNG ")) << c.file;
        EXPECT_EQ(properties.Int(PROP_BPP), c.bpp) << c.file;
        EXPECT_EQ(properties.Int(PROP_GRAY), c.grey) << c.file;
        EXPECT_EQ(properties.Int(PROP_INRL), c.interlaced) << c.file;
        EXPECT_EQ(properties.Int(PROP_COMP), 1u) << c.file;
        EXPECT_EQ(properties.Int(PROP_DPIX), 72u) << c.file;
    }
}

TEST(PngProperties, PropertiesOfTheWrongTypeAreLeftAlone)
{
    testhost::Properties properties;
    // The list is filled before the decode with two records whose type clashes with what the
    // decoder would store, and one, the resolution, whose type fits and whose value must therefore
    // be replaced.
    properties.SetString(PROP_BPP, "mine");
    properties.SetInt(PROP_DPIX, 300);
    properties.SetInt(PROP_TEXT(0), 7);  // a title slot holding a number
    DecodeOptions options;
    options.properties = &properties;
    Bytes file = PngBuilder().Ihdr(1, 1, 8, 0).Text("Title", "t").Idat(Deflate({0, 9})).Iend().bytes();
    ASSERT_EQ(DecodeWithModule(file, options).decodeAnswer, 0u);
    EXPECT_EQ(properties.Text(PROP_BPP), "mine");
    EXPECT_EQ(properties.Find(PROP_TEXT(0))->Type, uint32_t(PROP_INT));
    EXPECT_EQ(properties.Int(PROP_TEXT(0)), 7u);
    // The built file has no pHYs chunk, so 72 is the decoder's default; it still overwrites the
    // host's 300.
    EXPECT_EQ(properties.Int(PROP_DPIX), 72u) << "an integer record takes the file's resolution";
    // Counting the key shows that the clash did not make the decoder append a second record beside
    // the host's string.
    int bppRecords = 0;
    for (uint32_t key : properties.Keys()) bppRecords += key == PROP_BPP;
    EXPECT_EQ(bppRecords, 1);
}

TEST(PngMetadata, TextsBeforeAndAfterTheImageData)
{
    // The PNG standard limits a keyword to 79 bytes, so these two lie on either side of the limit.
    // Neither is a predefined keyword; the accepted one ends up under PROP_TXFF.
    const std::string keyword79(79, 'k'), keyword80(80, 'k');
    Bytes file = PngBuilder()
                     .Ihdr(1, 1, 8, 0)
                     .Text("title", "lower-case keyword")
                     .ZText("Description", "abc")
                     .Text("Comment", "first")
                     .Text("Author", "")          // an empty text sets nothing
                     .Text(keyword80, "too long")  // no terminator within 80 bytes: dropped
                     .Idat(Deflate({0, 9}))
                     .Text("Comment", "second")
                     .Text(keyword79, "longest keyword")
                     .ZText("Software", std::string(3000, 's'))
                     .Iend()
                     .bytes();
    testhost::Properties properties;
    DecodeOptions options;
    options.properties = &properties;
    ASSERT_EQ(DecodeWithModule(file, options).decodeAnswer, 0u);
    // The slot numbers follow the order of the standard's predefined keywords, counted from 0:
    // Title 0, Author 1, Description 2, Software 5, Comment 9. The lower-case "title" landing in
    // slot 0 shows that letter case is ignored.
    EXPECT_EQ(properties.Text(PROP_TEXT(0)), "lower-case keyword");
    EXPECT_EQ(properties.Text(PROP_TEXT(2)), "abc");
    // Both Comment chunks go to slot 9 and the later one wins, although it stands after the image
    // data.
    EXPECT_EQ(properties.Text(PROP_TEXT(9)), "second");
    EXPECT_EQ(properties.Text(PROP_TEXT(5)), std::string(3000, 's'));
    EXPECT_EQ(properties.Text(PROP_TXFF), "longest keyword");
    EXPECT_FALSE(properties.Has(PROP_TEXT(1)));
}

// Texts over 1 MiB are dropped while the image still decodes, however small the chunk that claims them.
TEST(PngMetadata, TextsOverTheBoundAreDroppedAndTheImageStillDecodes)
{
    // 1 << 20 is 1048576 bytes, counted on the text alone without keyword or terminator. For zTXt
    // it applies to the inflated size, which is why a small chunk can exceed it.
    const uint32_t bound = 1u << 20;
    Bytes huge = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'};
    // The length field 0x7FFFFFFF is 2147483647, the largest the standard allows. Only the nine
    // bytes of huge follow it, with no CRC, so the stream ends long before the claimed data does.
    Bytes claimsTwoGiB = Bytes{0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't'};
    claimsTwoGiB.insert(claimsTwoGiB.end(), huge.begin(), huge.end());
    struct Case {
        const char *what;
        Bytes file;
        bool kept;
    } cases[] = {
        {"tEXt at the bound", PngBuilder().Ihdr(1, 1, 8, 0).Text("Title", std::string(bound, 't')).Idat(Deflate({0, 9})).Iend().bytes(), true},
        {"tEXt over it", PngBuilder().Ihdr(1, 1, 8, 0).Text("Title", std::string(bound + 1, 't')).Idat(Deflate({0, 9})).Iend().bytes(), false},
        {"zTXt at the bound", PngBuilder().Ihdr(1, 1, 8, 0).ZText("Title", std::string(bound, 'z')).Idat(Deflate({0, 9})).Iend().bytes(), true},
        {"zTXt over it", PngBuilder().Ihdr(1, 1, 8, 0).ZText("Title", std::string(bound + 1, 'z')).Idat(Deflate({0, 9})).Iend().bytes(), false},
        {"zTXt of 64 MiB after the data", PngBuilder().Ihdr(1, 1, 8, 0).Idat(Deflate({0, 9})).ZText("Title", std::string(64u << 20, 'z')).Iend().bytes(), false},
    };
    for (const Case &c : cases) {
        testhost::Properties properties;
        DecodeOptions options;
        options.properties = &properties;
        ModuleResult result = DecodeWithModule(c.file, options);
        EXPECT_EQ(result.decodeAnswer, 0u) << c.what;
        // Dropping a text is not damage: the page must come back without the damaged flag, and its
        // single pixel must still be 9.
        EXPECT_EQ(result.flags & PAGE_DAMAGED, 0u) << c.what;
        EXPECT_EQ(result.bitmap.row(0)[0], 9) << c.what;
        EXPECT_EQ(properties.Has(PROP_TEXT(0)), c.kept) << c.what;
        if (c.kept) {
            // The size is checked as well as the presence, so a text at the bound must arrive
            // whole and not cut short.
            EXPECT_EQ(properties.Text(PROP_TEXT(0)).size(), bound) << c.what;
        }
    }
    // A text chunk claiming 2 GiB at the end of a short stream allocates nothing for it.
    Bytes cut = PngBuilder().Ihdr(1, 1, 8, 0).Idat(Deflate({0, 9})).bytes();
    cut.insert(cut.end(), claimsTwoGiB.begin(), claimsTwoGiB.end());
    testhost::Properties properties;
    DecodeOptions options;
    options.properties = &properties;
    EXPECT_EQ(DecodeWithModule(cut, options).decodeAnswer, 0u);
    EXPECT_FALSE(properties.Has(PROP_TEXT(9)));
}

TEST(PngMetadata, ResolutionFromPhysInMetresOnly)
{
    // pHYs counts pixels per metre, so dpi is the value times 0.0254, rounded: 3780 gives 96.012,
    // hence 96, and 11811 gives 299.9994, hence 300, where truncation would give 299. With unit 0
    // the numbers are only a ratio: 5000 would be 127 dpi if read as metres, but the default 72
    // stands.
    struct Case {
        uint32_t x, y;
        uint8_t unit;
        bool afterData;
        uint32_t dpiX, dpiY;
    } cases[] = {
        {2835, 2835, 1, false, 72, 72}, {3780, 11811, 1, false, 96, 300},
        {3780, 3780, 1, true, 96, 96},  {5000, 5000, 0, false, 72, 72},
    };
    for (const Case &c : cases) {
        PngBuilder b;
        b.Ihdr(1, 1, 8, 0);
        // The same chunk goes either before or after the image data; the third case expects it to
        // count in both places.
        if (!c.afterData) b.Phys(c.x, c.y, c.unit);
        b.Idat(Deflate({0, 9}));
        if (c.afterData) b.Phys(c.x, c.y, c.unit);
        b.Iend();
        testhost::Properties properties;
        DecodeOptions options;
        options.properties = &properties;
        ASSERT_EQ(DecodeWithModule(b.bytes(), options).decodeAnswer, 0u);
        EXPECT_EQ(properties.Int(PROP_DPIX), c.dpiX) << c.x;
        EXPECT_EQ(properties.Int(PROP_DPIY), c.dpiY) << c.y;
    }
}

TEST(PngPalette, PaletteAndCountByColourType)
{
    // A truecolour file with a suggested palette hands it over; a grey file keeps its grey palette.
    Bytes plte;
    // Entry i is (i, 2i, 3i), so the three channels differ for every entry but the first and a
    // swapped order shows up. Entry 15 is red 15, green 30, blue 45.
    for (int i = 0; i < 16; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    Bytes rgb = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("PLTE", plte).Idat(Deflate({0, 1, 2, 3})).Iend().bytes();
    ModuleResult m = DecodeWithModule(rgb);
    EXPECT_EQ(m.info.PixelKind, uint32_t(PIXEL_RGB));
    // The count is the number of entries in the file, 48 / 3 = 16, not the 256 that eight bits
    // could address.
    EXPECT_EQ(m.colourCount, 16u);
    EXPECT_EQ(m.palette[4 * 15 + 2], 15) << "red is the third byte of an entry";
    EXPECT_EQ(m.palette[4 * 15], 45) << "blue is the first";
    EXPECT_EQ(m.flags, uint32_t(PAGE_RGB_ORDER));

    Bytes grey = PngBuilder().Ihdr(1, 1, 8, 0).Chunk("PLTE", plte).Idat(Deflate({0, 5})).Iend().bytes();
    m = DecodeWithModule(grey);
    // The file's 16 entries are passed over: the grey ramp has one entry per level, so entry 200
    // holds 200, with 0xFF in its fourth byte.
    EXPECT_EQ(m.colourCount, 256u);
    EXPECT_EQ(m.palette[4 * 200], 200);
    EXPECT_EQ(m.palette[4 * 200 + 3], 0xFF);
    EXPECT_EQ(m.flags, 0u);

    Bytes plain = PngBuilder().Ihdr(1, 1, 8, 2).Idat(Deflate({0, 1, 2, 3})).Iend().bytes();
    EXPECT_EQ(DecodeWithModule(plain).colourCount, 0u);
}

// 16-bit grey tRNS: the transparent level is the one the pixels of that sample reduce to. Sample 256
// (0x01, 0x00) reduces to level 1; the old floor(256 * 255 / 65535) = 0 painted black pixels white
// and left the transparent ones opaque.
TEST(PngTransparency, SixteenBitGreyKeyUsesThePixelsRounding)
{
    // Samples are big-endian pairs after the filter byte. The three pixels are the key itself,
    // true black, which a key rounded down would hit by mistake, and full white.
    Bytes row = {0, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF};  // samples 256, 0, 65535
    Bytes file = PngBuilder().Ihdr(3, 1, 16, 0).Chunk("tRNS", {0x01, 0x00}).Idat(Deflate(row)).Iend().bytes();
    ModuleResult m = DecodeWithModule(file);
    ASSERT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.bitmap.row(0)[0], 1) << "grey levels are the reduced samples";
    EXPECT_EQ(m.bitmap.row(0)[1], 0);
    EXPECT_EQ(ModuleRgb(m), (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255})) << "the key pixel is white, black stays";
    // The key is applied in the palette and not in the pixels: entry 0 stays black while entry 1,
    // the key's level, becomes white. The bitmap above still holds level 1.
    EXPECT_EQ(m.palette[0], 0);
    EXPECT_EQ(m.palette[4], 255);
}

TEST(PngTransparency, PaletteAlphasComposeOverWhite)
{
    // Four entries of three bytes, against five alphas below. Alpha 0 gives pure white, 255 keeps
    // (40, 50, 60), and 128 over black leaves 255 - 128 = 127. The fourth entry uses alpha 7, and
    // the fifth alpha, 9, has no entry to apply to.
    Bytes plte = {10, 20, 30, 40, 50, 60, 0, 0, 0, 70, 80, 90};
    Bytes file = PngBuilder()
                     .Ihdr(4, 1, 8, 3)
                     .Chunk("PLTE", plte)
                     .Chunk("tRNS", {0, 255, 128, 7, 9})  // more alphas than entries: the extras go
                     .Idat(Deflate({0, 0, 1, 2, 3}))
                     .Iend()
                     .bytes();
    ModuleResult m = DecodeWithModule(file);
    ASSERT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.colourCount, 4u);
    EXPECT_EQ(ModuleRgb(m), (Bytes{255, 255, 255, 40, 50, 60, 127, 127, 127, ComposeOverWhite(70, 7),
                                   ComposeOverWhite(80, 7), ComposeOverWhite(90, 7)}));
    // The blending changes palette entries only, so a host that reads the bitmap directly still
    // sees the file's own indices.
    EXPECT_EQ(Bytes(m.bitmap.row(0), m.bitmap.row(0) + 4), (Bytes{0, 1, 2, 3})) << "pixels keep their indices";
}

TEST(PngProgress, ExactValuesAndARefusingHost)
{
    // Builds the exact event list: a begin with the total, steps numbered from 0, then an end with
    // 0. A plain picture reports a step per row; an interlaced one reports a step per Adam7 pass,
    // so the 32-row basi2c08 has 7 steps and its plain twin 32.
    auto expectFor = [](uint32_t steps, bool interlaced) {
        std::vector<testhost::ProgressEvent> events = {{PROGRESS_BEGIN, interlaced ? 7u : steps}};
        for (uint32_t i = 0; i < (interlaced ? 7u : steps); ++i) events.push_back({PROGRESS_STEP, i});
        events.push_back({PROGRESS_END, 0});
        return events;
    };
    for (const char *name : {"basn2c08.png", "basi2c08.png", "s07n3p02.png", "s07i3p02.png"}) {
        Bytes file = SuiteFile(name);
        // The host answers the begin event first with 1, then with 0. The 0 does not cancel
        // anything: the same events and the same pixels are expected either way.
        for (uint32_t answer : {1u, 0u}) {
            testhost::ProgressRecorder progress;
            progress.beginAnswer = answer;
            DecodeOptions options;
            options.progress = &progress;
            ModuleResult m = DecodeWithModule(file, options);
            ASSERT_EQ(m.decodeAnswer, 0u);
            EXPECT_EQ(progress.events, expectFor(m.info.Height, name[3] == 'i')) << name;
            EXPECT_EQ(ModuleRgb(m), DecodeWithLibpng(file).rgb) << name << " with progress answer " << answer;
        }
    }
}

TEST(PngIo, SmallReadsGiveIdenticalPixels)
{
    RgbFixture fixture;
    // The picture is cut into IDAT pieces of 50 bytes, so chunk borders and read borders fall in
    // different places. The suite files add interlacing, packed 4-bit palette rows, image data in
    // one-byte chunks and a compressed text.
    Bytes split = PngBuilder().Ihdr(fixture.width, fixture.height, 8, 2).Idat(fixture.compressed(), 50, 1).Iend().bytes();
    std::vector<Bytes> files = {split, SuiteFile("basi6a16.png"), SuiteFile("s35n3p04.png"), SuiteFile("oi9n2c16.png"),
                                SuiteFile("basi0g01.png"), SuiteFile("ctzn0g04.png")};
    for (const Bytes &file : files) {
        testhost::Properties whole;
        DecodeOptions options;
        options.properties = &whole;
        ModuleResult reference = DecodeWithModule(file, options);
        ASSERT_EQ(reference.decodeAnswer, 0u);
        // Reads of 1 byte split every multi-byte field, and 7 is never in step with the 4-byte
        // fields of a chunk. The reference keeps the default read size.
        for (uint32_t chunk : {1u, 7u, 4096u}) {
            testhost::Properties pieces;
            // options is shared with the reference decode, so both fields are set again on each
            // round; otherwise the records would go into whole and pieces would stay empty.
            options.readChunk = chunk;
            options.properties = &pieces;
            ModuleResult m = DecodeWithModule(file, options);
            EXPECT_EQ(m.decodeAnswer, 0u);
            EXPECT_EQ(m.bitmap.bits, reference.bitmap.bits) << "reads of " << chunk;
            EXPECT_EQ(pieces.Keys(), whole.Keys()) << "reads of " << chunk;
        }
    }
}

TEST(PngIo, IdatSplitAnywhereWithEmptyChunksBetween)
{
    RgbFixture fixture;
    Bytes whole = PngBuilder().Ihdr(fixture.width, fixture.height, 8, 2).Idat(fixture.compressed()).Iend().bytes();
    ModuleResult reference = DecodeWithModule(whole);
    ASSERT_EQ(reference.decodeAnswer, 0u);
    // With pieces of one byte, even the two-byte zlib header and the four-byte checksum are spread
    // over several chunks, so the inflater's state has to carry across chunk borders and empty
    // chunks.
    for (size_t piece : {size_t(1), size_t(2), size_t(37), size_t(400)}) {
        Bytes split = PngBuilder().Ihdr(fixture.width, fixture.height, 8, 2).Idat(fixture.compressed(), piece, 2).Iend().bytes();
        EXPECT_EQ(DecodeWithModule(split).bitmap.bits, reference.bitmap.bits) << "pieces of " << piece;
    }
}

// The header scan leaves the stream at the first byte of the first IDAT chunk's data, and
// decoding consumes it up to the end of IEND's CRC, whatever follows, in reads of any size.
TEST(PngIo, StreamPositionsAfterTheScanAndTheDecode)
{
    RgbFixture fixture;
    Bytes trailing = {'t', 'r', 'a', 'i', 'l'};
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"header chunks only", PngBuilder().Ihdr(fixture.width, fixture.height, 8, 2).Idat(fixture.compressed()).Iend().bytes()},
        {"texts and unknown chunks around the data", PngBuilder()
                                                         .Ihdr(fixture.width, fixture.height, 8, 2)
                                                         .Text("Title", "before")
                                                         .Chunk("prVt", NoiseBytes(40000, 3))
                                                         .Phys(3780, 3780, 1)
                                                         .Idat(fixture.compressed(), 100, 1)
                                                         .ZText("Comment", "after")
                                                         .Chunk("prVt", NoiseBytes(300, 4))
                                                         .Iend()
                                                         .bytes()},
    };
    for (const Case &c : cases) {
        Bytes file = c.file;
        // Taken before the trailing bytes are added, so it marks the end of IEND's CRC. A decoder
        // that reads ahead would stop beyond it.
        size_t end = file.size();
        file.insert(file.end(), trailing.begin(), trailing.end());
        // The 8 skips the chunk's length and type, four bytes each.
        uint32_t firstData = uint32_t(FindChunk(file, "IDAT") + 8);
        // UINT32_MAX puts no practical limit on a read, so reading too far is caught there as
        // well.
        for (uint32_t chunk : {1u, 7u, 4096u, UINT32_MAX}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
            // Declared before the handle and so destroyed after it: the handle's host functions
            // are built on this stream's address.
            testhost::MemoryStream stream(file);
            stream.readChunk = chunk;
            testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
            ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
            EXPECT_EQ(stream.position, firstData);
            PageInfo info{};
            ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
            EXPECT_EQ(stream.position, firstData) << "page information reads nothing more";
            testhost::Bitmap bitmap(info.Width, info.Height, 24);
            // Room for 256 entries of four bytes, the largest palette the decoder hands out.
            uint8_t palette[1024];
            uint32_t colours = 0, flags = 0;
            ASSERT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette, &colours, nullptr, &flags), 0u);
            EXPECT_EQ(stream.position, end);
        }
    }
}

TEST(PngHeader, RefusedHeadersGiveNoPage)
{
    // Everything but the given IHDR fields is well formed, so a refusal can only come from those
    // fields.
    auto ihdr = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t ct) {
        return PngBuilder().Ihdr(w, h, depth, ct).Idat(Deflate({0, 0})).Iend().bytes();
    };
    // The largest width allowed is 2^31 - 1, so 0x80000000 is one too many. 0x7FFFFFFF is allowed
    // by itself, but at 4 * 16 = 64 bits a pixel its row needs about 2^37 bits. 0x10000000 pixels
    // of 24 bits make 6442450944 bits, again more than 32 bits can count.
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"grey depth 3", ihdr(1, 1, 3, 0)},
        {"colour type 5", ihdr(1, 1, 8, 5)},
        {"truecolour depth 4", ihdr(1, 1, 4, 2)},
        {"palette depth 16", ihdr(1, 1, 16, 3)},
        {"width 2^31", ihdr(0x80000000u, 1, 8, 0)},
        {"height 2^31", ihdr(1, 0x80000000u, 8, 0)},
        {"row bits past 32 bits", ihdr(0x7FFFFFFFu, 1, 16, 6)},
        {"host row past 32 bits", ihdr(0x10000000u, 1, 8, 2)},
        {"IHDR of 12 bytes", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Idat(Deflate({0, 0})).Iend().bytes()},
        {"wrong signature", [] {
             Bytes b = PngBuilder().Ihdr(1, 1, 8, 0).Idat(Deflate({0, 0})).Iend().bytes();
             // Replaces the 'P' after the first signature byte; the chunks behind it stay intact.
             b[1] = 'Q';
             return b;
         }()},
        {"signature only", PngBuilder().bytes()},
        {"five bytes", Bytes{0x89, 'P', 'N', 'G', 0x0D}},
        {"no image data", PngBuilder().Ihdr(1, 1, 8, 0).Iend().bytes()},
        {"no header", PngBuilder().Idat(Deflate({0, 0})).Iend().bytes()},
        {"width 0", ihdr(0, 1, 8, 0)},
    };
    for (const Case &c : cases) {
        ModuleResult m = DecodeWithModule(c.file);
        EXPECT_EQ(m.pages, 0u) << c.what;
        EXPECT_EQ(m.infoAnswer, FMT_ERR_DATA) << c.what << ": the failed count leaves the handle failed";
        EXPECT_EQ(m.decodeAnswer, FMT_ERR_DATA) << c.what;
    }
}

TEST(PngHeader, PageInfoFirstAnswersWithTheHeaderAsRead)
{
    DecodeOptions infoFirst;
    // Without the page count, page information is the first call on the handle. It reports the
    // header without judging it: the width of 0 that makes the count refuse the file is simply
    // returned here.
    infoFirst.countPages = false;
    ModuleResult m = DecodeWithModule(PngBuilder().Ihdr(0, 5, 8, 0).Idat(Deflate({0})).Iend().bytes(), infoFirst);
    EXPECT_EQ(m.infoAnswer, 0u);
    EXPECT_EQ(m.info.Width, 0u);
    EXPECT_EQ(m.info.Height, 5u);
    m = DecodeWithModule(PngBuilder().Idat(Deflate({0})).Iend().bytes(), infoFirst);
    EXPECT_EQ(m.infoAnswer, 0u);
    EXPECT_EQ(m.info.PixelKind, uint32_t(PIXEL_GRAY)) << "no IHDR: zero size, pixel kind 1";

    testhost::MemoryStream stream(SuiteFile("basn0g08.png"));
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    PageInfo info{};
    // The index is checked before the header is read, so the untouched read counter is part of the
    // expected result.
    EXPECT_EQ(fmt_GetPageInfo(handle.get(), 1, &info), FMT_ERR_PAGE);
    EXPECT_EQ(stream.readCalls, 0u) << "page 1 is refused without scanning";
}

TEST(PngHeader, PaletteBeforeHeaderIsPassedOver)
{
    // The early palette has one entry and the real one has two. Pixel index 1 therefore gives (7,
    // 8, 9) only if the second palette is in use, and a count of 2 rules out the two being joined.
    Bytes file = PngBuilder()
                     .Chunk("PLTE", {1, 2, 3})
                     .Ihdr(1, 1, 8, 3)
                     .Chunk("PLTE", {4, 5, 6, 7, 8, 9})
                     .Idat(Deflate({0, 1}))
                     .Iend()
                     .bytes();
    ModuleResult m = DecodeWithModule(file);
    ASSERT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.colourCount, 2u);
    EXPECT_EQ(ModuleRgb(m), (Bytes{7, 8, 9}));
}

// Page 5 is refused as page information refuses it, touching nothing; a null palette is taken. A
// second decode reads the page again where the host can seek; where it cannot, the stream is
// consumed, and the second decode is refused and touches nothing.
TEST(PngDecode, PageIndexNullPaletteAndDecodingAgain)
{
    Bytes file = SuiteFile("basn3p04.png");
    ModuleResult reference = DecodeWithModule(file);
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "not seekable");
        testhost::MemoryStream stream(file);
        HostFunctions functions = testhost::Functions(&stream);
        // A null Seek is how a host says that its stream cannot go back.
        if (!seekable) functions.Seek = nullptr;
        testhost::Handle handle(FMT_KIND_PNG, functions);
        ASSERT_EQ(fmt_GetPagesCount(handle.get()), 1u);
        // One byte per pixel although the file stores four bits: palette indices of this depth are
        // widened in the bitmap.
        testhost::Bitmap bitmap(32, 32, 8);
        // 77 is a marker that shows whether the count was written. The first good decode passes a
        // null count, so the marker survives until the second one.
        uint32_t flags = 0, count = 77;
        EXPECT_EQ(fmt_DecodePage(handle.get(), 5, bitmap.bits.data(), nullptr, &count, nullptr, &flags), FMT_ERR_PAGE);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(bitmap.bits, Bytes(bitmap.bits.size(), 0));
        EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), nullptr, nullptr, nullptr, &flags), 0u);
        EXPECT_EQ(bitmap.bits, reference.bitmap.bits);
        testhost::Bitmap again(32, 32, 8, 0);
        // A fill other than the zeros of the first bitmap, so that a refused decode that wrote
        // even zeros would be noticed.
        std::fill(again.bits.begin(), again.bits.end(), 0x3C);
        const uint32_t answer = fmt_DecodePage(handle.get(), 0, again.bits.data(), nullptr, &count, nullptr, &flags);
        if (seekable) {
            EXPECT_EQ(answer, 0u);
            EXPECT_EQ(again.bits, reference.bitmap.bits);
            EXPECT_EQ(count, reference.colourCount);
        } else {
            EXPECT_EQ(answer, FMT_ERR_DATA);
            EXPECT_EQ(count, 77u);
            EXPECT_EQ(again.bits, Bytes(again.bits.size(), 0x3C));
        }
        PageInfo info{};
        // Checked for both hosts: the refused second decode does not leave the handle failed,
        // unlike a refused page count.
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u) << "the header stays usable";
    }
}

// Heap in use on the C heap, where the module's blocks of a narrow image live.
size_t HeapInUse()
{
    struct mallinfo2 m = mallinfo2();
    // uordblks covers blocks carved from the heap and hblkhd those that malloc maps separately.
    // Large blocks take the second way, so leaving it out would hide them.
    return m.uordblks + m.hblkhd;
}

// Reaches SampleHeap through ProgressContext and keeps the highest reading of one decode.
struct PeakProbe {
    size_t peak = 0;
};

uint32_t SampleHeap(uint32_t, uint32_t, void *context)
{
    auto *probe = static_cast<PeakProbe *>(context);
    probe->peak = std::max(probe->peak, HeapInUse());
    // A nonzero answer, as from a host that wants the decode to go on.
    return 1;
}

// The memory a decode holds is two rows, the chunk buffer and the inflater, whatever the height:
// the heap is sampled at every row's progress report, above what the host itself holds.
TEST(PngMemory, HeldMemoryDoesNotGrowWithHeight)
{
    auto heldFor = [](uint32_t height) {
        Bytes raw;
        for (uint32_t y = 0; y < height; ++y) {
            // Filter 2 adds the row above. The first row is all ones and the others are all zeros,
            // so every row decodes to ones only if the previous row is carried down correctly
            // through the whole height.
            raw.push_back(2);
            raw.insert(raw.end(), 64, uint8_t(y == 0));
        }
        Bytes file = PngBuilder().Ihdr(64, height, 8, 0).Idat(Deflate(raw, 9), 1000).Iend().bytes();
        Bytes bits(size_t(64) * height);
        testhost::MemoryStream stream(file);
        PeakProbe probe;
        HostFunctions functions = testhost::Functions(&stream);
        functions.Progress = SampleHeap;
        functions.ProgressContext = &probe;
        // Taken after the file, the pixel buffer and the stream exist but before the handle does,
        // so the handle counts as held memory and the 64 * 60000 = 3840000 bytes of pixels do not.
        size_t baseline = HeapInUse();
        FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &functions);
        uint32_t flags = 0;
        EXPECT_EQ(fmt_DecodePage(h, 0, bits.data(), nullptr, nullptr, nullptr, &flags), 0u);
        fmt_DestroyInterface(h);
        EXPECT_EQ(bits.back(), 1) << "the last row was decoded";
        // If progress were never reported, peak would stay 0 and this unsigned difference would
        // wrap to a huge number, which the upper bound below rejects.
        return probe.peak - baseline;
    };
    size_t small = heldFor(16), tall = heldFor(60000);
    // Exact equality is meant: a single block kept per row would separate 16 rows from 60000. The
    // bound after it also limits the fixed cost, which equality alone would let grow.
    EXPECT_EQ(small, tall);
    EXPECT_LT(tall, size_t(200000));
}

}  // namespace
}  // namespace pngtest
