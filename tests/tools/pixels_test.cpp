// fmtplug's pixel conversions: expansion to RGB, the kinds a save check asks for, PPM and PGM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "pixels.h"
#include "pnm.h"

namespace {

// Builds a page with all-zero pixels whose size and row stride agree with its kind; palette,
// colour count and flags keep the defaults of DecodedPage, so a test sets the ones it needs. A
// test that then assigns its own bits must supply whole rows including padding: the one-row pages
// below each take four bytes, whether for 3 indexed, 10 bilevel or 1 RGB pixel.
DecodedPage Page(uint32_t width, uint32_t height, uint32_t kind)
{
    DecodedPage page;
    page.info = PageInfo{width, height, kind};
    page.stride = FmtStride(width, BitsPerPixelOf(kind));
    page.bits.assign(size_t(page.stride) * height, 0);
    return page;
}

// Palette entries take four bytes with blue first, so the colour 10, 20, 30 is stored as 30, 20,
// 10. The fourth byte is left alone.
void SetPalette(DecodedPage &page, uint32_t index, uint8_t r, uint8_t g, uint8_t b)
{
    page.palette[index * 4 + 0] = b;
    page.palette[index * 4 + 1] = g;
    page.palette[index * 4 + 2] = r;
}

TEST(FmtplugPixels, ExpandThroughThePalette)
{
    DecodedPage indexed = Page(3, 1, PIXEL_INDEXED);
    indexed.colourCount = 2;
    SetPalette(indexed, 0, 10, 20, 30);
    SetPalette(indexed, 1, 40, 50, 60);
    SetPalette(indexed, 2, 70, 80, 90);  // beyond the colour count
    // The third pixel uses index 2, which has a palette entry but lies outside the colour count of
    // 2, so it must come out black. 0xAA is row padding, and the nine expected bytes show that it
    // must not become a pixel.
    indexed.bits = {1, 0, 2, 0xAA};
    EXPECT_EQ(ExpandToRgb(indexed), (std::vector<uint8_t>{40, 50, 60, 10, 20, 30, 0, 0, 0}));

    DecodedPage bilevel = Page(10, 1, PIXEL_BILEVEL);
    bilevel.colourCount = 2;
    SetPalette(bilevel, 1, 255, 255, 255);
    // The highest bit is the leftmost pixel: 0x81 is 10000001 and lights x = 0 and 7, and 0x40 is
    // 01000000 and lights x = 9.
    bilevel.bits = {0x81, 0x40, 0, 0};
    std::vector<uint8_t> rgb = ExpandToRgb(bilevel);
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(rgb[x * 3], (x == 0 || x == 7 || x == 9) ? 255 : 0) << x;
}

TEST(FmtplugPixels, ByteOrderOfColourPages)
{
    DecodedPage page = Page(1, 1, PIXEL_RGB);
    // One pixel of three bytes and a padding byte. The flag decides how the same bytes are read:
    // with it they are already red, green, blue; without it they are blue first and come out
    // reversed.
    page.bits = {1, 2, 3, 0};
    page.flags = PAGE_RGB_ORDER;
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{1, 2, 3}));
    page.flags = 0;
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{3, 2, 1}));

    DecodedPage made;
    std::string error;
    // The opposite direction: the input is red, green, blue, and the flags argument picks the
    // order in the made page. Just three bytes are compared because the row may be padded after
    // them.
    ASSERT_TRUE(MakeSavePixels({1, 2, 3}, 1, 1, PIXEL_RGB, 0, 0, false, &made, &error));
    EXPECT_EQ(std::vector<uint8_t>(made.bits.begin(), made.bits.begin() + 3), (std::vector<uint8_t>{3, 2, 1}));
    ASSERT_TRUE(MakeSavePixels({1, 2, 3}, 1, 1, PIXEL_RGB, 0, PAGE_RGB_ORDER, false, &made, &error));
    EXPECT_EQ(std::vector<uint8_t>(made.bits.begin(), made.bits.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FmtplugPixels, GreyByLuminance)
{
    // Five pixels: red, green, blue, white and black.
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
    DecodedPage grey;
    std::string error;
    ASSERT_TRUE(MakeSavePixels(rgb, 5, 1, PIXEL_GRAY, 256, 0, true, &grey, &error));
    // The values follow the usual luma weights, rounded to nearest: 0.299 * 255 = 76.2, 0.587 *
    // 255 = 149.7 and 0.114 * 255 = 29.1.
    EXPECT_EQ(std::vector<uint8_t>(grey.bits.begin(), grey.bits.begin() + 5), (std::vector<uint8_t>{76, 150, 29, 255, 0}));
    EXPECT_EQ(grey.palette[200 * 4], 200);
    // Four grey levels in the index bytes, for a 2-bit grey target.
    DecodedPage levels;
    ASSERT_TRUE(MakeSavePixels(rgb, 5, 1, PIXEL_INDEXED, 4, 0, true, &levels, &error));
    // Four levels lie 255 / 3 = 85 apart: 0, 85, 170, 255. Each grey takes the index of the
    // nearest one, so 76 goes to 85 (index 1), 150 to 170 (index 2) and 29 to 0 (index 0).
    EXPECT_EQ(std::vector<uint8_t>(levels.bits.begin(), levels.bits.begin() + 5), (std::vector<uint8_t>{1, 2, 0, 3, 0}));
    EXPECT_EQ(levels.palette[1 * 4], 85);
}

#ifdef FMTPLUG_HAVE_IMAGEQUANT
// A colour target with a palette of N entries gets at most N colours close to the picture's.
TEST(FmtplugPixels, QuantizedPalette)
{
    const uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), colours[i % 4], colours[i % 4] + 3);
    // The picture has four colours, so the limits cover a palette with room to spare, an exact fit
    // and one that is too small.
    for (uint32_t limit : {16u, 4u, 2u}) {
        DecodedPage page;
        std::string error;
        ASSERT_TRUE(MakeSavePixels(rgb, 8, 8, PIXEL_INDEXED, limit, 0, false, &page, &error))
            << error;
        EXPECT_LE(page.colourCount, limit);
        std::set<uint8_t> used;
        // Walks by stride and width so that padding bytes are not counted as used indices.
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) used.insert(page.bits[size_t(y) * page.stride + x]);
        EXPECT_LE(used.size(), limit);
        // An index at or past the colour count would expand to black, as ExpandThroughThePalette
        // shows.
        for (uint8_t index : used) EXPECT_LT(index, page.colourCount);
        // Two entries cannot hold four distinct colours, so closeness is checked just for the
        // larger limits.
        if (limit < 4) continue;
        std::vector<uint8_t> back = ExpandToRgb(page);
        for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(back[i], rgb[i], 8) << i;
    }
}
#endif

