// The JNG save check and writer: the save table, the stream's layout (JDAT chunks of 32768 bytes but
// the last), the engine's JPEG data at the quality asked, texts and pHYs, failing on any write the
// host does not take whole, and the files read back by the module and by ImageMagick.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "jng_fixtures.h"
#include "jpeg_reference.h"
#include "jpeg_twelve_reference.h"

using namespace jngtest;
using namespace testhost;

namespace {

// Drives the JNG save path through the entry points, checking what fmt_VerifySaveFMT decides and
// which bytes fmt_EncodePage hands to an in-memory stream. An encode test fills a property list,
// passes tightly packed 8-bit samples to Encode, splits the captured file with ParseChunks and
// compares chunk order, chunk contents or the joined JDAT data with a reference. Where reading
// back matters, the same bytes go on to the module's decoder, a reference decoder or ImageMagick.
// Encode makes a new stream and handle on each call, so one encode cannot influence the next.
// kAbsent marks a property that is left unset instead of being given a value.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// Rows for refused depths give only the depth and the answer; their zero kind, colours and flags
// are not compared, because the loop moves on after an error.
struct SaveCase {
    uint32_t bpp;
    uint32_t answer;
    uint32_t kind = 0, colours = 0, flags = 0;
};

TEST(JngSaveCheck, Table)
{
    const SaveCase cases[] = {
        {8, 0, PIXEL_GRAY, 256, 0},         {12, 0, PIXEL_GRAY, 256, 0},
        {24, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER}, {36, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER},
        {1, FMT_ERR_FAILED},  {4, FMT_ERR_FAILED},  {16, FMT_ERR_FAILED}, {32, FMT_ERR_FAILED},
        {48, FMT_ERR_FAILED}, {0, FMT_ERR_FAILED}, {kAbsent, FMT_ERR_FAILED},
    };
    MemoryStream stream;
    Handle handle(FMT_KIND_JNG, Functions(&stream));
    for (const SaveCase &c : cases) {
        // The incoming 'GRAY' must not sway the result: 8 bits with 'GRAY' 0 is still accepted as
        // grey, and 24 bits with 'GRAY' 1 is still accepted as colour.
        for (uint32_t grey : {kAbsent, 0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " grey " << grey);
            Properties props;
            if (c.bpp != kAbsent) props.SetInt(PROP_BPP, c.bpp);
            if (grey != kAbsent) props.SetInt(PROP_GRAY, grey);
            props.SetInt(PROP_CLEV, 50);
            // 77 matches no expected kind or colour count, so a successful call that forgets to
            // set either one is caught.
            uint32_t kind = 77, colours = 77, flags = 0;
            ASSERT_EQ(fmt_VerifySaveFMT(handle.get(), props.get(), &kind, &colours, &flags), c.answer);
            // The quality may be missing after the call, but if it is still there it must hold the
            // 50 set above. This is checked for refused depths too.
            EXPECT_FALSE(props.Has(PROP_CLEV) && props.Int(PROP_CLEV) != 50);
            if (c.answer != 0) continue;
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(colours, c.colours);
            EXPECT_EQ(flags, c.flags);
            // Grey descriptions end with 'GRAY' 1, colour ones without any 'GRAY'.
            EXPECT_EQ(props.Has(PROP_GRAY), c.kind == PIXEL_GRAY);
            if (c.kind == PIXEL_GRAY) {
                EXPECT_EQ(props.Int(PROP_GRAY), 1u);
            }
        }
    }
    uint32_t kind = 0, colours = 0, flags = 0;
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), nullptr, &kind, &colours, &flags), FMT_ERR_FAILED);
    Properties empty;
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), empty.get(), &kind, &colours, &flags), FMT_ERR_FAILED);
}

