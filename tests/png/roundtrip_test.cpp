// Every PngSuite file the reader accepts, decoded and written again with the bit depth, grey flag
// and interlacing its decode reported, decodes to the same host bitmap.
#include <gtest/gtest.h>

#include "png_encode_fixtures.h"

namespace pngtest {
namespace {

TEST(PngRoundTrip, EverySuiteFileTheReaderAccepts)
{
    const std::vector<std::string> names = SuiteFileNames();
    ASSERT_GT(names.size(), 100u);
    uint32_t written = 0;
    for (const std::string &name : names) {
        testhost::Properties decoded;
        DecodeOptions options;
        options.properties = &decoded;
        ModuleResult first = DecodeWithModule(testhost::ReadFile(testhost::CorpusPath("png/" + name)), options);
        if (first.decodeAnswer != 0 || first.pages != 1) continue;

        testhost::Properties save;
        for (uint32_t key : {PROP_BPP, PROP_GRAY, PROP_INRL}) save.SetInt(key, decoded.Int(key));
        const uint32_t bpp = decoded.Int(PROP_BPP), grey = decoded.Int(PROP_GRAY);
        testhost::Bitmap bitmap = first.bitmap;
        if (grey && (bpp == 2 || bpp == 4)) LevelsToSamples(bitmap, bpp);
        Encoded e = EncodeWithModule(save, bitmap, first.palette, first.colourCount);
        ASSERT_EQ(e.answer, 0u) << name;
        ASSERT_EQ(testhost::BitsPerPixel(e.pixelKind), first.bitmap.bitsPerPixel) << name;
        ModuleResult second = DecodeWithModule(e.file);
        ASSERT_EQ(second.decodeAnswer, 0u) << name;
        EXPECT_EQ(second.info.PixelKind, first.info.PixelKind) << name;
        EXPECT_EQ(ModuleRgb(second), ModuleRgb(first)) << name;
        ++written;
    }
    EXPECT_GT(written, 100u);
}

}  // namespace
}  // namespace pngtest
