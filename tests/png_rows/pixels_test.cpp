// Pixel conversion and deinterlacing: the documented sample rules as tables, the compose formula
// against exact rounding, widening against a column-by-column reference (and the SSE2 twin against
// the plain loop), CombineRow's untouched bits and padding, and a whole Adam7 image reassembled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "png/png_pixels.h"
#include "row_fixtures.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

namespace fmt {
namespace {

// White has 255 in every channel, so tests that use it can't show whether red and blue are
// swapped; the tests with 0x00102030 do that.
constexpr uint32_t kWhite = 0xFFFFFFFF;

// All the cases fit one rule: take the high byte and add 1 when the low byte exceeds it by more
// than 128. 0x7FFF differs by 255 - 127 = 128 and stays 0x7F, while 0x7EFF differs by 129 and goes
// up to 0x7F. A high byte of 0xFF can't be exceeded, so the result can't overflow.
TEST(ReduceSampleTo8Bits, DocumentedCases)
{
    struct Case {
        uint16_t sample;
        uint8_t level;
    };
    const Case cases[] = {
        {0x12F0, 0x13}, {0x1280, 0x12}, {0x0080, 0x00}, {0x0081, 0x01}, {0xFFFF, 0xFF},
        {0x0000, 0x00}, {0x0100, 0x01}, {0x0101, 0x01}, {0xFF00, 0xFF}, {0x7FFF, 0x7F}, {0x7EFF, 0x7F}, {0x7DFE, 0x7E},
    };
    for (const Case &c : cases) EXPECT_EQ(ReduceSampleTo8Bits(c.sample), c.level) << std::hex << c.sample;
}

// Every 16-bit sample once, in rows of several lengths so both the 16-sample blocks and the tail run.
TEST(ReduceTo8Bits, EverySampleFollowsTheSampleRule)
{
    // Palette type 3 is missing because PNG has no 16-bit palette rows.
    for (uint8_t colourType : {0, 2, 4, 6}) {
        // The last length gives at least 65536 samples whatever the channel count: for three
        // channels 65536 / 3 + 1 = 21846 pixels, or 65538 samples.
        for (uint32_t pixels : {1u, 5u, 7u, 33u, 65536u / ChannelsOf(colourType) + 1}) {
            RowInfo info = MakeRow(colourType, 16, pixels);
            const uint32_t samples = info.Channels * pixels;
            std::vector<uint8_t> row(info.RowBytes);
            for (uint32_t k = 0; k < samples; ++k) {
                // An odd multiplier shares no factor with 65536, so 65536 consecutive values of k
                // give each 16-bit sample once after the cast cuts the product down.
                const uint16_t sample = static_cast<uint16_t>(k * 40503u + 17u);  // odd step: all values
                row[2 * k] = sample >> 8;
                row[2 * k + 1] = sample & 0xFF;
            }
            // The conversion writes its result over its input, so the 16-bit samples, high byte
            // first, must be kept to compute what was expected.
            const auto input = row;
            ReduceTo8Bits(info, row.data());
            // The routine must also rewrite the row description, because later steps read the
            // depth and byte count from it; Pixels and Channels keep their meaning.
            EXPECT_EQ(info.BitDepth, 8);
            EXPECT_EQ(info.BitsPerPixel, info.Channels * 8);
            EXPECT_EQ(info.RowBytes, samples);
            for (uint32_t k = 0; k < samples; ++k) {
                const uint16_t sample = static_cast<uint16_t>(input[2 * k] << 8 | input[2 * k + 1]);
                ASSERT_EQ(row[k], ReduceSampleTo8Bits(sample)) << "sample " << k;
            }
        }
    }
}

TEST(ReduceTo8Bits, EightBitRowsAreLeftAlone)
{
    RowInfo info = MakeRow(2, 8, 2);
    uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    ReduceTo8Bits(info, row);
    EXPECT_EQ(info.RowBytes, 6u);
    EXPECT_EQ(row[1], 2);
}

// The formula must round the weighted mean of colour and background exactly, for every input.
TEST(ComposeSample, RoundsTheWeightedMeanExactly)
{
    // Alpha and colour run through all 256 values; the background goes in steps of 5, which still
    // hits both ends, 0 and 255.
    for (int alpha = 0; alpha < 256; ++alpha)
        for (int colour = 0; colour < 256; ++colour)
            for (int background = 0; background < 256; background += 5) {
                // No mean can fall exactly halfway between two integers, since 255 is odd, so the
                // direction in which ties round doesn't matter. The nearest a mean gets to a half
                // is 1/510, far more than the error of a double.
                const double mean = (double(background) * (255 - alpha) + double(colour) * alpha) / 255.0;
                ASSERT_EQ(ComposeSample(colour, alpha, background), static_cast<int>(std::floor(mean + 0.5)))
                    << colour << " " << alpha << " " << background;
            }
}

// The weights 77, 151 and 28 add up to 256, which is why white gives exactly 255 * 256 >> 8 = 255.
// The shift has to come after the sum: shifting each channel alone gives 76 + 150 + 27 = 253.
TEST(BackgroundGrey, WeightsRedGreenBlue)
{
    EXPECT_EQ(BackgroundGrey(kWhite), 255);
    // Only the top byte is set here, and it must carry no weight.
    EXPECT_EQ(BackgroundGrey(0xFF000000), 0);
    EXPECT_EQ(BackgroundGrey(0x000000FF), (77 * 255) >> 8);    // red only
    EXPECT_EQ(BackgroundGrey(0x0000FF00), (151 * 255) >> 8);   // green only
    EXPECT_EQ(BackgroundGrey(0x00FF0000), (28 * 255) >> 8);    // blue only
}

// Source and destination are the same buffer: four bytes per pixel shrink to three, so a pixel is
// written at or before the place it was read from. The pixels cover alpha 0, 255, 128 and 1.
TEST(ComposeAlpha, RgbaOverWhite)
{
    RowInfo info = MakeRow(6, 8, 5);
    uint8_t row[20] = {10, 20, 30, 0, 10, 20, 30, 255, 0, 0, 0, 128, 0, 0, 0, 1, 40, 50, 60, 255};
    ComposeAlpha(info, row, row, kWhite);
    // Black at alpha 128 over 255 gives 255 * 127 / 255 = 127, and at alpha 1 gives 254. Only 15
    // bytes are compared, as the last 5 of the 20 lie past the composed row.
    const uint8_t expected[15] = {255, 255, 255, 10, 20, 30, 127, 127, 127, 254, 254, 254, 40, 50, 60};
    EXPECT_EQ(0, std::memcmp(row, expected, 15));
    EXPECT_EQ(info.ColourType, 2);
    EXPECT_EQ(info.Channels, 3);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.RowBytes, 15u);
}

// Red is the background's low byte: a transparent pixel must come out as (0x30, 0x20, 0x10).
TEST(ComposeAlpha, RgbaOverAColouredBackgroundKeepsChannelOrder)
{
    RowInfo info = MakeRow(6, 8, 2);
    uint8_t row[8] = {1, 2, 3, 0, 1, 2, 3, 255};
    ComposeAlpha(info, row, row, 0x00102030);
    const uint8_t expected[6] = {0x30, 0x20, 0x10, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(row, expected, 6));
}

TEST(ComposeAlpha, GreyAlphaOverWhite)
{
    RowInfo info = MakeRow(4, 8, 3);
    uint8_t row[6] = {200, 100, 9, 0, 9, 255};
    ComposeAlpha(info, row, row, kWhite);
    // (200 * 100 + 255 * 155) / 255 = 233.4, which rounds to 233.
    EXPECT_EQ(row[0], 233);
    EXPECT_EQ(row[1], 255);
    EXPECT_EQ(row[2], 9);
    EXPECT_EQ(info.ColourType, 0);
    EXPECT_EQ(info.Channels, 1);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_EQ(info.RowBytes, 3u);
}

// A 16-bit row with alpha comes back unchanged, so it has to go through ReduceTo8Bits before it
// can be composed.
TEST(ComposeAlpha, RowsWithoutAlphaOrAtSixteenBitsAreLeftAlone)
{
    // The three rows hold 6, 6 and 8 bytes, so the one 8-byte buffer below is large enough for
    // each.
    for (RowInfo info : {MakeRow(2, 8, 2), MakeRow(0, 8, 6), MakeRow(6, 16, 1)}) {
        const RowInfo before = info;
        uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ComposeAlpha(info, row, row, 0);
        EXPECT_EQ(info.RowBytes, before.RowBytes);
        EXPECT_EQ(info.Channels, before.Channels);
        EXPECT_EQ(row[7], 8);
    }
}

TEST(SelectComposeAlpha, MaskedFeaturesGiveThePlainLoop)
{
    // The mask is global state that outlives the test, so it must be undone before the check of
    // the real features. EXPECT is used between the two calls, as a failing ASSERT would return
    // early and leave the features masked for later tests.
    MaskCpuFeatures(CPU_MMX | CPU_SSE2);
    EXPECT_EQ(SelectComposeAlpha(), &ComposeAlpha);
    RestoreCpuFeatures();
#if defined(__i386__) || defined(__x86_64__)
    // The vector routine is demanded only when both feature bits are present; with just one of
    // them the test asks for nothing.
    if ((CpuFeatures() & (CPU_MMX | CPU_SSE2)) == (CPU_MMX | CPU_SSE2)) {
        EXPECT_EQ(SelectComposeAlpha(), &ComposeAlphaSse2);
    }
#endif
}

#if defined(__i386__) || defined(__x86_64__)
// Alpha drawn from 0, 255 and anything between; rows of every length up to a few blocks and a long
// one; the whole exact-size buffer must match, bytes past the composed row included, and composing
// into a separate buffer must give the same bytes.
TEST(ComposeAlphaSse2, MatchesThePlainLoopByteForByte)
{
    if (!(CpuFeatures() & CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
    // A fixed seed makes the same rows on every run, so a failure can be repeated from the printed
    // type and pixel count.
    std::mt19937 random(17);
    std::vector<uint32_t> counts;
    // The count starts at 0, so the empty row is covered too.
    for (uint32_t p = 0; p <= 40; ++p) counts.push_back(p);
    counts.push_back(2001);
    for (uint8_t colourType : {4, 6}) {
        for (uint32_t background : {kWhite, 0x00102030u, 0x00000000u, static_cast<uint32_t>(random())}) {
            for (uint32_t pixels : counts) {
                const RowInfo info = MakeRow(colourType, 8, pixels);
                std::vector<uint8_t> plain(info.RowBytes);
                for (uint32_t k = 0; k < plain.size(); ++k) {
                    const uint32_t r = random();
                    const bool alpha = k % info.Channels == info.Channels - 1u;
                    // About a quarter of the alpha bytes are 0 and a quarter 255, which makes runs
                    // of fully transparent or opaque pixels likely next to mixed ones. The
                    // remaining values come from bits 8 to 15, which the choice by r % 4 doesn't
                    // use.
                    plain[k] = static_cast<uint8_t>(alpha && r % 4 == 0 ? 0 : alpha && r % 4 == 1 ? 255 : r >> 8);
                }
                const auto source = plain;
                auto vector = plain;
                RowInfo plainInfo = info, vectorInfo = info;
                ComposeAlpha(plainInfo, plain.data(), plain.data(), background);
                ComposeAlphaSse2(vectorInfo, vector.data(), vector.data(), background);
                // The whole input-sized buffer is compared, so the vector routine must leave the
                // same bytes behind the composed row as the plain loop does.
                ASSERT_EQ(vector, plain) << "type " << int(colourType) << " pixels " << pixels;
                // Into a buffer of exactly the composed bytes, both routines, the source left alone.
                const std::vector<uint8_t> composed(plain.begin(), plain.begin() + plainInfo.RowBytes);
                for (ComposeAlphaFunction compose : {ComposeAlpha, ComposeAlphaSse2}) {
                    RowInfo apart = info;
                    // The output has no spare room: 10 RGBA pixels are 40 bytes in but 30 out, so
                    // a 16-byte store at the end of the row has to stay within those 30.
                    std::vector<uint8_t> out(composed.size());
                    auto input = source;
                    compose(apart, input.data(), out.data(), background);
                    ASSERT_EQ(out, composed) << "apart, type " << int(colourType) << " pixels " << pixels;
                    ASSERT_EQ(input, source);
                    ASSERT_EQ(apart.RowBytes, plainInfo.RowBytes);
                }
                ASSERT_EQ(vectorInfo.RowBytes, plainInfo.RowBytes);
                ASSERT_EQ(vectorInfo.Channels, plainInfo.Channels);
                ASSERT_EQ(vectorInfo.ColourType, plainInfo.ColourType);
                ASSERT_EQ(vectorInfo.BitsPerPixel, plainInfo.BitsPerPixel);
            }
        }
    }
}
#endif

// One row before and after ExpandSamples. Packed pixels start at the high bits of each byte, and
// alphaStream changes the outcome only for 1-bit grey, as the table shows.
struct ExpandCase {
    const char *what;
    uint8_t colourType, bitDepth;
    bool alphaStream;
    std::vector<uint8_t> packed;
    uint32_t pixels;
    std::vector<uint8_t> expanded;  // empty: the row must stay as it is
};

TEST(ExpandSamples, DocumentedCases)
{
    // 0x1B is 00 01 10 11 in binary, so 2-bit grey gives 0, 85, 170, 255, while a palette row
    // keeps 0, 1, 2, 3 because indices must not be scaled. In 4-bit grey 0x7A gives 7 * 17 = 119
    // and 10 * 17 = 170. The 1-bit palette case sets alphaStream to show that the flag doesn't
    // reach palette rows.
    const ExpandCase cases[] = {
        {"2-bit grey scales by 85", 0, 2, false, {0x1B, 0xE4}, 7, {0, 85, 170, 255, 255, 170, 85}},
        {"4-bit grey scales by 17", 0, 4, false, {0x0F, 0x7A, 0x30}, 5, {0, 255, 119, 170, 51}},
        {"2-bit palette keeps indices", 3, 2, false, {0x1B, 0x80}, 5, {0, 1, 2, 3, 2}},
        {"4-bit palette keeps indices", 3, 4, false, {0x0F, 0x70}, 3, {0, 15, 7}},
        {"1-bit alpha stream to 0x00/0xFF", 0, 1, true, {0xA5, 0x80}, 9, {255, 0, 255, 0, 0, 255, 0, 255, 255}},
        {"1-bit grey stays packed", 0, 1, false, {0xA5, 0x80}, 9, {}},
        {"1-bit palette stays packed", 3, 1, true, {0xA5, 0x80}, 9, {}},
        {"8-bit grey is left", 0, 8, true, {1, 2, 3}, 3, {}},
    };
    for (const ExpandCase &c : cases) {
        RowInfo info = MakeRow(c.colourType, c.bitDepth, c.pixels);
        std::vector<uint8_t> row = c.packed;
        // Widening happens in place and needs one byte per pixel, so 7 pixels packed in 2 bytes
        // need a 7-byte buffer. The 0xEE filler shows up if a row that must stay packed is written
        // past its end.
        row.resize(c.pixels > row.size() ? c.pixels : row.size(), 0xEE);
        const auto before = row;
        ExpandSamples(info, row.data(), c.alphaStream);
        if (c.expanded.empty()) {
            EXPECT_EQ(row, before) << c.what;
            EXPECT_EQ(info.BitDepth, c.bitDepth) << c.what;
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.pixels), c.expanded) << c.what;
        EXPECT_EQ(info.BitDepth, 8) << c.what;
        EXPECT_EQ(info.BitsPerPixel, 8) << c.what;
        EXPECT_EQ(info.RowBytes, c.pixels) << c.what;
    }
}

// Entries are four bytes, blue first. The fourth byte differs in each entry, so a test sees
// whether it was overwritten or moved.
std::vector<uint8_t> FourEntryPalette()
{
    return {10, 20, 30, 0xA0, 40, 50, 60, 0xA1, 0, 0, 0, 0xA2, 70, 80, 90, 0xA3};
}

TEST(ApplyTransparency, PaletteEntriesAreComposedOverTheBackground)
{
    std::vector<uint8_t> palette = FourEntryPalette();
    palette.resize(256 * 4);
    // Three alpha values for four entries: the last entry has none and must count as opaque. Entry
    // 2 is black at alpha 128 over white, hence 127.
    const uint8_t alpha[3] = {0, 255, 128};
    ApplyTransparency(palette.data(), 4, alpha, 3, 3, kWhite);
    const uint8_t expected[16] = {255, 255, 255, 0xA0, 40, 50, 60, 0xA1, 127, 127, 127, 0xA2, 70, 80, 90, 0xA3};
    EXPECT_EQ(0, std::memcmp(palette.data(), expected, 16));
}

// Blue is the entry's first byte and the background's third: a transparent entry takes them apart.
TEST(ApplyTransparency, PaletteChannelsMeetTheirBackgroundChannels)
{
    std::vector<uint8_t> palette = FourEntryPalette();
    palette.resize(256 * 4);
    const uint8_t alpha[1] = {0};
    ApplyTransparency(palette.data(), 4, alpha, 1, 3, 0x00102030);
    EXPECT_EQ(palette[0], 0x10);
    EXPECT_EQ(palette[1], 0x20);
    EXPECT_EQ(palette[2], 0x30);
}

TEST(ApplyTransparency, AlphaBeyondThePaletteCountIsIgnored)
{
    std::vector<uint8_t> palette = FourEntryPalette();
    palette.resize(256 * 4);
    const auto before = palette;
    // Entries 2 and 3 would turn white if their zeros were applied. The two entries inside the
    // count have alpha 255 and compose to themselves, so the whole table must stay the same.
    const uint8_t alpha[4] = {255, 255, 0, 0};
    ApplyTransparency(palette.data(), 2, alpha, 4, 3, kWhite);
    EXPECT_EQ(palette, before);
}

// For colour type 0 the data is a grey level that selects one entry, not a list of alpha values.
// Level 7 selects bytes 28 to 30, and byte 31, the entry's fourth, keeps 0xFF.
TEST(ApplyTransparency, GreyLevelBecomesTheBackgroundGrey)
{
    std::vector<uint8_t> palette(256 * 4);
    for (uint32_t i = 0; i < 256; ++i) palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = i, palette[4 * i + 3] = 0xFF;
    auto expected = palette;
    const uint8_t level[1] = {7};
    ApplyTransparency(palette.data(), 256, level, 1, 0, kWhite);
    expected[28] = expected[29] = expected[30] = 255;
    EXPECT_EQ(palette, expected);
}

TEST(ApplyTransparency, TruecolourAndAlphaTypesAreLeftAlone)
{
    for (uint8_t colourType : {2, 4, 6}) {
        std::vector<uint8_t> palette = FourEntryPalette();
        palette.resize(256 * 4);
        const auto before = palette;
        // Read as alpha values or as a grey level, these zeros would repaint entry 0, so an
        // unchanged palette proves that the colour type was checked.
        const uint8_t data[4] = {0, 0, 0, 0};
        ApplyTransparency(palette.data(), 4, data, 1, colourType, kWhite);
        EXPECT_EQ(palette, before) << int(colourType);
    }
}

// Pixel x of a row of `bits`-bit pixels, as one comparable number.
uint32_t PixelAt(const uint8_t *row, uint32_t x, uint32_t bits)
{
    // The bytes are mixed by position, so swapped channels show up: bytes 1, 2 give 33 and bytes
    // 2, 1 give 63.
    if (bits >= 8) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits / 8; ++k) v = v * 31 + row[x * bits / 8 + k];
        return v;
    }
    // Sizes 1, 2 and 4 divide 8, so a pixel never straddles two bytes. Pixel 5 at 2 bits starts at
    // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
    return (row[x * bits / 8] >> (8 - bits - x * bits % 8)) & ((1u << bits) - 1);
}