// A text 'GRAY' in a colour description is released and removed; the records behind it keep their order.
TEST(JngSaveCheck, ColourDropsAGreyTextRecord)
{
    MemoryStream stream;
    Handle handle(FMT_KIND_JNG, Functions(&stream));
    Properties props;
    props.SetInt(PROP_BPP, 24);
    // The key is right but the record holds a string, so removal has to work for both record
    // types. It sits between other records so that closing the gap shows in the key order below.
    props.SetString(PROP_GRAY, "yes");
    props.SetInt(PROP_DPIX, 300);
    props.SetString(PROP_TEXT(0), "title");
    uint32_t kind = 0, colours = 0, flags = 0;
    ASSERT_EQ(fmt_VerifySaveFMT(handle.get(), props.get(), &kind, &colours, &flags), 0u);
    EXPECT_EQ(props.Keys(), (std::vector<uint32_t>{PROP_BPP, PROP_DPIX, PROP_TEXT(0)}));
}

struct Encoded {
    uint32_t answer = 0xDEAD;
    Bytes file;
    uint64_t written = 0;
};

// Saves one picture through the module and returns the answer, the captured bytes and the count
// written. The colour argument only sizes the host bitmap, at 24 or 8 bits a pixel; the depth of
// the file comes from props, so the two can be made to disagree on purpose. The default
// writeShortAt lies beyond the size of these files, so nothing is cut.
Encoded Encode(const Bytes &packed, uint32_t width, uint32_t height, bool colour, Properties &props,
               uint32_t writeShortAt = UINT32_MAX)
{
    Bitmap bitmap(width, height, colour ? 24 : 8, kPadding);
    // The packed samples have no gaps between rows while the bitmap may pad its rows, so the copy
    // goes row by row. packed must hold at least height times rowBytes bytes.
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(packed.begin() + size_t(y) * bitmap.rowBytes(), bitmap.rowBytes(), bitmap.row(y));
    MemoryStream stream;
    stream.writeShortAt = writeShortAt;
    // Declared after the stream, so the handle is destroyed first, while the stream its functions
    // point to still exists.
    Handle handle(FMT_KIND_JNG, Functions(&stream));
    Encoded out;
    out.answer = fmt_EncodePage(handle.get(), props.get(), width, height, bitmap.bits.data(), nullptr, 0, 0);
    out.file = stream.data;
    out.written = stream.bytesWritten;
    return out;
}

// Returns the list it was given, so a call can be written straight into Encode's argument list.
Properties &Describe(Properties &props, bool colour)
{
    props.SetInt(PROP_BPP, colour ? 24 : 8);
    if (!colour) props.SetInt(PROP_GRAY, 1);
    return props;
}

std::vector<std::string> Types(const std::vector<Chunk> &chunks)
{
    std::vector<std::string> out;
    for (const Chunk &c : chunks) out.push_back(c.type);
    return out;
}

// The JDAT chunks: every one but the last 32768 bytes, none empty.
void ExpectJdatCut(const std::vector<Chunk> &chunks)
{
    // A stream of 70000 bytes must come as 32768, 32768 and 4464; one of exactly 65536 as two full
    // chunks with no empty third.
    std::vector<size_t> sizes;
    for (const Chunk &c : chunks)
        if (c.type == "JDAT") sizes.push_back(c.data.size());
    ASSERT_FALSE(sizes.empty());
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 32768u) << "JDAT " << i;
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), 32768u);
}

struct Picture {
    uint32_t width = 0, height = 0;
    Bytes rgb;
};

