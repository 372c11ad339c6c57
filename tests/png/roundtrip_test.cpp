// Every PngSuite file the reader accepts, decoded and written again with the bit depth, grey flag
// and interlacing its decode reported, decodes to the same host bitmap.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "png_encode_fixtures.h"

namespace pngtest {
namespace {

std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    DIR *dir = opendir(testhost::CorpusPath("png").c_str());
    if (!dir) return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Sub-byte grey saves take samples, not levels: what a host does with the grey bitmap it decoded.
void LevelsToSamples(testhost::Bitmap &b, uint32_t bitDepth)
{
    const uint32_t max = (1u << bitDepth) - 1;
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x) b.row(y)[x] = uint8_t(b.row(y)[x] * max / 255);
}

TEST(PngRoundTrip, EverySuiteFileTheReaderAccepts)
{
    const std::vector<std::string> names = SuiteFiles();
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