// A bar on a stream in memory that shows every report at once; what it drew.
class RecordedBar {
public:
    explicit RecordedBar(const std::string &label) : bar_(Settings(), label) {}
    ~RecordedBar()
    {
        std::fclose(out_);
        std::free(text_);
    }
    ProgressBar *bar() { return &bar_; }
    // A memory stream updates text_ and size_ when it is flushed or closed, so the flush must come
    // before they are read. The result is a copy, because later writes may move the buffer.
    std::string Drawn()
    {
        std::fflush(out_);
        return std::string(text_, size_);
    }

private:
    ProgressSettings Settings()
    {
        ProgressSettings s;
        s.enabled = true;
        s.out = out_;
        // The clock can stand still because delay and interval are both 0: no report has to wait
        // for time to pass, and the output does not depend on the machine's speed.
        s.now = [] { return 0.0; };
        s.delay = 0;
        s.interval = 0;
        return s;
    }
    // The order of these four members matters, since they are initialised as declared:
    // open_memstream needs the two variables it will update, and the constructor of bar_ calls
    // Settings(), which reads out_.
    char *text_ = nullptr;
    size_t size_ = 0;
    std::FILE *out_ = open_memstream(&text_, &size_);
    ProgressBar bar_;
};

#ifdef FMTPLUG_HAVE_IMAGEQUANT
// Quantizing is a stage of its own: its bar runs from 0 to 100 % while the palette is built and the
// pixels remapped.
TEST(FmtplugPixels, QuantizingReportsItsProgress)
{
    std::vector<uint8_t> rgb;
    // All 1024 pixels differ, as the first channel gives i modulo 256 and the second i / 8, so 16
    // palette entries cannot hold the picture exactly.
    for (uint32_t i = 0; i < 32 * 32; ++i) rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i >> 3), uint8_t(i * 13)});
    RecordedBar recorded("quantizing");
    DecodedPage page;
    std::string error;
    ASSERT_TRUE(MakeSavePixels(rgb, 32, 32, PIXEL_INDEXED, 16, 0, false, &page, &error, recorded.bar())) << error;
    std::string drawn = recorded.Drawn();
    // Position 0 means that nothing is written before the 0 % bar. The percentage is padded to
    // three columns, hence the extra spaces.
    EXPECT_EQ(drawn.find("\rquantizing   0% ["), 0u) << drawn;
    EXPECT_NE(drawn.find("\rquantizing 100% [##############################]"), std::string::npos) << drawn;
    // Each redraw starts with a carriage return, so more than three of them prove that there were
    // steps between the first and last draw.
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), '\r'), 3) << drawn;
}
#endif