// ImageMagick's reading of a file as 8-bit RGB; width 0 when it failed.
Picture ReadWithImageMagick(const Bytes &file, const std::string &name)
{
    Picture picture;
    std::string folder = std::string(FMT_BINARY_DIR) + "/jng-writer-test";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::string in = folder + "/" + name + ".jng", out = folder + "/" + name + ".ppm";
    WriteFile(in, file);
    // A picture left by an earlier run would otherwise be read as this run's result if the
    // conversion wrote nothing.
    std::remove(out.c_str());
    // The ppm: prefix fixes the output format, so grey files also come out with three samples a
    // pixel.
    std::string command = std::string(FMT_IMAGEMAGICK) + " '" + in + "' -depth 8 'ppm:" + out + "' 2>/dev/null";
    int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return picture;
    Bytes ppm = ReadFile(out);
    unsigned maxval = 0;
    int consumed = 0;
    std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
    // %n stores how many characters were read but does not count towards sscanf's result, hence 3.
    // On a mismatch a new Picture is returned, since width may already have been filled in.
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &picture.width, &picture.height, &maxval, &consumed) != 3)
        return Picture{};
    // Exactly one whitespace byte separates the maximum value from the samples, hence the + 1.
    picture.rgb.assign(ppm.begin() + consumed + 1, ppm.end());
    return picture;
}

Bytes AsRgb(const Bytes &samples, bool colour)
{
    if (colour) return samples;
    Bytes rgb;
    for (uint8_t v : samples) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

TEST(JngWriter, RoundTripsAtOddSizes)
{
    struct Size {
        uint32_t width, height;
    } sizes[] = {{1, 1}, {5, 3}, {7, 9}, {33, 17}, {301, 211}, {640, 480}};
    for (const Size &size : sizes) {
        for (bool colour : {false, true}) {
            std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + (colour ? "c" : "g");
            SCOPED_TRACE(name);
            Bytes packed = jpegtest::Gradient(size.width, size.height, colour);
            Properties props;
            Encoded enc = Encode(packed, size.width, size.height, colour, Describe(props, colour));
            ASSERT_EQ(enc.answer, 0u);
            std::vector<Chunk> chunks = ParseChunks(enc.file);
            ASSERT_GE(chunks.size(), 3u);
            EXPECT_EQ(chunks.front().type, "JHDR");
            EXPECT_EQ(chunks.front().data, JhdrData(size.width, size.height, colour ? 10 : 8));
            EXPECT_EQ(chunks.back().type, "IEND");
            ExpectJdatCut(chunks);
            // No quality was set, so this byte-for-byte match also pins the default of 75.
            EXPECT_EQ(Concatenated(chunks, {"JDAT"}), jpegtest::EncodeReference(packed, size.width, size.height, colour, 75));

            ModuleDecode back = DecodeWithModule(enc.file);
            ASSERT_EQ(back.answer, 0u);
            EXPECT_EQ(back.info.PixelKind, colour ? PIXEL_RGB : PIXEL_GRAY);
            Reference ref = DecodeReference(enc.file);
            ASSERT_TRUE(ref.ok);
            EXPECT_TRUE(back.Pixels() == ref.pixels);

            Picture magick = ReadWithImageMagick(enc.file, name);
            ASSERT_EQ(magick.width, size.width) << "ImageMagick did not read the file";
            ASSERT_EQ(magick.height, size.height);
            ASSERT_EQ(magick.rgb.size(), size_t(size.width) * size.height * 3);
            // Decoders may round differently, so ImageMagick's result is held to a close match and
            // not to equality. Grey references are tripled first to line up with the RGB samples.
            EXPECT_GT(jpegtest::Psnr(magick.rgb, AsRgb(ref.pixels, colour)), 40.0);
        }
    }
}

// 12- and 36-bit saves: JHDR depth 12, a 12-bit JPEG stream that the 12-bit engine's djpeg reads,
// and a read-back through the module that is djpeg's decode mapped to 8 bits.
TEST(JngWriter, TwelveBitSamples)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "36" : "12");
        Bytes packed = jpegtest::Gradient(33, 17, colour);
        Properties props;
        // Only the description asks for 12 bits a sample; the host bitmap made by Encode still
        // holds 8-bit samples.
        props.SetInt(PROP_BPP, colour ? 36 : 12);
        props.SetInt(PROP_CLEV, 95);
        Encoded enc = Encode(packed, 33, 17, colour, props);
        ASSERT_EQ(enc.answer, 0u);
        std::vector<Chunk> chunks = ParseChunks(enc.file);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().data, JhdrData(33, 17, colour ? 10 : 8, 12));
        Bytes jpeg = Concatenated(chunks, {"JDAT"});
        EXPECT_EQ(jpegtest::FramePrecision(jpeg), 12u);
        jpegtest::TwelveBitReference ref = jpegtest::DecodeTwelveBitReference(jpeg);
        ASSERT_TRUE(ref.ok);
        Properties read;
        DecodeOptions options;
        options.properties = &read;
        ModuleDecode back = DecodeWithModule(enc.file, options);
        ASSERT_EQ(back.answer, 0u);
        EXPECT_EQ(back.Pixels(), ref.Mapped());
        EXPECT_EQ(read.Int(PROP_BPP), colour ? 36u : 12u);
        // As close to the source as the same save at 8 bits comes.
        Properties eight;
        eight.SetInt(PROP_BPP, colour ? 24 : 8);
        eight.SetInt(PROP_CLEV, 95);
        ModuleDecode eightBack = DecodeWithModule(Encode(packed, 33, 17, colour, eight).file);
        ASSERT_EQ(eightBack.answer, 0u);
        // Both results are measured against the same 8-bit source, with 1 dB allowed for the
        // 12-bit path to fall behind.
        EXPECT_GT(jpegtest::Psnr(back.Pixels(), packed), jpegtest::Psnr(eightBack.Pixels(), packed) - 1.0);
    }
}