uint32_t PixelAt(const std::vector<uint8_t> &row, uint32_t x, uint32_t bits) { return PixelAt(row.data(), x, bits); }

// These are all the pixel sizes that PNG's colour types and bit depths can give.
const uint8_t kWidenBits[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};

// Builds a row by pixel size alone. From 8 bits up it keeps grey type and depth 8 and stretches
// the channel count, so 64 bits means 8 channels, which isn't a real PNG shape. It suits routines
// that go by BitsPerPixel, not ones that look at the colour type.
RowInfo RowOfBits(uint8_t bits, uint32_t pixels)
{
    if (bits < 8) return MakeRow(0, bits, pixels);
    RowInfo info = MakeRow(0, 8, pixels);
    info.Channels = bits / 8;
    info.BitsPerPixel = bits;
    info.RowBytes = static_cast<uint32_t>(RowBytesFor(pixels, bits));
    return info;
}

// Widened pixel x must be pass pixel x / step, and bits after the widened row must keep their value.
TEST(ExpandInterlacedRow, EachPixelIsRepeatedStepTimes)
{
    std::mt19937 random(3);
    for (uint8_t bits : kWidenBits) {
        for (uint32_t pass = 0; pass < kAdam7PassCount; ++pass) {
            for (uint32_t pixels : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 17u, 31u, 64u}) {
                // The last pass holds every column of its rows, so its pixels are not repeated.
                const uint32_t step = pass < 6 ? kAdam7Passes[pass].Step : 1;
                RowInfo info = RowOfBits(bits, pixels);
                // The buffer must be sized for the widened row, not the pass row: 3 one-bit pixels
                // at step 8 become 24 bits, or 3 bytes. The extra byte catches writes past the
                // end.
                std::vector<uint8_t> row(RowBytesFor(pixels * step, bits) + 1);
                for (auto &b : row) b = static_cast<uint8_t>(random());
                // Widening overwrites the pass row in its own buffer, so the reference needs the
                // untouched copy.
                const auto input = row;
                ExpandInterlacedRow(info, row.data(), pass);
                ASSERT_EQ(info.Pixels, pixels * step);
                ASSERT_EQ(info.RowBytes, RowBytesFor(pixels * step, bits));
                for (uint32_t x = 0; x < pixels * step; ++x)
                    ASSERT_EQ(PixelAt(row, x, bits), PixelAt(input, x / step, bits))
                        << "bits " << int(bits) << " pass " << pass << " pixels " << pixels << " x " << x;
                const uint32_t used = pixels * step * bits;
                // The check goes bit by bit because a sub-byte row can end inside a byte, whose
                // remaining bits must survive as well.
                for (uint32_t bit = used; bit < row.size() * 8; ++bit)
                    ASSERT_EQ((row[bit / 8] >> (7 - bit % 8)) & 1, (input[bit / 8] >> (7 - bit % 8)) & 1)
                        << "bit " << bit << " after the widened row changed";
            }
        }
    }
}

