// PNG writing through the entry points: the save check's table, every layout written plain and
// interlaced and read back by libpng, pngcheck and the module, the chunk rules and progress. Hosts
// whose writes fall short are rows of the encoders' fault sweep (tests/frame/fault_sweep_test.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "png_encode_fixtures.h"

namespace pngtest {
namespace {

using testhost::Bitmap;
using testhost::Properties;

// One row of the layout table, as the tests expect it.
struct Layout {
    // The two numbers a host sets as PROP_BPP and PROP_GRAY; together they select the row.
    uint32_t bpp, grey;
    // What the save check must answer for that pair. A colour count of 0 goes with PIXEL_RGB,
    // which has no palette.
    uint32_t pixelKind, colours;
    bool rgbOrder;
    // Colour type and depth as IHDR stores them: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
    // RGB with alpha.
    int colourType, bitDepth;
};

// These are the answers for a host that asks for no extended output, so the host side stays at 8
// bits a sample or less. 16/1, for example, takes one byte a pixel and is written as 16-bit grey,
// and 24 bits gives the same layout whatever the grey flag says.
const Layout kLayouts[] = {
    {1, 0, PIXEL_BILEVEL, 2, false, 3, 1},   {1, 1, PIXEL_BILEVEL, 2, false, 0, 1},
    {2, 0, PIXEL_INDEXED, 4, false, 3, 2},   {2, 1, PIXEL_INDEXED, 4, false, 0, 2},
    {4, 0, PIXEL_INDEXED, 16, false, 3, 4},  {4, 1, PIXEL_INDEXED, 16, false, 0, 4},
    {8, 0, PIXEL_INDEXED, 256, false, 3, 8}, {8, 1, PIXEL_INDEXED, 256, false, 0, 8},
    {16, 0, PIXEL_GRAY, 256, false, 4, 8},   {16, 1, PIXEL_GRAY, 256, false, 0, 16},
    {24, 0, PIXEL_RGB, 0, true, 2, 8},       {24, 1, PIXEL_RGB, 0, true, 2, 8},
    {32, 0, PIXEL_RGB, 0, true, 6, 8},       {32, 1, PIXEL_GRAY, 256, false, 4, 16},
    {48, 0, PIXEL_RGB, 0, true, 2, 16},      {64, 1, PIXEL_RGB, 0, true, 6, 16},
};

// 1024 bytes make 256 entries of four bytes, enough for the deepest palette in the table.
Bytes NoisePalette(uint32_t seed) { return NoiseBytes(1024, seed); }

// The host sample behind PNG channel `channel` of pixel (x, y), at the PNG's bit depth.
uint32_t ExpectedSample(const Layout &l, const Bitmap &b, uint32_t x, uint32_t y, uint32_t channel)
{
    const uint8_t *row = b.row(y);
    const uint32_t max = (1u << l.bitDepth) - 1;
    // Alpha is the last channel of its colour type: the second of grey with alpha, the fourth of
    // RGB with alpha.
    const bool alpha = (l.colourType == 4 && channel == 1) || (l.colourType == 6 && channel == 3);
    // These host bitmaps carry no alpha, so the file must say opaque: 255 at 8 bits, 65535 at 16.
    if (alpha) return max;
    // Packed bits run from the high end: pixel 0 is bit 7 of byte 0, pixel 9 is bit 6 of byte 1.
    if (l.pixelKind == PIXEL_BILEVEL) return (row[x / 8] >> (7 - x % 8)) & 1;
    const uint32_t v = l.pixelKind == PIXEL_RGB ? row[3 * x + channel] : row[x];
    // Times 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and 255 becomes 65535,
    // full white at either depth.
    if (l.bitDepth == 16) return v * 257;
    // Noise bytes may exceed a 2-bit or 4-bit depth; the writer keeps the low bits, so 0xFD counts
    // as 1 at 2 bits. At 8 bits the mask changes nothing.
    return v & max;
}

// What the module's reader hands back for pixel (x, y), as RGB.
void ExpectedRgb(const Layout &l, const Bitmap &b, const uint8_t *palette, uint32_t x, uint32_t y, uint8_t rgb[3])
{
    const uint8_t *row = b.row(y);
    // Holds for the 16-bit RGB layouts too: the file has v * 257, and the reader's 8-bit page must
    // give v again.
    if (l.pixelKind == PIXEL_RGB) {
        std::memcpy(rgb, row + 3 * x, 3);
        return;
    }
    uint32_t v = l.pixelKind == PIXEL_BILEVEL ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x] & ((1u << l.bitDepth) - 1);
    // Tests the colour type and not the pixel kind, because a bilevel or indexed page may be
    // written either as palette or as grey.
    if (l.colourType == 3) {
        const uint8_t *entry = palette + 4 * v;
        // Host palette entries lie blue, green, red, so the ends swap to give RGB.
        rgb[0] = entry[2], rgb[1] = entry[1], rgb[2] = entry[0];
        return;
    }
    // Stretches a low-depth grey level to 0..255. The division is exact: a level counts 255 at 1
    // bit, 85 at 2 and 17 at 4, so level 3 of 4 bits gives 51.
    if (l.bitDepth < 8) v = v * 255 / ((1u << l.bitDepth) - 1);
    rgb[0] = rgb[1] = rgb[2] = uint8_t(v);
}

TEST(PngSaveCheck, AnswersEachDescription)
{
    for (const Layout &l : kLayouts) {
        Properties p;
        p.SetInt(PROP_BPP, l.bpp);
        p.SetInt(PROP_GRAY, l.grey);
        // Only the save check's answers are looked at in this loop, so no pixels are needed.
        Bitmap none;
        Encoded e = EncodeWithModule(p, none, nullptr, 0);
        ASSERT_EQ(e.verifyAnswer, 0u) << l.bpp << "/" << l.grey;
        EXPECT_EQ(e.pixelKind, l.pixelKind) << l.bpp << "/" << l.grey;
        EXPECT_EQ(e.colourCount, l.colours) << l.bpp << "/" << l.grey;
        EXPECT_EQ(e.flags, l.rgbOrder ? PAGE_RGB_ORDER : 0u) << l.bpp << "/" << l.grey;
    }
    // Zero, values between the supported depths, one just past 64 and the largest 32-bit number.
    for (uint32_t bpp : {0u, 3u, 12u, 65u, 0xFFFFFFFFu}) {
        Properties p;
        p.SetInt(PROP_BPP, bpp);
        // A valid bitmap leaves the depth as the only ground for refusing the encode.
        Bitmap b = NoiseBitmap(4, 4, PIXEL_RGB, 1);
        Encoded e = EncodeWithModule(p, b, nullptr, 0);
        EXPECT_EQ(e.verifyAnswer, FMT_ERR_FAILED) << bpp;
        EXPECT_EQ(e.answer, FMT_ERR_FAILED) << bpp;
        EXPECT_TRUE(e.file.empty()) << bpp;
    }
    // A set without PROP_BPP must be refused as well, even when it does hold PROP_GRAY.
    Properties empty, noBpp;
    noBpp.SetInt(PROP_GRAY, 1);
    for (Properties *p : {&empty, &noBpp}) EXPECT_EQ(EncodeWithModule(*p, Bitmap(), nullptr, 0).verifyAnswer, FMT_ERR_FAILED);
    // EncodeWithModule takes its properties by reference, so null properties have to go straight
    // to the entry points.
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    uint32_t kind, colours, flags;
    // A real 1x1 page, so that the missing properties are the only thing wrong with the call.
    const uint8_t pixel[4] = {};
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), nullptr, &kind, &colours, &flags), FMT_ERR_FAILED);
    EXPECT_EQ(fmt_EncodePage(handle.get(), nullptr, 1, 1, pixel, nullptr, 0, 0), FMT_ERR_FAILED);
}