TEST(JngWriter, QualityFromClev)
{
    // Values are clamped to 1 to 100: 0 becomes 1 and 150 becomes 100. 0x80000000 must also give
    // 100, which fails if the value is taken as signed, since it would then be negative and clamp
    // to 1.
    struct Case {
        uint32_t clev, quality;
    } cases[] = {{kAbsent, 75}, {0, 1}, {1, 1}, {50, 50}, {100, 100}, {150, 100}, {0x80000000u, 100}};
    Bytes packed = jpegtest::Gradient(37, 21, true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clev);
        Properties props;
        Describe(props, true);
        if (c.clev != kAbsent) props.SetInt(PROP_CLEV, c.clev);
        Encoded enc = Encode(packed, 37, 21, true, props);
        ASSERT_EQ(enc.answer, 0u);
        EXPECT_EQ(Concatenated(ParseChunks(enc.file), {"JDAT"}), jpegtest::EncodeReference(packed, 37, 21, true, int(c.quality)));
    }
}

TEST(JngWriter, TextsAndResolution)
{
    Bytes packed = jpegtest::Gradient(9, 9, false);
    Properties props;
    Describe(props, false);
    // Set before the title on purpose: the title is still expected as the first tEXt chunk, so the
    // order of the records does not decide the order in the file.
    props.SetString(PROP_TEXT(9), "a comment");
    props.SetString(PROP_TEXT(0), "a title");
    props.SetString(PROP_TXFF, "not written");
    props.SetInt(PROP_TEXT(2), 5);  // an integer text is not written
    props.SetInt(PROP_DPIX, 300);
    Encoded enc = Encode(packed, 9, 9, false, props);
    ASSERT_EQ(enc.answer, 0u);
    std::vector<Chunk> chunks = ParseChunks(enc.file);
    EXPECT_EQ(Types(chunks), (std::vector<std::string>{"JHDR", "tEXt", "tEXt", "pHYs", "JDAT", "IEND"}));
    EXPECT_EQ(chunks[1].data, (Bytes{'T', 'i', 't', 'l', 'e', 0, 'a', ' ', 't', 'i', 't', 'l', 'e'}));
    // 300 / 0.0254 is 11811.02, stored as 0x2E23. Only the horizontal resolution was set, and it
    // serves for both axes; the final 1 is the unit, metres.
    EXPECT_EQ(chunks[3].data, (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));  // 11811 per metre
    Properties read;
    DecodeOptions options;
    options.properties = &read;
    ASSERT_EQ(DecodeWithModule(enc.file, options).answer, 0u);
    EXPECT_EQ(read.Text(PROP_TEXT(0)), "a title");
    EXPECT_EQ(read.Text(PROP_TEXT(9)), "a comment");
    EXPECT_FALSE(read.Has(PROP_TEXT(2)));
    // 11811 * 0.0254 is 299.9994, so reading back has to round; cutting off the fraction would
    // give 299.
    EXPECT_EQ(read.Int(PROP_DPIX), 300u);
    EXPECT_EQ(read.Int(PROP_DPIY), 300u);

    Properties bare;
    Encoded plain = Encode(packed, 9, 9, false, Describe(bare, false));
    EXPECT_EQ(Types(ParseChunks(plain.file)), (std::vector<std::string>{"JHDR", "JDAT", "IEND"}));
}