// Reading a Netpbm file reports its rows: read, then filled into the page.
TEST(FmtplugPixels, ReadingNetpbmReportsItsRows)
{
    std::string header = "P5 3 4 255\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    // 3 x 4 samples of one byte each. With four rows, each row is worth 25 %, which gives the
    // percentages looked for below.
    file.resize(file.size() + 12, 0x40);
    RecordedBar recorded("reading");
    DecodedPage page;
    std::string error;
    ASSERT_TRUE(ReadPnm(file, &page, &error, recorded.bar())) << error;
    std::string drawn = recorded.Drawn();
    for (const char *percent : {"  0%", " 25%", " 50%", " 75%", "100%"})
        EXPECT_NE(drawn.find(std::string("\rreading ") + percent), std::string::npos) << percent << " in " << drawn;
}

TEST(FmtplugPixels, PaletteSizesASaveCheckCannotMean)
{
    DecodedPage page;
    std::string error;
    // Palette sizes on either side of the usable range: 512 is more than a byte index can address,
    // and 1 is too few. The last call passes 9 as the pixel kind, which must be refused as well.
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, PIXEL_INDEXED, 512, 0, false, &page, &error));
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, PIXEL_INDEXED, 1, 0, false, &page, &error));
    EXPECT_FALSE(MakeSavePixels({0, 0, 0}, 1, 1, 9, 0, 0, false, &page, &error));
}