TEST(SelectExpandInterlacedRow, MaskedFeaturesGiveThePlainLoop)
{
    MaskCpuFeatures(CPU_MMX | CPU_SSE2);
    // EXPECT keeps going on failure, so the restore below is reached either way.
    EXPECT_EQ(SelectExpandInterlacedRow(), &ExpandInterlacedRow);
    RestoreCpuFeatures();
#if defined(__i386__) || defined(__x86_64__)
    if ((CpuFeatures() & (CPU_MMX | CPU_SSE2)) == (CPU_MMX | CPU_SSE2)) {
        EXPECT_EQ(SelectExpandInterlacedRow(), &ExpandInterlacedRowSse2);
    }
#endif
}

#if defined(__i386__) || defined(__x86_64__)
// Exact-size buffers: the widened row fills them, so a store past it is a sanitizer finding.
TEST(ExpandInterlacedRowSse2, MatchesThePlainLoopByteForByte)
{
    if (!(CpuFeatures() & CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 random(5);
    std::vector<uint32_t> counts;
    // Lengths from 0 to 70 leave many different remainders after whole vector blocks, and the
    // longer ones below sit around powers of two.
    for (uint32_t p = 0; p <= 70; ++p) counts.push_back(p);
    counts.insert(counts.end(), {127, 128, 129, 255, 1001});
    for (uint8_t bits : kWidenBits) {
        for (uint32_t pass = 0; pass < kAdam7PassCount; ++pass) {
            for (uint32_t pixels : counts) {
                const uint32_t step = pass < 6 ? kAdam7Passes[pass].Step : 1;
                // With no pixels the vector is empty and data() may be null, so neither routine
                // may touch the buffer then.
                std::vector<uint8_t> plain(RowBytesFor(pixels * step, bits));
                for (auto &b : plain) b = static_cast<uint8_t>(random());
                auto vector = plain;
                RowInfo plainInfo = RowOfBits(bits, pixels), vectorInfo = plainInfo;
                ExpandInterlacedRow(plainInfo, plain.data(), pass);
                ExpandInterlacedRowSse2(vectorInfo, vector.data(), pass);
                ASSERT_EQ(vector, plain) << "bits " << int(bits) << " pass " << pass << " pixels " << pixels;
                ASSERT_EQ(vectorInfo.Pixels, plainInfo.Pixels);
                ASSERT_EQ(vectorInfo.RowBytes, plainInfo.RowBytes);
            }
        }
    }
}
#endif

// The documented example: pass 1 of a 1-bit image 16 wide has 2 pixels; only columns 4 and 12 of
// the host row change, every other bit keeps what earlier passes wrote.
TEST(CombineRow, OneBitPassRowTouchesOnlyItsColumns)
{
    // Widening by 8 turns pixels 1, 0 into the bytes 0xFF, 0x00. Mask 0x08 then takes bit 3 of
    // each byte, so 0x00 becomes 0x08 and 0xFF becomes 0xF7.
    RowInfo info = MakeRow(0, 1, 2);
    uint8_t row[2] = {0x80, 0x00};  // pass pixels 1, 0
    ExpandInterlacedRow(info, row, 1);
    ASSERT_EQ(info.Pixels, 16u);
    uint8_t host[4] = {0x00, 0xFF, 0x5A, 0x5A};
    CombineRow(info, row, 16, host, kAdam7Passes[1].Mask);
    EXPECT_EQ(host[0], 0x08);          // column 4 set
    EXPECT_EQ(host[1], 0xF7);          // column 12 cleared
    EXPECT_EQ(host[2], 0x5A);          // padding
    EXPECT_EQ(host[3], 0x5A);
}

// Every mask, every pixel size, widths that end mid-byte: selected columns equal the row, others
// and the host padding keep their value.
TEST(CombineRow, StoresExactlyTheMaskedColumns)
{
    std::mt19937 random(7);
    // The first seven are the column masks of the seven Adam7 passes in order; 0x01 and 0x3C
    // belong to no pass and check that the mask is treated as a general pattern.
    const uint8_t masks[] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF, 0x01, 0x3C};
    for (uint8_t bits : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
        for (uint32_t width : {1u, 3u, 5u, 7u, 8u, 13u, 16u, 29u}) {
            for (uint8_t mask : masks) {
                const RowInfo info = RowOfBits(bits, width);
                std::vector<uint8_t> row(info.RowBytes);
                for (auto &b : row) b = static_cast<uint8_t>(random());
                // Rounding up to 4 and adding 4 leaves at least 4 padding bytes: a 9-byte row gets
                // a stride of 16.
                const uint32_t stride = (info.RowBytes + 3) / 4 * 4 + 4;
                std::vector<uint8_t> host(stride);
                for (auto &b : host) b = static_cast<uint8_t>(random());
                const auto before = host;
                CombineRow(info, row.data(), width, host.data(), mask);
                for (uint32_t x = 0; x < width; ++x) {
                    // The mask's high bit is column 0, and the pattern repeats every 8 columns.
                    const bool selected = mask & (0x80 >> (x % 8));
                    ASSERT_EQ(PixelAt(host, x, bits), PixelAt(selected ? row : before, x, bits))
                        << "bits " << int(bits) << " width " << width << " mask " << int(mask) << " x " << x;
                }
                for (uint32_t k = info.RowBytes; k < stride; ++k) ASSERT_EQ(host[k], before[k]) << "padding " << k;
                // Bits after the last pixel in the final byte must survive a partial mask: 5
                // pixels at 2 bits use 10 bits, so bits 10 to 15 are checked. For mask 0xFF they
                // are left open, which allows copying whole bytes.
                if (mask != 0xFF && bits < 8) {
                    const uint32_t used = width * bits;
                    for (uint32_t bit = used; bit < info.RowBytes * 8; ++bit)
                        ASSERT_EQ((host[bit / 8] >> (7 - bit % 8)) & 1, (before[bit / 8] >> (7 - bit % 8)) & 1);
                }
            }
        }
    }
}

// A row of each early pass stored straight into its columns gives the host row that widening it and
// combining it with the pass's mask give, padding and the other passes' columns untouched; pass 6
// and sub-byte pixels are refused and store nothing.
TEST(CombinePassRow, MatchesWideningThenCombining)
{
    std::mt19937 random(23);
    for (uint8_t bits : {1, 4, 8, 16, 24, 32, 48, 64}) {
        for (uint32_t width : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 13u, 16u, 29u, 2001u}) {
            for (uint32_t pass = 0; pass < kAdam7PassCount; ++pass) {
                const uint32_t pixels = PassWidth(width, pass);
                // Narrow images have no pixels in some passes: at width 1, pass 1 starts at column
                // 4 and has none.
                if (pixels == 0) continue;
                const RowInfo info = RowOfBits(bits, pixels);
                // Eight times the pass pixels is room for the largest step, since the reference
                // route widens a copy of this same buffer.
                std::vector<uint8_t> row(RowBytesFor(uint64_t(pixels) * 8, bits) + 8);
                for (auto &b : row) b = static_cast<uint8_t>(random());
                const uint32_t stride = uint32_t(RowBytesFor(width, bits)) + 4;
                std::vector<uint8_t> host(stride);
                for (auto &b : host) b = static_cast<uint8_t>(random());
                auto expected = host, got = host;
                RowInfo widened = info;
                auto wide = row;
                ExpandInterlacedRow(widened, wide.data(), pass);
                // A widened row can be longer than the image: at width 13 pass 1 has 2 pixels,
                // which widen to 16. The image width is therefore passed, so that CombineRow stops
                // at column 13.
                CombineRow(widened, wide.data(), width, expected.data(), kAdam7Passes[pass].Mask);
                const bool taken = CombinePassRow(info, row.data(), pass, got.data());
                // The return value tells the caller whether the row was stored. After false the
                // caller still has to widen and combine, which is possible because the host is
                // unchanged.
                ASSERT_EQ(taken, bits % 8 == 0 && pass < kAdam7PassCount - 1) << "bits " << int(bits) << " pass " << pass;
                if (taken) {
                    ASSERT_EQ(got, expected) << "bits " << int(bits) << " width " << width << " pass " << pass;
                } else {
                    ASSERT_EQ(got, host) << "bits " << int(bits) << " pass " << pass;
                }
            }
        }
    }
}