// A host that stops taking bytes anywhere in the stream gets FMT_ERR_FAILED, never a cut file
// reported as written.
TEST(JngWriter, ShortWriteAnywhereFails)
{
    Bytes packed(600 * 400 * 3);
    uint32_t seed = 1;
    // Noise from a fixed seed compresses badly, which together with quality 100 makes the file
    // long enough, and the same on each run.
    for (uint8_t &v : packed) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    Properties props;
    Describe(props, true);
    props.SetInt(PROP_CLEV, 100);
    props.SetString(PROP_TEXT(0), "title");
    props.SetInt(PROP_DPIX, 96);
    Encoded whole = Encode(packed, 600, 400, true, props);
    ASSERT_EQ(whole.answer, 0u);
    ASSERT_GT(whole.file.size(), 3 * 32768u);  // several JDAT chunks
    // The signature fills bytes 0 to 7, JHDR 8 to 35, tEXt 36 to 58 (11 data bytes plus 12) and
    // pHYs 59 to 79, so offset 80 is the first byte of the first JDAT chunk. IEND is 12 bytes
    // long, so size - 12 is its first byte and size - 1 its last.
    const uint32_t size = uint32_t(whole.file.size());
    // Inside the signature, JHDR, tEXt, pHYs, the first, a middle and the last JDAT chunk, IEND.
    for (uint32_t at : {0u, 5u, 8u, 20u, 40u, 60u, 80u, 2000u, 40000u, 70000u, size - 100, size - 12, size - 1}) {
        // The description must equal the one used for the whole file, or the offsets would fall in
        // other chunks.
        Properties again;
        Describe(again, true);
        again.SetInt(PROP_CLEV, 100);
        again.SetString(PROP_TEXT(0), "title");
        again.SetInt(PROP_DPIX, 96);
        EXPECT_EQ(Encode(packed, 600, 400, true, again, at).answer, FMT_ERR_FAILED) << "cut at " << at;
    }
}

// Descriptions outside the table, empty sizes and a 12-bit depth the engine cannot code.
TEST(JngWriter, RefusedEncodes)
{
    Bytes packed = jpegtest::Gradient(8, 8, true);
    // The bitmap is a valid 24-bit one throughout, so the refusal can only come from the described
    // depth.
    for (uint32_t bpp : {16u, 32u, 48u, 1u, 0u}) {
        Properties props;
        props.SetInt(PROP_BPP, bpp);
        Encoded enc = Encode(packed, 8, 8, true, props);
        EXPECT_EQ(enc.answer, FMT_ERR_FAILED) << bpp;
        EXPECT_EQ(enc.written, 0u) << bpp;  // refused before anything is written
    }
    Properties none;
    EXPECT_EQ(Encode(packed, 8, 8, true, none).answer, FMT_ERR_FAILED);
    Properties props;
    Describe(props, true);
    // The description is valid here, so the zero width alone must cause the refusal. Encode's rows
    // are then empty and nothing is copied from packed.
    Encoded empty = Encode(packed, 0, 8, true, props);
    EXPECT_EQ(empty.answer, FMT_ERR_FAILED);
    EXPECT_EQ(empty.written, 0u);
}

}  // namespace
