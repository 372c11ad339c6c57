// JNG pages for hosts that ask for extended output: alpha kept beside each pixel as libjpeg-turbo
// and libpng decode the colour and alpha streams, and 12-bit colour handed over whole.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "jng_fixtures.h"
#include "jpeg_reference.h"
#include "jpeg_twelve_reference.h"

using namespace jngtest;
using namespace testhost;

namespace {

const char *const kAlphaFiles[] = {
    "colour_alpha_png.jng", "grey_alpha_png.jng", "binary_alpha.jng", "small_alpha_png.jng",
    "colour_alpha_jpeg.jng", "alpha_jdaa_lower_after.jng", "alpha_png_after_jdat.jng",
};

// Colour samples then alpha, pixel by pixel.
Bytes Interleaved(const Reference &ref)
{
    Bytes out;
    for (size_t p = 0; p < ref.alpha.size(); ++p) {
        out.insert(out.end(), ref.colour.begin() + long(p * ref.channels), ref.colour.begin() + long((p + 1) * ref.channels));
        out.push_back(ref.alpha[p]);
    }
    return out;
}

TEST(JngExtended, AlphaKeptAsTheReferenceDecodesIt)
{
    for (const char *name : kAlphaFiles) {
        SCOPED_TRACE(name);
        const Bytes file = Corpus(name);
        const Reference ref = DecodeReference(file);
        ASSERT_TRUE(ref.ok);
        ASSERT_FALSE(ref.alpha.empty());
        for (uint32_t readChunk : {UINT32_MAX, 7u}) {
            DecodeOptions options;
            options.value = FMT_OPTIONS(FMT_OPT_ALPHA);
            options.readChunk = readChunk;
            const ModuleDecode got = DecodeWithModule(file, options);
            ASSERT_EQ(got.answer, 0u);
            EXPECT_EQ(got.info.PixelKind, ref.channels == 3 ? uint32_t(PIXEL_RGBA) : uint32_t(PIXEL_GRAY_ALPHA));
            EXPECT_EQ(got.colourCount, 0u);
            EXPECT_EQ(got.flags & PAGE_DAMAGED, 0u);
            EXPECT_TRUE(got.Pixels() == Interleaved(ref));
            EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        }
    }
}

// Opaque pages keep their kinds and bytes whatever the host asks for.
TEST(JngExtended, OpaquePagesKeepTheirKinds)
{
    for (const char *name : {"colour.jng", "grey.jng"}) {
        SCOPED_TRACE(name);
        DecodeOptions options;
        options.value = FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH);
        const ModuleDecode got = DecodeWithModule(Corpus(name), options);
        const ModuleDecode classic = DecodeWithModule(Corpus(name));
        EXPECT_EQ(got.info.PixelKind, classic.info.PixelKind);
        EXPECT_TRUE(got.Pixels() == classic.Pixels());
    }
}

// Alpha pages decoded and saved by a host that keeps alpha: libpng reads back the very alpha, the
// colour comes back as JPEG keeps it, and the module reads the file as it read the source.
TEST(JngExtended, AlphaSavedAsPngData)
{
    const uint32_t value = FMT_OPTIONS(FMT_OPT_ALPHA);
    for (const char *name : kAlphaFiles) {
        SCOPED_TRACE(name);
        DecodeOptions decode;
        decode.value = value;
        const ModuleDecode source = DecodeWithModule(Corpus(name), decode);
        ASSERT_EQ(source.answer, 0u);
        const bool colour = source.info.PixelKind == PIXEL_RGBA;
        MemoryStream stream;
        {
            Handle handle(FMT_KIND_JNG, Functions(&stream), value);
            Properties props;
            props.SetInt(PROP_BPP, colour ? 32 : 16);
            props.SetInt(PROP_CLEV, 95);
            uint32_t kind = 0, colours = 7, flags = 0;
            ASSERT_EQ(fmt_VerifySaveFMT(handle.get(), props.get(), &kind, &colours, &flags), 0u);
            EXPECT_EQ(kind, source.info.PixelKind);
            EXPECT_EQ(colours, 0u);
            ASSERT_EQ(fmt_EncodePage(handle.get(), props.get(), source.info.Width, source.info.Height,
                                     source.bitmap.bits.data(), nullptr, 0, 0),
                      0u);
        }
        const Reference back = DecodeReference(stream.data);
        ASSERT_TRUE(back.ok);
        const uint32_t channels = colour ? 4 : 2;
        const Bytes pixels = source.Pixels();
        Bytes alpha, samples;
        for (size_t i = 0; i < pixels.size(); ++i) (i % channels == channels - 1 ? alpha : samples).push_back(pixels[i]);
        EXPECT_TRUE(back.alpha == alpha);
        EXPECT_GT(jpegtest::Psnr(back.colour, samples), 35.0);
        const ModuleDecode again = DecodeWithModule(stream.data, decode);
        EXPECT_EQ(again.info.PixelKind, source.info.PixelKind);
        EXPECT_TRUE(again.Pixels() == Interleaved(back));
    }
}

// An 8-bit PNG alpha stream of width x height: each row's filter byte 0, then a ramp.
Bytes AlphaIdat(uint32_t width, uint32_t height, Bytes *plane)
{
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            plane->push_back(uint8_t(x * 7 + y * 3));
            raw.push_back(plane->back());
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

// A 12-bit colour stream with and without a PNG alpha stream: full-depth hosts get djpeg's 12-bit
// samples whole, and alpha (0 to 255 in the file) scaled to 12 bits beside them.
TEST(JngExtended, TwelveBitColourWhole)
{
    const Bytes twelve = ReadFile(CorpusPath("jpeg/monkey12.jpg"));
    const jpegtest::TwelveBitReference ref = jpegtest::DecodeTwelveBitReference(twelve);
    ASSERT_TRUE(ref.ok);
    Bytes plane;
    const Bytes idat = AlphaIdat(ref.width, ref.height, &plane);
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        std::vector<Chunk> chunks = {{"JHDR", JhdrData(ref.width, ref.height, alpha ? 14 : 10, 12, alpha ? 8 : 0)}};
        chunks.push_back({"JDAT", twelve});
        if (alpha) chunks.push_back({"IDAT", idat});
        Properties props;
        DecodeOptions options;
        options.value = FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH);
        options.properties = &props;
        const ModuleDecode got = DecodeWithModule(BuildJng(chunks), options);
        ASSERT_EQ(got.answer, 0u);
        EXPECT_EQ(got.info.PixelKind, alpha ? uint32_t(PIXEL_RGBA16) : uint32_t(PIXEL_RGB16));
        EXPECT_EQ(got.flags & PAGE_DAMAGED, 0u);
        EXPECT_EQ(props.Int(PROP_BPP), 36u);
        const Bytes packed = got.Pixels();
        std::vector<uint16_t> samples(packed.size() / 2);
        std::memcpy(samples.data(), packed.data(), packed.size());
        std::vector<uint16_t> want;
        for (size_t p = 0; p < size_t(ref.width) * ref.height; ++p) {
            want.insert(want.end(), ref.samples.begin() + long(3 * p), ref.samples.begin() + long(3 * p + 3));
            if (alpha) want.push_back(uint16_t(jpegtest::TwelveOf(plane[p])));
        }
        EXPECT_TRUE(samples == want);
    }
}

}  // namespace