// Pass numbers of the 8x8 Adam7 pattern as the PNG standard draws it.
const uint8_t kAdam7Pattern[8][8] = {
    {0, 5, 3, 5, 1, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
    {2, 5, 3, 5, 2, 5, 3, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {4, 5, 4, 5, 4, 5, 4, 5}, {6, 6, 6, 6, 6, 6, 6, 6},
};

TEST(Adam7Passes, EveryPixelBelongsToTheStandardsPass)
{
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            int owner = -1, owners = 0;
            for (uint32_t p = 0; p < kAdam7PassCount; ++p) {
                const Adam7Pass &pass = kAdam7Passes[p];
                // Testing the start column first keeps the unsigned subtraction from wrapping.
                const bool column = x >= pass.StartColumn && (x - pass.StartColumn) % pass.Step == 0;
                ASSERT_EQ(column, (pass.Mask & (0x80 >> x)) != 0) << "mask of pass " << p;
                // Both assignments hang on the condition through the comma. Counting owners as
                // well as naming one catches a pixel claimed by two passes, where the owner alone
                // would show just the last.
                if (column && RowInPass(y, p, 8)) owner = static_cast<int>(p), ++owners;
            }
            EXPECT_EQ(owners, 1) << x << "," << y;
            EXPECT_EQ(owner, kAdam7Pattern[y][x]) << x << "," << y;
        }
}

// The two bounds fix the width exactly: the last pass pixel lies inside the image and the next one
// would not. At width 13 pass 1 has n = 2, as 4 + 8 = 12 is below 13 and 4 + 16 = 20 is not.
TEST(Adam7Passes, PassWidthsCountEveryColumnOnce)
{
    for (uint32_t width = 0; width <= 40; ++width) {
        for (uint32_t p = 0; p < kAdam7PassCount; ++p) {
            const Adam7Pass &pass = kAdam7Passes[p];
            const uint32_t n = PassWidth(width, p);
            if (n) {
                EXPECT_LT(pass.StartColumn + (n - 1) * pass.Step, width);
            }
            EXPECT_GE(pass.StartColumn + n * pass.Step, width);
            // RowInPass must also refuse a row that matches the pass when the image is too narrow
            // to hold any of its columns, so callers need no separate check for empty passes.
            EXPECT_EQ(n > 0, RowInPass(pass.RowRemainder, p, width)) << "width " << width << " pass " << p;
        }
        // An 8-row band holds every row rule once: its pass pixels must add up to 8 full rows.
        uint32_t band = 0;
        // At width 1 the band has one pixel from pass 0, one from pass 2, two from pass 4 and four
        // from pass 6, which makes 8.
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t p = 0; p < kAdam7PassCount; ++p)
                if (RowInPass(y, p, width)) band += PassWidth(width, p);
        EXPECT_EQ(band, 8 * width) << "width " << width;
    }
}