TEST(FmtplugPixels, PnmFiles)
{
    // The text arrives as a C string literal and would end at a zero byte, so the samples in these
    // files avoid the value 0.
    auto bytes = [](const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    DecodedPage page;
    std::string error;
    ASSERT_TRUE(ReadPnm(bytes("P6\n# comment\n2 1\n255\n\x01\x02\x03\x04\x05\x06"), &page, &error)) << error;
    EXPECT_EQ(page.info.PixelKind, PIXEL_RGB);
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(ReadPnm(bytes("P5 3 1 255\n\x07\x08\x09"), &page, &error)) << error;
    EXPECT_EQ(page.info.PixelKind, PIXEL_GRAY);
    EXPECT_EQ(ExpandToRgb(page), (std::vector<uint8_t>{7, 7, 7, 8, 8, 8, 9, 9, 9}));
    // In order: two of six sample bytes, a 16-bit file without samples, a zero width, a width
    // beyond 32 bits, a negative width, and a header that stops early.
    for (const char *bad : {"P6\n2 1\n255\n\x01\x02", "P6\n2 1\n65535\n", "P6\n0 1\n255\n", "P6\n99999999999 1\n255\n",
                            "P5\n-3 1\n255\n\x01", "P6 2"})
        EXPECT_FALSE(ReadPnm(bytes(bad), &page, &error)) << bad;
    EXPECT_EQ(PpmBytes(1, 1, {9, 8, 7}), bytes("P6\n1 1\n255\n\x09\x08\x07"));
}

// One image written in a Netpbm form: the header, then samples as text or in 1 or 2 bytes.
std::vector<uint8_t> Netpbm(const std::string &header, const std::vector<uint32_t> &samples, int bytesPerSample)
{
    std::vector<uint8_t> out(header.begin(), header.end());
    for (uint32_t v : samples) {
        if (bytesPerSample == 0) {
            // Plain samples are separated by a space, or by a newline when the length so far is a
            // multiple of 7, so the reader meets both kinds of white space.
            std::string text = std::to_string(v) + (out.size() % 7 ? " " : "\n");
            out.insert(out.end(), text.begin(), text.end());
        } else {
            // Two-byte samples go high byte first: 1000 is written as 0x03, 0xE8. With one byte a
            // sample, values must stay below 256, since just the low byte is kept.
            if (bytesPerSample == 2) out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    }
    return out;
}

// Spreads 8-bit levels over 0 to maxval, rounding to nearest. 65535 is 255 * 257, so that case is
// exact. At maxval 1000, 128 becomes (128000 + 127) / 255 = 502, and reading back gives 502 * 255
// / 1000 = 128 again.
std::vector<uint32_t> Rescaled(const std::vector<uint8_t> &levels, uint32_t maxval)
{
    std::vector<uint32_t> out;
    for (uint8_t v : levels) out.push_back(maxval == 65535 ? v * 257u : (v * maxval + 127) / 255);
    return out;
}

// Every grey and colour form of one image, plain and binary, at maxval 255, 1000 and 65535, reads to
// the same pixels.
TEST(FmtplugPixels, NetpbmFormsReadAlike)
{
    const std::vector<uint8_t> grey = {0, 17, 128, 200, 254, 255};
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < 18; ++i) rgb.push_back(uint8_t(i * 37 % 256));
    std::vector<uint8_t> greyRgb;
    for (uint8_t v : grey) greyRgb.insert(greyRgb.end(), {v, v, v});
    for (uint32_t maxval : {255u, 1000u, 65535u}) {
        std::string m = std::to_string(maxval), size = "3 2";
        int binary = maxval > 255 ? 2 : 1;
        // Samples of more than 8 bits stay whole, in the 16-bit kinds.
        const uint32_t greyKind = maxval > 255 ? PIXEL_GRAY16 : PIXEL_GRAY;
        const uint32_t rgbKind = maxval > 255 ? PIXEL_RGB16 : PIXEL_RGB;
        const struct {
            std::vector<uint8_t> file;
            uint32_t kind;
            // A reference, so greyRgb and rgb must outlive the table. The same 8-bit pixels are
            // expected at every maxval, because ExpandToRgb brings the 16-bit kinds down to 8
            // bits.
            const std::vector<uint8_t> &expected;
        } cases[] = {
            {Netpbm("P2\n" + size + "\n" + m + "\n", Rescaled(grey, maxval), 0), greyKind, greyRgb},
            {Netpbm("P5 " + size + " " + m + "\n", Rescaled(grey, maxval), binary), greyKind, greyRgb},
            {Netpbm("P3\n# c\n" + size + " " + m + "\n", Rescaled(rgb, maxval), 0), rgbKind, rgb},
            {Netpbm("P6\n" + size + "\n" + m + "\n", Rescaled(rgb, maxval), binary), rgbKind, rgb},
            {Netpbm("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL " + m + "\nTUPLTYPE GRAYSCALE\nENDHDR\n",
                    Rescaled(grey, maxval), binary),
             greyKind, greyRgb},
            {Netpbm("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL " + m + "\nENDHDR\n", Rescaled(rgb, maxval), binary),
             rgbKind, rgb},
        };
        for (const auto &c : cases) {
            std::string header(c.file.begin(), c.file.begin() + 2);
            SCOPED_TRACE(header + " maxval " + m);
            DecodedPage page;
            std::string error;
            ASSERT_TRUE(IsPnm(c.file));
            ASSERT_TRUE(ReadPnm(c.file, &page, &error)) << error;
            EXPECT_EQ(page.info.PixelKind, c.kind);
            EXPECT_EQ(ExpandToRgb(page), c.expected);
        }
    }
}

// PBM: 1 is black, in plain digits (with or without spaces) and in packed rows.
TEST(FmtplugPixels, BitmapsAreBilevel)
{
    const std::vector<uint32_t> bits = {1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0};  // 10 x 2
    std::string digits;
    for (uint32_t b : bits) digits += char('0' + b);
    // The same bits packed highest first, each row filled up to whole bytes: 10011100 01 gives
    // 0x9C, 0x40 and 01011000 00 gives 0x58, 0x00.
    std::vector<uint32_t> packed = {0x9C, 0x40, 0x58, 0x00};
    const std::vector<uint8_t> files[] = {Netpbm("P1\n10 2\n", bits, 0),
                                          Netpbm("P1 10 2\n" + digits.substr(0, 10) + "\n" + digits.substr(10), {}, 0),
                                          Netpbm("P4\n10 2\n", packed, 1)};
    for (const std::vector<uint8_t> &file : files) {
        DecodedPage page;
        std::string error;
        ASSERT_TRUE(ReadPnm(file, &page, &error)) << error;
        EXPECT_EQ(page.info.PixelKind, PIXEL_BILEVEL);
        std::vector<uint8_t> out = ExpandToRgb(page);
        ASSERT_EQ(out.size(), bits.size() * 3);
        for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(out[i * 3], bits[i] ? 0 : 255) << i;
    }
}

TEST(FmtplugPixels, NetpbmFilesThatCannotBeRead)
{
    auto text = [](const std::string &t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    const std::vector<uint8_t> bad[] = {
        text("P2 2 1 100\n50 101"),                      // a sample beyond the maxval
        text("P2 2 1 0\n0 0"),                           // maxval 0
        text("P2 2 1 65536\n0 0"),                       // maxval beyond 16 bits
        text("P5 2 1 65535\n\x01\x02\x03"),              // two bytes a sample, one short
        text("P1 3 1\n1 0 2"),                           // not a bit
        text("P4 9 1\n\xFF"),                            // a row of two bytes, one there
        text("P5 60000 30000 255\n\x01"),                 // far more samples than bytes: refused unallocated
        text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n\x01"),       // no ENDHDR
        text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345"),  // five channels
        text("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\x01"),         // no depth
        text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 3\nENDHDR\n\x01"),  // unknown header line
    };
    for (const std::vector<uint8_t> &file : bad) {
        // Page and error are new for each file, so a message found below comes from this read and
        // not from an earlier one.
        DecodedPage page;
        std::string error;
        EXPECT_FALSE(ReadPnm(file, &page, &error)) << std::string(file.begin(), file.end());
        EXPECT_FALSE(error.empty());
    }
}

TEST(FmtplugPixels, GreyOutputIsTheLuminance)
{
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    std::vector<uint8_t> pgm = PgmBytes(2, 2, rgb);
    std::string header = "P5\n2 2\n255\n";
    // The exact size shows that PGM rows carry no padding: one byte for each of the four pixels.
    ASSERT_EQ(pgm.size(), header.size() + 4);
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + long(header.size())), header);
    // The expected values come from Luminance itself, so this checks that PgmBytes agrees with it;
    // it does not fix the weights.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(pgm[header.size() + i], Luminance(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2])) << i;
}

}  // namespace
