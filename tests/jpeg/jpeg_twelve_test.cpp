// 12-bit JPEG through the entry points: files decode to the samples of the 12-bit engine's own
// djpeg mapped to 8 bits by the module's rule, and 12- and 36-bit saves write 12-bit frames that
// djpeg reads and that read back as its decode says.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_reference.h"
#include "jpeg_twelve_reference.h"

using namespace testhost;
using namespace jpegtest;

namespace {

std::vector<uint8_t> Monkey() { return ReadFile(CorpusPath("jpeg/monkey12.jpg")); }

// Comment segments of 60000 bytes before the first one, so the header spans several reads.
std::vector<uint8_t> WithLongHeader(const std::vector<uint8_t> &bytes, int segments)
{
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 2);
    for (int i = 0; i < segments; ++i) {
        const uint32_t length = 60000;
        out.insert(out.end(), {0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        out.insert(out.end(), length - 2, uint8_t('a' + i));
    }
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    return out;
}

void ExpectMatchesReference(const ModuleDecode &got, const TwelveBitReference &ref)
{
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(got.infoAnswer, 0u);
    ASSERT_EQ(got.answer, 0u);
    EXPECT_EQ(got.info.Width, ref.width);
    EXPECT_EQ(got.info.Height, ref.height);
    EXPECT_EQ(got.info.PixelKind, ref.components == 3 ? uint32_t(PIXEL_RGB) : uint32_t(PIXEL_GRAY));
    EXPECT_FALSE(got.flags & PAGE_DAMAGED);
    EXPECT_EQ(Packed(got.bitmap), ref.Mapped());
    EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
}

// The host's 16-bit samples of a full-depth page, in its byte order.
std::vector<uint16_t> WideSamples(const Bitmap &bitmap)
{
    std::vector<uint8_t> bytes = Packed(bitmap);
    std::vector<uint16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// A host that asked for full depth: the 12-bit samples djpeg gives, whole, grey and colour alike,
// and 'BPP ' saying 12 bits a sample; 8-bit files stay as they were.
TEST(JpegTwelveBit, FullDepthHostsGetTheSamplesWhole)
{
    std::vector<uint8_t> colour = Monkey();
    TwelveBitReference ref = DecodeTwelveBitReference(colour);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.components, 3u);
    Properties props;
    ModuleDecode got = DecodeWithModule(colour, props.get(), FMT_OPTIONS(FMT_OPT_FULL_DEPTH));
    ASSERT_EQ(got.answer, 0u);
    EXPECT_EQ(got.info.PixelKind, uint32_t(PIXEL_RGB16));
    EXPECT_TRUE(got.flags & PAGE_RGB_ORDER);
    EXPECT_TRUE(WideSamples(got.bitmap) == ref.samples);
    EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
    EXPECT_EQ(props.Int(PROP_BPP), 36u);

    // The alpha option alone changes nothing for a JPEG.
    ModuleDecode classic = DecodeWithModule(colour, nullptr, FMT_OPTIONS(FMT_OPT_ALPHA));
    EXPECT_EQ(classic.info.PixelKind, uint32_t(PIXEL_RGB));
    EXPECT_EQ(Packed(classic.bitmap), ref.Mapped());

    ModuleDecode eight = DecodeWithModule(ReadFile(CorpusPath("jpeg/hopper.jpg")), nullptr,
                                          FMT_OPTIONS(FMT_OPT_FULL_DEPTH));
    EXPECT_EQ(eight.info.PixelKind, uint32_t(PIXEL_RGB));
    EXPECT_EQ(Packed(eight.bitmap), Packed(DecodeWithModule(ReadFile(CorpusPath("jpeg/hopper.jpg"))).bitmap));
}

TEST(JpegTwelveBit, CorpusFileIsItsEnginesDecodeMapped)
{
    std::vector<uint8_t> bytes = Monkey();
    ASSERT_EQ(FramePrecision(bytes), 12u);
    TwelveBitReference ref = DecodeTwelveBitReference(bytes);
    ASSERT_TRUE(ref.ok);
    // The rule is a scaling, not the top 8 bits: some sample tells them apart.
    bool differsFromShift = false;
    for (uint16_t s : ref.samples) differsFromShift |= EightOf(s) != (s >> 4);
    EXPECT_TRUE(differsFromShift);

    Properties props;
    ModuleDecode got = DecodeWithModule(bytes, props.get());
    ExpectMatchesReference(got, ref);
    EXPECT_EQ(props.Int(PROP_BPP), 24u);  // the host's samples are 8 bits
    EXPECT_EQ(props.Int(PROP_GRAY), 0u);
}

// The 8-bit engine reads the header first and gives way to the 12-bit one, which must see the same
// bytes however the host hands them over, a header longer than one read included.
TEST(JpegTwelveBit, HeaderReadTwiceWhateverTheReads)
{
    std::vector<uint8_t> bytes = Monkey();
    TwelveBitReference ref = DecodeTwelveBitReference(bytes);
    struct Row {
        int segments;
        uint32_t readChunk;
    } rows[] = {{0, 1}, {0, 7}, {0, 4096}, {4, UINT32_MAX}, {4, 65521}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.segments << " comment segments, reads of " << row.readChunk);
        MemoryStream stream(WithLongHeader(bytes, row.segments));
        stream.readChunk = row.readChunk;
        ExpectMatchesReference(DecodeWithModule(stream), ref);
    }
}

// A bitmap in the module's layout holding packed rows.
Bitmap ToBitmap(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height, bool colour)
{
    Bitmap bitmap(width, height, colour ? 24 : 8, kPadding);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(bitmap.row(y), packed.data() + size_t(y) * bitmap.rowBytes(), bitmap.rowBytes());
    return bitmap;
}

std::vector<uint8_t> Save(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height, bool colour,
                          uint32_t bpp, uint32_t quality = 90)
{
    MemoryStream stream;
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    Bitmap bitmap = ToBitmap(packed, width, height, colour);
    Properties props;
    props.SetInt(PROP_BPP, bpp);
    props.SetInt(PROP_GRAY, colour ? 0 : 1);
    props.SetInt(PROP_CLEV, quality);
    uint32_t kind = 0, colours = 0, flags = 0;
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), props.get(), &kind, &colours, &flags), 0u);
    EXPECT_EQ(fmt_EncodePage(handle.get(), props.get(), width, height, bitmap.bits.data(), nullptr, 0, 0), 0u);
    return stream.data;
}