// A random image cut into pass rows, then widened and combined pass by pass with the routine the
// decoder picks (vector and plain): the host bitmap must be the image again, padding untouched.
void ReassembleAdam7(ExpandInterlacedFunction expand)
{
    std::mt19937 random(13);
    for (uint8_t bits : {1, 2, 4, 8, 24}) {
        for (uint32_t width = 1; width <= 19; ++width) {
            for (uint32_t height : {1u, 2u, 5u, 9u}) {
                const RowInfo full = RowOfBits(bits, width);
                const uint32_t stride = (full.RowBytes + 3) / 4 * 4;
                std::vector<uint8_t> image(stride * height);
                for (auto &b : image) b = static_cast<uint8_t>(random());
                // The filler differs from the random image, so padding copied from a row would be
                // noticed, and so, nearly always, would a pixel that no pass wrote.
                std::vector<uint8_t> host(stride * height, 0xEE);
                for (uint32_t p = 0; p < kAdam7PassCount; ++p) {
                    const Adam7Pass &pass = kAdam7Passes[p];
                    for (uint32_t y = 0; y < height; ++y) {
                        if (!RowInPass(y, p, width)) continue;
                        const uint32_t n = PassWidth(width, p);
                        // The buffer is sized from the full image width, because widening grows
                        // the row in place. It must also start as zeros, since sub-byte pixels are
                        // ORed in below.
                        std::vector<uint8_t> row(ConversionRowBytes(width, full, false));
                        RowInfo info = RowOfBits(bits, n);
                        const std::vector<uint8_t> source(image.begin() + y * stride, image.begin() + (y + 1) * stride);
                        for (uint32_t i = 0; i < n; ++i) {
                            const uint32_t x = pass.StartColumn + i * pass.Step;
                            if (bits >= 8) {
                                std::memcpy(&row[i * bits / 8], &source[x * bits / 8], bits / 8);
                            } else {
                                const uint32_t v = PixelAt(source, x, bits);
                                // Pixel i goes to the same bit position that PixelAt reads: at 2
                                // bits, pixel 5 lands in byte 1, shifted left by 4.
                                row[i * bits / 8] |= static_cast<uint8_t>(v << (8 - bits - i * bits % 8));
                            }
                        }
                        // The order matters: expand updates info to the widened row, and
                        // CombineRow then picks the pass's columns from it by position.
                        expand(info, row.data(), p);
                        CombineRow(info, row.data(), width, host.data() + y * stride, pass.Mask);
                    }
                }
                // The comparison waits until all passes are in, since any single pass fills just
                // part of the pixels.
                for (uint32_t y = 0; y < height; ++y) {
                    for (uint32_t x = 0; x < width; ++x)
                        ASSERT_EQ(PixelAt(&host[y * stride], x, bits), PixelAt(&image[y * stride], x, bits))
                            << "bits " << int(bits) << " " << width << "x" << height << " at " << x << "," << y;
                    for (uint32_t k = full.RowBytes; k < stride; ++k) ASSERT_EQ(host[y * stride + k], 0xEE);
                }
            }
        }
    }
}