TEST(PngSaveCheck, SettlesTheCompressionLevel)
{
    // Levels 1 to 10 stand as given; a missing level, 0 and anything above 10 settle at 7.
    // 0x80000000 would be negative if read as signed and must still end at 7.
    struct Case {
        bool present;
        uint32_t given, settled;
    } cases[] = {{false, 0, 7}, {true, 0, 7}, {true, 1, 1}, {true, 10, 10}, {true, 11, 7}, {true, 0x80000000u, 7}};
    for (const Case &c : cases) {
        Properties p;
        p.SetInt(PROP_BPP, 24);
        if (c.present) p.SetInt(PROP_CLEV, c.given);
        ASSERT_EQ(EncodeWithModule(p, Bitmap(), nullptr, 0).verifyAnswer, 0u);
        // The check writes the settled level into the host's own property set, adding the record
        // where there was none.
        ASSERT_TRUE(p.Has(PROP_CLEV));
        EXPECT_EQ(p.Find(PROP_CLEV)->Type, uint32_t(PROP_INT));
        EXPECT_EQ(p.Int(PROP_CLEV), c.settled) << c.given;
    }
    Properties text;
    text.SetInt(PROP_BPP, 24);
    text.SetString(PROP_CLEV, "9");
    ASSERT_EQ(EncodeWithModule(text, Bitmap(), nullptr, 0).verifyAnswer, 0u);
    EXPECT_EQ(text.Text(PROP_CLEV), "9") << "a record of another type is left as it is";
}

