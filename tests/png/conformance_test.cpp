// Every PngSuite file through the module's entry points against libpng's full-depth decode put
// through the module's documented rules; the corrupt x* files against the answers the decoder gives
// for them; interlaced and plain versions of the same picture against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "png_fixtures.h"

namespace pngtest {
namespace {

enum class Expect { Match, Refused };

// The corrupt files. A wrong signature or a header outside the standard gives no page; the module
// does not act on CRCs, so files whose only fault is a CRC decode like intact ones.
const std::map<std::string, Expect> kCorrupt = {
    {"xs1n0g01.png", Expect::Refused},  // signature byte 1 has its top bit cleared
    {"xs2n0g01.png", Expect::Refused},  // signature byte 2 is 'Q'
    {"xs4n0g01.png", Expect::Refused},  // signature byte 4 in lower case
    {"xs7n0g01.png", Expect::Refused},  // signature byte 7 is a space
    {"xcrn0g04.png", Expect::Refused},  // CR bytes added to the signature
    {"xlfn0g04.png", Expect::Refused},  // LF bytes added to the signature
    {"xc1n0g08.png", Expect::Refused},  // colour type 1
    {"xc9n2c08.png", Expect::Refused},  // colour type 9
    {"xd0n2c08.png", Expect::Refused},  // bit depth 0
    {"xd3n2c08.png", Expect::Refused},  // bit depth 3
    {"xd9n2c08.png", Expect::Refused},  // bit depth 99
    {"xcsn0g01.png", Expect::Match},    // wrong IDAT CRC
    {"xhdn0g08.png", Expect::Match},    // wrong IHDR CRC
};

std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath("png")))
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Expect Expected(const std::string &name)
{
    auto it = kCorrupt.find(name);
    return it == kCorrupt.end() ? Expect::Match : it->second;
}

class PngSuite : public testing::TestWithParam<std::string> {};

TEST_P(PngSuite, MatchesLibpngOrIsRefused)
{
    const std::string name = GetParam();
    if (name[0] == 'x') {
        ASSERT_TRUE(kCorrupt.count(name)) << "corrupt file without an expected answer";
    }
    Bytes file = testhost::ReadFile(testhost::CorpusPath("png/" + name));
    testhost::Properties properties;
    DecodeOptions options;
    options.properties = &properties;
    ModuleResult m = DecodeWithModule(file, options);

    if (Expected(name) == Expect::Refused) {
        EXPECT_EQ(m.pages, 0u);
        EXPECT_EQ(m.infoAnswer, FMT_ERR_DATA);
        EXPECT_EQ(m.decodeAnswer, FMT_ERR_DATA);
        EXPECT_EQ(m.colourCount, 0xDEADBEEFu) << "nothing is written for a refused file";
        EXPECT_EQ(properties.list().Count, 0);
        return;
    }
    Reference ref = DecodeWithLibpng(file);
    ASSERT_TRUE(ref.ok) << ref.error;
    ASSERT_EQ(m.pages, 1u);
    ASSERT_EQ(m.infoAnswer, 0u);
    ASSERT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.info.Width, ref.width);
    EXPECT_EQ(m.info.Height, ref.height);
    EXPECT_EQ(m.info.PixelKind, ref.pixelKind);
    EXPECT_EQ(ModuleRgb(m), ref.rgb);
    EXPECT_TRUE(m.bitmap.PaddingIs(0xA5)) << "padding bytes were written";

    const int channels = ref.colourType == 2 ? 3 : ref.colourType == 4 ? 2 : ref.colourType == 6 ? 4 : 1;
    EXPECT_EQ(properties.Int(PROP_BPP), uint32_t(ref.bitDepth * channels));
    EXPECT_EQ(properties.Int(PROP_GRAY), ref.colourType == 0 || ref.colourType == 4 ? 1u : 0u);
    EXPECT_EQ(properties.Int(PROP_INRL), ref.interlace ? 1u : 0u);
    EXPECT_EQ(m.flags, ref.colourType == 2 || ref.colourType == 6 ? uint32_t(PAGE_RGB_ORDER) : 0u);
    if (ref.colourType == 3) {
        Bytes indices;
        for (uint32_t y = 0; y < m.bitmap.height; ++y)
            for (uint32_t x = 0; x < m.bitmap.width; ++x)
                indices.push_back(ref.bitDepth == 1 ? (m.bitmap.row(y)[x / 8] >> (7 - x % 8)) & 1 : m.bitmap.row(y)[x]);
        EXPECT_EQ(indices, ref.indices) << "palette images keep their indices";
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PngSuite, testing::ValuesIn(SuiteFiles()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param.substr(0, info.param.size() - 4);
                         });

TEST(PngSuiteInterlace, InterlacedAndPlainGiveTheSameBitmap)
{
    int pairs = 0;
    for (const std::string &name : SuiteFiles()) {
        // basi0g01 and basn0g01, s05i3p02 and s05n3p02: the fourth letter names the interlace.
        if (name[0] == 'x' || name[3] != 'i') continue;
        std::string plain = name;
        plain[3] = 'n';
        if (!std::filesystem::exists(testhost::CorpusPath("png/" + plain))) continue;
        ModuleResult a = DecodeWithModule(testhost::ReadFile(testhost::CorpusPath("png/" + name)));
        ModuleResult b = DecodeWithModule(testhost::ReadFile(testhost::CorpusPath("png/" + plain)));
        ASSERT_EQ(a.decodeAnswer, 0u) << name;
        EXPECT_EQ(ModuleRgb(a), ModuleRgb(b)) << name << " against " << plain;
        EXPECT_EQ(a.bitmap.bits, b.bitmap.bits) << name << " against " << plain;
        ++pairs;
    }
    EXPECT_GE(pairs, 20);
}

}  // namespace
}  // namespace pngtest