TEST(Adam7Passes, PassRowsReassembleTheImage)
{
    ReassembleAdam7(SelectExpandInterlacedRow());
    MaskCpuFeatures(CPU_MMX | CPU_SSE2);
    // The selection is made again after masking, so this run uses the plain loop. A fatal failure
    // inside ReassembleAdam7 returns only from that function, so the features are still restored.
    ReassembleAdam7(SelectExpandInterlacedRow());
    RestoreCpuFeatures();
}

// Widths round up to a multiple of 8 because widened pass rows can pass the image edge: 10 columns
// hold 2 pixels of pass 0, which widen to 16. Rows that ExpandSamples turns into bytes need 16
// bytes, while 1-bit rows that stay packed need 2.
TEST(ConversionRowBytes, SubBytePaletteAndGreyWidenToBytes)
{
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(3, 2, 10), false), 16u);
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(0, 4, 10), false), 16u);
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(0, 1, 10), false), 2u);
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(0, 1, 10), true), 16u);
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(3, 1, 10), true), 2u);
    EXPECT_EQ(ConversionRowBytes(10, MakeRow(6, 16, 10), false), 16u * 8);
    // Rounding the largest width up gives 2^32 pixels, which no longer fits 32 bits, so the sum
    // and the product must both be done in 64 bits.
    EXPECT_EQ(ConversionRowBytes(0xFFFFFFFFu, MakeRow(6, 16, 1), false), (uint64_t{0xFFFFFFFFu} + 1) * 8);
}

}  // namespace
}  // namespace fmt