// The photograph's samples by the module's 8-bit decode of the corpus file.
std::vector<uint8_t> Photo(bool colour, uint32_t *width, uint32_t *height)
{
    ModuleDecode photo = DecodeWithModule(ReadFile(CorpusPath(colour ? "jpeg/hopper.jpg" : "jpeg/hopper_gray.jpg")));
    EXPECT_EQ(photo.answer, 0u);
    *width = photo.info.Width;
    *height = photo.info.Height;
    return Packed(photo.bitmap);
}

TEST(JpegTwelveBit, SavesReadBackAsDjpegReadsThem)
{
    struct Row {
        const char *name;
        bool colour, photographic;
    } rows[] = {{"colour photo", true, true}, {"grey photo", false, true}, {"flat colour", true, false},
                {"flat grey", false, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t width = 37, height = 21;
        std::vector<uint8_t> source;
        if (row.photographic) {
            source = Photo(row.colour, &width, &height);
        } else {
            source.resize(size_t(width) * height * (row.colour ? 3 : 1));
            for (size_t i = 0; i < source.size(); ++i) source[i] = row.colour ? uint8_t(40 + 70 * (i % 3)) : 131;
        }
        std::vector<uint8_t> file = Save(source, width, height, row.colour, row.colour ? 36 : 12);
        EXPECT_EQ(FramePrecision(file), 12u);
        TwelveBitReference ref = DecodeTwelveBitReference(file);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(ref.components, row.colour ? 3u : 1u);
        ModuleDecode back = DecodeWithModule(file);
        ExpectMatchesReference(back, ref);
        if (row.photographic) {
            EXPECT_GT(Psnr(Packed(back.bitmap), source), 35.0);
        } else {
            EXPECT_EQ(Packed(back.bitmap), source);  // 8 -> 12 -> 8 with nothing lost in between
        }
    }
}

// 12-bit grey and colour files of the module's own, read by a full-depth host: djpeg's samples whole.
TEST(JpegTwelveBit, FullDepthGreyAndColourAsDjpeg)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> source = Photo(colour, &width, &height);
        const std::vector<uint8_t> file = Save(source, width, height, colour, colour ? 36 : 12);
        TwelveBitReference ref = DecodeTwelveBitReference(file);
        ASSERT_TRUE(ref.ok);
        Properties props;
        ModuleDecode got = DecodeWithModule(file, props.get(), FMT_OPTIONS(FMT_OPT_FULL_DEPTH | FMT_OPT_ALPHA));
        ASSERT_EQ(got.answer, 0u);
        EXPECT_EQ(got.info.PixelKind, colour ? uint32_t(PIXEL_RGB16) : uint32_t(PIXEL_GRAY16));
        if (!colour) {
            EXPECT_EQ(got.colourCount, 0u) << "16-bit grey has no palette";
        }
        EXPECT_TRUE(WideSamples(got.bitmap) == ref.samples);
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        EXPECT_EQ(props.Int(PROP_BPP), colour ? 36u : 12u);
    }
}