// Every layout, plain and interlaced, at sizes that leave Adam7 passes empty and rows padded: the
// file passes pngcheck, libpng reads the expected samples, and the module reads the bitmap back.
TEST(PngEncode, EveryLayoutReadsBackInEveryReader)
{
    // Adam7's second pass starts at column 4 and its third at row 4, so 1x1 and 3x2 leave both
    // empty, 4x9 only the second, and 5x5 fills every pass. A 1-bit row of 33 pixels takes 5 bytes
    // with 7 bits unused.
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {4, 9}, {5, 5}, {13, 9}, {33, 17}};
    const Bytes palette = NoisePalette(99);
    uint32_t seed = 1;
    for (const Layout &l : kLayouts) {
        for (uint32_t interlace : {0u, 1u}) {
            for (const auto &size : sizes) {
                const std::string what = std::to_string(l.bpp) + "/" + std::to_string(l.grey) + " interlace " +
                                         std::to_string(interlace) + " " + std::to_string(size[0]) + "x" +
                                         std::to_string(size[1]);
                Properties p;
                p.SetInt(PROP_BPP, l.bpp);
                p.SetInt(PROP_GRAY, l.grey);
                p.SetInt(PROP_INRL, interlace);
                // The seed moves on with each case, so a failure has to be repeated with the loops
                // in the same order.
                Bitmap b = NoiseBitmap(size[0], size[1], l.pixelKind, seed++);
                // All layouts get the full 256 entries, including the shallower ones and those
                // that write no PLTE.
                Encoded e = EncodeWithModule(p, b, palette.data(), 256);
                ASSERT_EQ(e.answer, 0u) << what;
                std::string report;
                EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << what << ": " << report;

                RawImage raw = DecodeRawWithLibpng(e.file);
                ASSERT_TRUE(raw.ok) << what;
                EXPECT_EQ(raw.colourType, l.colourType) << what;
                EXPECT_EQ(raw.bitDepth, l.bitDepth) << what;
                EXPECT_EQ(raw.interlace, int(interlace)) << what;
                if (l.colourType == 3) {
                    // The shift gives three bytes for each of 2^depth entries: 3 << 4 is 48 bytes
                    // for 16 colours. It also guards the indexing below.
                    ASSERT_EQ(raw.plte.size(), 3u << l.bitDepth) << what;
                    for (uint32_t i = 0; i < (1u << l.bitDepth); ++i)
                        EXPECT_TRUE(raw.plte[3 * i] == palette[4 * i + 2] && raw.plte[3 * i + 2] == palette[4 * i]) << what;
                }
                ModuleResult m = DecodeWithModule(e.file);
                ASSERT_EQ(m.decodeAnswer, 0u) << what;
                Bytes rgb = ModuleRgb(m);
                for (uint32_t y = 0; y < b.height; ++y) {
                    for (uint32_t x = 0; x < b.width; ++x) {
                        // Goes over the channels libpng reports, so an alpha channel added by the
                        // writer is compared as well.
                        for (int c = 0; c < raw.channels; ++c)
                            ASSERT_EQ(raw.Sample(x, y, c), ExpectedSample(l, b, x, y, c)) << what << " at " << x << "," << y;
                        uint8_t expected[3];
                        ExpectedRgb(l, b, palette.data(), x, y, expected);
                        // The RGB buffer is indexed without row padding, three bytes a pixel,
                        // unlike the bitmap's rows.
                        ASSERT_EQ(0, std::memcmp(&rgb[(size_t(y) * b.width + x) * 3], expected, 3)) << what << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(PngEncode, PacksSubByteSamplesFirstPixelHigh)
{
    struct Case {
        uint32_t bpp;
        Bytes indices, packed;
    } cases[] = {
        {2, {1, 2, 3}, {0x6C}},               // bits 7-6, 5-4, 3-2; higher index bits dropped
        {2, {0xFD, 0, 2, 1, 3}, {0x49, 0xC0}},
        {4, {0x1A, 0x0B, 0xFC}, {0xAB, 0xC0}},
    };
    // Second row traced: the low two bits of 0xFD, 0, 2, 1 are 01 00 10 01, which is 0x49; the
    // fifth pixel, 11, opens a new byte as 0xC0.
    for (const Case &c : cases) {
        Properties p;
        p.SetInt(PROP_BPP, c.bpp);
        // The host gives one byte a pixel even for 2 and 4 bits; the packing is the writer's work.
        Bitmap b(uint32_t(c.indices.size()), 1, 8);
        std::copy(c.indices.begin(), c.indices.end(), b.row(0));
        Bytes palette = NoisePalette(3);
        RawImage raw = DecodeRawWithLibpng(EncodeWithModule(p, b, palette.data(), 256).file);
        ASSERT_TRUE(raw.ok);
        // Also keeps the byte loop below inside the decoded row.
        ASSERT_EQ(raw.rowBytes, c.packed.size());
        // The standard leaves the unused low bits of the last byte open: compare the sample bits.
        for (size_t i = 0; i < c.packed.size(); ++i) {
            // Sample bits in byte i, at most 8. Five 2-bit pixels are 10 bits: 8 in byte 0 and 2
            // in byte 1.
            const uint32_t used = std::min<uint32_t>(8, uint32_t(c.indices.size() * c.bpp - i * 8));
            // The cast keeps the low byte, which has its top `used` bits set: 0xFF00 >> 6 is
            // 0x3FC, giving 0xFC, and for 2 bits 0xC0.
            const uint8_t mask = uint8_t(0xFF00u >> used);
            EXPECT_EQ(raw.rows[i] & mask, c.packed[i] & mask) << c.bpp << " byte " << i;
        }
    }
}

TEST(PngEncode, ChunkOrderTextsAndResolution)
{
    Properties p;
    p.SetInt(PROP_BPP, 8);
    p.SetString(PROP_TEXT(0), "A title");
    p.SetString(PROP_TEXT(9), "A comment");
    p.SetInt(PROP_TEXT(2), 5);                 // a number in a text slot is no text
    p.SetString(PROP_TEXT(11), "other text");  // the slot of keywords outside the table is never written
    p.SetInt(PROP_DPIX, 300);
    p.SetInt(PROP_DPIY, 150);
    Bitmap b = NoiseBitmap(7, 3, PIXEL_INDEXED, 4);
    for (uint8_t &v : b.bits) v &= 15;  // within the 16 entries, which then are all the PLTE holds
    Bytes palette = NoisePalette(5);
    Encoded e = EncodeWithModule(p, b, palette.data(), 16);
    ASSERT_EQ(e.answer, 0u);
    EXPECT_EQ(Bytes(e.file.begin(), e.file.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // Exactly two tEXt chunks may appear although four slots were set. PLTE and pHYs must both
    // come before the first IDAT.
    EXPECT_EQ(ChunkTypes(e.file), (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "PLTE", "pHYs", "IDAT", "IEND"}));
    std::vector<Chunk> chunks = Chunks(e.file);
    const std::string title(chunks[1].data.begin(), chunks[1].data.end());
    const std::string comment(chunks[2].data.begin(), chunks[2].data.end());
    // The length is spelled out because the keyword ends in a zero byte, where a plain literal
    // would stop: 5 + 1 + 7 is 13.
    EXPECT_EQ(title, std::string("Title\0A title", 13));
    EXPECT_EQ(comment, std::string("Comment\0A comment", 17));
    EXPECT_EQ(chunks[3].data.size(), 16u * 3) << "16 entries asked for, 16 written";
    // Two big-endian numbers and the unit byte, 1 for the metre. 300 / 0.0254 is 11811.02, or
    // 0x2E23; 150 / 0.0254 is 5905.51, rounded to 5906, or 0x1712.
    EXPECT_EQ(chunks[4].data, (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1})) << "11811 and 5906 dots per metre";
    std::string report;
    EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << report;

    // With no texts, resolution or palette set, the optional chunks are left out and not written
    // empty.
    Properties plain;
    plain.SetInt(PROP_BPP, 24);
    EXPECT_EQ(ChunkTypes(EncodeWithModule(plain, NoiseBitmap(2, 2, PIXEL_RGB, 6), nullptr, 0).file),
              (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngEncode, PaletteHoldsAtMostTheDepthsEntries)
{
    // The count written is the smaller of what the host gives and what the depth can index: 300 at
    // 8 bits becomes 256, while 16 stays 16.
    struct Case {
        uint32_t bpp, given, written;
    } cases[] = {{8, 300, 256}, {8, 16, 16}, {4, 256, 16}, {1, 256, 2}, {2, 1, 1}};
    Bytes palette = NoisePalette(8);
    // Room for the 300 entries of the first case, so that its count is true of the buffer.
    palette.resize(300 * 4);
    for (const Case &c : cases) {
        Properties p;
        p.SetInt(PROP_BPP, c.bpp);
        // No pixel is set here: an index beyond the given colours would widen the PLTE and change
        // the counts, as PaletteCoversEveryIndex shows.
        Bitmap b(3, 1, c.bpp == 1 ? 1 : 8);
        Encoded e = EncodeWithModule(p, b, palette.data(), c.given);
        ASSERT_EQ(e.answer, 0u);
        // Without texts the PLTE directly follows IHDR, hence chunk 1.
        EXPECT_EQ(Chunks(e.file)[1].data.size(), 3 * c.written) << c.bpp << "/" << c.given;
    }
}

TEST(PngEncode, LevelOneStoresTheRows)
{
    for (uint32_t level : {1u, 7u, 10u}) {
        Properties p;
        p.SetInt(PROP_BPP, 24);
        p.SetInt(PROP_CLEV, level);
        Bytes data = ImageData(EncodeWithModule(p, NoiseBitmap(64, 8, PIXEL_RGB, 2), nullptr, 0).file);
        // Two bytes of zlib header and the first byte of the deflate data are read below.
        ASSERT_GE(data.size(), 3u);
        // Deflate with a 32 KiB window, the first byte of the zlib header.
        EXPECT_EQ(data[0], 0x78);
        const uint32_t flevel = data[1] >> 6;  // zlib's record of the deflate level: 0 fastest ... 3 slowest
        EXPECT_EQ(flevel, level == 1 ? 0u : level == 7 ? 2u : 3u) << level;
        if (level == 1) {
            // Bit 0 of a deflate block's first byte marks the last block and bits 1 and 2 hold the
            // type, where 0 means stored.
            EXPECT_EQ(data[2] & 6, 0) << "the first block is stored";
        }
    }
}

TEST(PngEncode, ImageDataLeavesInChunksOf32768)
{
    // A stored stream grows with the row: find the width whose stream is exactly 65536 bytes.
    bool found = false;
    // The row adds a filter byte, and the stream adds its header, checksum and block headers, so
    // the width sought lies somewhat below 65536. Searching avoids fixing how many stored blocks
    // there are.
    for (uint32_t width = 65400; width < 65536 && !found; ++width) {
        Properties p;
        p.SetInt(PROP_BPP, 8);
        // Stored data makes the stream's size follow the width and not how well the noise
        // compresses.
        p.SetInt(PROP_CLEV, 1);
        Bytes palette = NoisePalette(1);
        Encoded e = EncodeWithModule(p, NoiseBitmap(width, 1, PIXEL_INDEXED, 7), palette.data(), 256);
        ASSERT_EQ(e.answer, 0u);
        if (ImageData(e.file).size() != 65536) continue;
        found = true;
        std::vector<size_t> lengths;
        for (const Chunk &c : Chunks(e.file))
            if (c.type == "IDAT") lengths.push_back(c.data.size());
        // A stream that ends exactly on a chunk boundary must not be followed by an empty IDAT.
        EXPECT_EQ(lengths, (std::vector<size_t>{32768, 32768}));
    }
    EXPECT_TRUE(found);

    Properties p;
    p.SetInt(PROP_BPP, 24);
    // 150 rows of 601 bytes make 90150 bytes of noise, which hardly shrinks and so needs three
    // chunks of 32768.
    Encoded e = EncodeWithModule(p, NoiseBitmap(200, 150, PIXEL_RGB, 3), nullptr, 0);
    std::vector<Chunk> chunks = Chunks(e.file);
    size_t idats = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type != "IDAT") continue;
        ++idats;
        // The next chunk exists because IEND follows the image data. Only the last IDAT may be
        // shorter than 32768.
        if (chunks[i + 1].type == "IDAT") {
            EXPECT_EQ(chunks[i].data.size(), 32768u);
        }
        EXPECT_FALSE(chunks[i].data.empty());
    }
    EXPECT_GE(idats, 3u);
}

TEST(PngEncode, ProgressCountsRowsOrPasses)
{
    // Plain images count rows; interlaced ones count all seven passes, even those without pixels,
    // so a 1x1 page still reports 7.
    struct Case {
        uint32_t width, height;
        bool hasInterlace;
        uint32_t interlace;
        uint32_t total;
    } cases[] = {{4, 5, false, 0, 5}, {4, 5, true, 0, 5}, {4, 5, true, 1, 7}, {1, 1, true, 1, 7}};
    for (const Case &c : cases) {
        Properties p;
        p.SetInt(PROP_BPP, 24);
        if (c.hasInterlace) p.SetInt(PROP_INRL, c.interlace);
        testhost::ProgressRecorder progress;
        Encoded e = EncodeWithModule(p, NoiseBitmap(c.width, c.height, PIXEL_RGB, 9), nullptr, 0, &progress);
        ASSERT_EQ(e.answer, 0u);
        // Begin and end both carry the total; the steps between them count from 1 up to it without
        // gaps.
        std::vector<testhost::ProgressEvent> expected = {{PROGRESS_BEGIN, c.total}};
        for (uint32_t i = 1; i <= c.total; ++i) expected.push_back({PROGRESS_STEP, i});
        expected.push_back({PROGRESS_END, c.total});
        EXPECT_EQ(progress.events, expected) << c.width << "x" << c.height << " interlace " << c.interlace;
        // A missing PROP_INRL must write the same plain file as a value of 0.
        EXPECT_EQ(DecodeRawWithLibpng(e.file).interlace, int(c.interlace));
    }
}

TEST(PngEncode, RefusesBeforeWritingAnything)
{
    // Each row spoils one argument. The two flags tell whether the pixel and palette pointers are
    // passed or null.
    struct Case {
        const char *what;
        uint32_t bpp, width, height, colours;
        bool bits, palette;
    } cases[] = {
        {"zero width", 24, 0, 4, 0, true, false},      {"zero height", 24, 4, 0, 0, true, false},
        {"no bitmap", 24, 4, 4, 0, false, false},     {"palette of no entries", 8, 4, 4, 0, true, true},
        {"palette image without palette", 8, 4, 4, 256, true, false}, {"width past 2^31 - 1", 8, 0x80000000u, 1, 256, true, true},
    };
    Bytes palette = NoisePalette(1);
    // Large enough for the 4x4 pages, 48 bytes at 24 bits. The row of 2^31 pixels is not backed by
    // memory, so it must be refused before a pixel is read.
    uint8_t pixels[64] = {};
    for (const Case &c : cases) {
        Properties p;
        p.SetInt(PROP_BPP, c.bpp);
        testhost::MemoryStream stream;
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
        // No save check is made first: the encode has to refuse by itself.
        EXPECT_EQ(fmt_EncodePage(handle.get(), p.get(), c.width, c.height, c.bits ? pixels : nullptr,
                                 c.palette ? palette.data() : nullptr, c.colours, 0),
                  FMT_ERR_FAILED)
            << c.what;
        // Counts the calls and not the bytes, so not even the signature may have gone out.
        EXPECT_EQ(stream.writeCalls, 0u) << c.what;
    }
}

TEST(PngEncode, AHandleEncodesAgainAndAfterADecode)
{
    Properties p;
    p.SetInt(PROP_BPP, 24);
    p.SetInt(PROP_INRL, 1);
    Bitmap b = NoiseBitmap(9, 9, PIXEL_RGB, 11);
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    Bytes files[2];
    for (Bytes &file : files) {
        // Each round starts on an empty stream at position 0, so the two files can be compared
        // whole.
        stream.data.clear();
        stream.position = 0;
        ASSERT_EQ(fmt_EncodePage(handle.get(), p.get(), b.width, b.height, b.bits.data(), nullptr, 0, 0), 0u);
        file = stream.data;
    }
    EXPECT_EQ(files[0], files[1]);

    // Encoding on a handle that has read a header leaves what that header describes alone.
    Bytes source = testhost::ReadFile(testhost::CorpusPath("png/basn3p04.png"));
    testhost::MemoryStream both(source);
    testhost::Handle reader(FMT_KIND_PNG, testhost::Functions(&both));
    PageInfo before, after;
    ASSERT_EQ(fmt_GetPageInfo(reader.get(), 0, &before), 0u);
    // Writing begins behind the source, which stays intact for the second fmt_GetPageInfo.
    both.position = uint32_t(source.size());
    ASSERT_EQ(fmt_EncodePage(reader.get(), p.get(), b.width, b.height, b.bits.data(), nullptr, 0, 0), 0u);
    ASSERT_EQ(fmt_GetPageInfo(reader.get(), 0, &after), 0u);
    // The page encoded in between is 9 pixels wide and PIXEL_RGB, so any of its values kept by the
    // handle would show here.
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(after.PixelKind, before.PixelKind);
    // What follows the source must equal the file of a fresh handle: the earlier read leaves no
    // trace in the output.
    EXPECT_EQ(Bytes(both.data.begin() + source.size(), both.data.end()), files[0]);
}


// Pixels beyond the host's palette widen the PLTE to the largest of them (as the row packing masks
// it to the bit depth) with black entries, as the GIF writer widens its table: every index of the
// file has its entry, as libpng's decode shows, and only the colours the host gave are read.
TEST(PngEncode, PaletteCoversEveryIndex)
{
    struct Case {
        const char *name;
        uint32_t bpp, colours;
        std::vector<uint8_t> pixels;  // one row of 8-bit host values, or packed bits for 1 bit
        uint32_t entries;             // in the PLTE
    } cases[] = {
        {"8 bits, 2 colours, pixels up to 200", 8, 2, {0, 1, 200, 7, 1}, 201},
        {"8 bits, 16 colours, pixels within them", 8, 16, {0, 15, 3, 9, 1}, 16},
        {"4 bits, 3 colours, a value masked to 15", 4, 3, {0, 2, 0x1F, 1, 2}, 16},
        {"2 bits, 4 colours, values masked within them", 2, 4, {0xFC, 1, 2, 3, 0}, 4},
        {"1 bit, 1 colour, a pixel of 1", 1, 1, {0x08}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Properties p;
        p.SetInt(PROP_BPP, c.bpp);
        // One byte of packed bits is eight pixels; in 0x08 the pixel at x = 4 is the one that is
        // set.
        const uint32_t width = c.bpp == 1 ? 8 : uint32_t(c.pixels.size());
        Bitmap b(width, 1, c.bpp == 1 ? 1 : 8);
        std::copy(c.pixels.begin(), c.pixels.end(), b.bits.begin());
        Bytes palette(c.colours * 4);  // exactly the entries given: reading past them shows in ASan
        // The values run from 40 to 103 at most, so no given entry can be taken for a black
        // filler.
        for (uint32_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(40 + i);
        Encoded e = EncodeWithModule(p, b, palette.data(), c.colours);
        ASSERT_EQ(e.answer, 0u);
        RawImage raw = DecodeRawWithLibpng(e.file);
        ASSERT_TRUE(raw.ok);
        // A short PLTE stops the case here, before the loop reads entries from it.
        ASSERT_EQ(raw.plte.size(), size_t(c.entries) * 3);
        for (uint32_t i = 0; i < c.entries; ++i) {
            const uint8_t *entry = &raw.plte[size_t(i) * 3];
            if (i < c.colours) {
                EXPECT_EQ(entry[0], palette[i * 4 + 2]) << "entry " << i;
                EXPECT_EQ(entry[2], palette[i * 4]) << "entry " << i;
            } else {
                EXPECT_EQ(entry[0] | entry[1] | entry[2], 0) << "entry " << i << " is black";
            }
        }
        uint32_t largest = 0;
        for (uint32_t x = 0; x < width; ++x) largest = std::max(largest, raw.Sample(x, 0, 0));
        // Ties the expected count to the file's own indices: the larger of the highest index plus
        // one and the host's colours. Pixels up to 200 with 2 colours give 201; 0x1F masked to 15
        // with 3 colours gives 16.
        EXPECT_EQ(largest + 1 >= c.colours ? largest + 1 : c.colours, c.entries);
    }
}

}  // namespace
}  // namespace pngtest