// The saved samples are the host's scaled by the rule: a flat page of each host value reaches djpeg
// as that value's 12-bit image, give or take the coder's rounding of one level.
// A host that asked for full depth saves 12-bit JPEGs from 16-bit samples of 0 to 4095: the file
// decodes (djpeg12) to what the 12-bit cjpeg makes of the same samples.
TEST(JpegTwelveBit, FullDepthSavesTakeTwelveBitSamples)
{
    const uint32_t width = 37, height = 23;
    for (uint32_t components : {1u, 3u}) {
        std::vector<uint16_t> samples(size_t(width) * height * components);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i * 131 + (i / width) * 977) % 4096);
        testhost::Properties p;
        p.SetInt(PROP_BPP, components == 3 ? 36 : 12);
        p.SetInt(PROP_GRAY, components == 1);
        testhost::MemoryStream out;
        testhost::Handle h(FMT_KIND_JPEG, testhost::Functions(&out), FMT_OPTIONS(FMT_OPT_FULL_DEPTH));
        uint32_t kind = 0, colours = 7, flags = 0;
        ASSERT_EQ(fmt_VerifySaveFMT(h.get(), p.get(), &kind, &colours, &flags), 0u);
        EXPECT_EQ(kind, components == 3 ? uint32_t(PIXEL_RGB16) : uint32_t(PIXEL_GRAY16));
        testhost::Bitmap bitmap(width, height, 16 * components);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(bitmap.row(y), &samples[size_t(y) * width * components], size_t(width) * components * 2);
        ASSERT_EQ(fmt_EncodePage(h.get(), p.get(), width, height, bitmap.bits.data(), nullptr, 0, 0), 0u);
        TwelveBitReference written = DecodeTwelveBitReference(out.data);
        TwelveBitReference reference = DecodeTwelveBitReference(EncodeTwelveBitReference(samples, width, height,
                                                                                         components, 75));
        ASSERT_TRUE(written.ok && reference.ok) << components;
        EXPECT_EQ(written.samples, reference.samples) << components;
    }
}

TEST(JpegTwelveBit, SavedSamplesAreScaledNotShifted)
{
    for (uint32_t value : {0u, 1u, 17u, 128u, 200u, 254u, 255u}) {
        SCOPED_TRACE(value);
        std::vector<uint8_t> flat(16 * 16, uint8_t(value));
        TwelveBitReference ref = DecodeTwelveBitReference(Save(flat, 16, 16, false, 12, 100));
        ASSERT_TRUE(ref.ok);
        for (uint16_t s : ref.samples) EXPECT_NEAR(int(s), int(TwelveOf(value)), 1);
    }
}

// Precision follows each save: an 8-bit save on a handle that saved 12 bits writes 8 bits again.
TEST(JpegTwelveBit, EachSaveTakesItsOwnPrecision)
{
    MemoryStream stream;
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    std::vector<uint8_t> packed = Gradient(9, 5, true);
    Bitmap bitmap = ToBitmap(packed, 9, 5, true);
    for (uint32_t bpp : {36u, 24u, 36u}) {
        SCOPED_TRACE(bpp);
        stream = MemoryStream();
        Properties props;
        props.SetInt(PROP_BPP, bpp);
        ASSERT_EQ(fmt_EncodePage(handle.get(), props.get(), 9, 5, bitmap.bits.data(), nullptr, 0, 0), 0u);
        EXPECT_EQ(FramePrecision(stream.data), bpp == 36 ? 12u : 8u);
        EXPECT_EQ(DecodeReference(stream.data).ok, bpp == 24);  // Debian's libjpeg reads 8 bits only
        EXPECT_EQ(DecodeTwelveBitReference(stream.data).ok, bpp == 36);
    }
}

}  // namespace
