// Extended output of PNG pages: every PngSuite file decoded by a host that asks for alpha, full depth
// or both, against libpng's expanded decode (png_set_expand, png_set_tRNS_to_alpha,
// png_set_expand_16, no stripping). Both sides are brought to 16-bit RGBA, so any lost sample, alpha
// or precision shows; the pixel kinds follow a table by colour type, depth and transparency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "png_encode_fixtures.h"
#include "png_fixtures.h"

namespace pngtest {
namespace {

uint16_t LoadHost16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The module's bitmap as 16-bit RGBA: 8-bit samples times 257, palettes looked up.
Wide ModuleWide(const ModuleResult &m)
{
    const testhost::Bitmap &b = m.bitmap;
    const bool rgbOrder = (m.flags & PAGE_RGB_ORDER) != 0;
    Wide out;
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint8_t *row = b.row(y);
        for (uint32_t x = 0; x < b.width; ++x) {
            uint32_t s[4] = {0, 0, 0, 65535};
            const uint8_t *p;
            switch (m.info.PixelKind) {
            case PIXEL_BILEVEL:
            case PIXEL_GRAY:
            case PIXEL_INDEXED: {
                const uint32_t index = m.info.PixelKind == PIXEL_BILEVEL ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                p = m.palette + 4 * index;
                s[0] = p[2] * 257u, s[1] = p[1] * 257u, s[2] = p[0] * 257u;
                break;
            }
            case PIXEL_RGB:
            case PIXEL_RGBA: {
                const uint32_t size = m.info.PixelKind == PIXEL_RGB ? 3 : 4;
                p = row + size * x;
                for (uint32_t k = 0; k < size; ++k) s[k] = p[k] * 257u;
                if (!rgbOrder) std::swap(s[0], s[2]);
                break;
            }
            case PIXEL_GRAY_ALPHA:
                p = row + 2 * x;
                s[0] = s[1] = s[2] = p[0] * 257u;
                s[3] = p[1] * 257u;
                break;
            case PIXEL_GRAY16:
            case PIXEL_GRAY_ALPHA16: {
                const uint32_t size = m.info.PixelKind == PIXEL_GRAY16 ? 2 : 4;
                p = row + size * x;
                s[0] = s[1] = s[2] = LoadHost16(p);
                if (size == 4) s[3] = LoadHost16(p + 2);
                break;
            }
            case PIXEL_RGB16:
            case PIXEL_RGBA16: {
                const uint32_t samples = m.info.PixelKind == PIXEL_RGB16 ? 3 : 4;
                p = row + 2 * samples * x;
                for (uint32_t k = 0; k < samples; ++k) s[k] = LoadHost16(p + 2 * k);
                if (!rgbOrder) std::swap(s[0], s[2]);
                break;
            }
            default:
                ADD_FAILURE() << "unknown pixel kind " << m.info.PixelKind;
                return out;
            }
            out.insert(out.end(), {uint16_t(s[0]), uint16_t(s[1]), uint16_t(s[2]), uint16_t(s[3])});
        }
    }
    return out;
}

// The kind a host asking for both options receives, by colour type, 16-bit depth and transparency.
const std::map<std::tuple<int, bool, bool>, uint32_t> kFullKinds = {
    {{0, false, false}, PIXEL_GRAY},    {{0, false, true}, PIXEL_GRAY_ALPHA},
    {{0, true, false}, PIXEL_GRAY16},   {{0, true, true}, PIXEL_GRAY_ALPHA16},
    {{2, false, false}, PIXEL_RGB},     {{2, false, true}, PIXEL_RGBA},
    {{2, true, false}, PIXEL_RGB16},    {{2, true, true}, PIXEL_RGBA16},
    {{3, false, false}, PIXEL_INDEXED}, {{3, false, true}, PIXEL_RGBA},
    {{4, false, true}, PIXEL_GRAY_ALPHA}, {{4, true, true}, PIXEL_GRAY_ALPHA16},
    {{6, false, true}, PIXEL_RGBA},     {{6, true, true}, PIXEL_RGBA16},
};

uint32_t Narrow(uint32_t kind)
{
    switch (kind) {
    case PIXEL_GRAY_ALPHA16: return PIXEL_GRAY_ALPHA;
    case PIXEL_RGBA16: return PIXEL_RGBA;
    case PIXEL_GRAY16: return PIXEL_GRAY;
    case PIXEL_RGB16: return PIXEL_RGB;
    default: return kind;
    }
}

uint32_t ExpectedKind(const Expanded &e, uint32_t options)
{
    uint32_t kind = kFullKinds.at({e.colourType, e.bitDepth == 16, e.transparent});
    if (kind == PIXEL_GRAY && e.bitDepth == 1) kind = PIXEL_BILEVEL;
    if (kind == PIXEL_INDEXED && e.bitDepth == 1) kind = PIXEL_BILEVEL;
    if (!(options & FMT_OPT_FULL_DEPTH)) kind = Narrow(kind);
    if (!(options & FMT_OPT_ALPHA) && e.transparent) {
        // Without alpha only 16-bit pages are extended: composed at full depth.
        const bool grey = (e.colourType & 2) == 0;
        if (e.bitDepth == 16) return grey ? PIXEL_GRAY16 : PIXEL_RGB16;
    }
    return kind;
}

// What the reference becomes for a host with these options: 16-bit samples reduced as the module
// reduces them unless full depth was asked for; alpha composed over white unless alpha was.
Wide Expected(const Expanded &e, uint32_t options)
{
    Wide w = e.pixels;
    for (size_t i = 0; i < w.size(); i += 4) {
        if (!(options & FMT_OPT_FULL_DEPTH) && e.bitDepth == 16)
            for (int k = 0; k < 4; ++k) w[i + k] = uint16_t(Reduce16(w[i + k]) * 257u);
        if (!(options & FMT_OPT_ALPHA)) {
            const uint32_t a = w[i + 3];
            for (int k = 0; k < 3; ++k) w[i + k] = uint16_t((w[i + k] * a + 65535u * (65535u - a) + 32767u) / 65535u);
            w[i + 3] = 65535;
        }
    }
    return w;
}

std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath("png"))) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ExtendedSuite : public testing::TestWithParam<std::tuple<std::string, uint32_t>> {};

TEST_P(ExtendedSuite, MatchesLibpngExpanded)
{
    const auto [name, options] = GetParam();
    const Bytes file = testhost::ReadFile(testhost::CorpusPath("png/" + name));
    const Expanded ref = DecodeExpanded(file);
    ASSERT_TRUE(ref.ok);
    DecodeOptions decode;
    decode.value = FMT_OPTIONS(options);
    const ModuleResult m = DecodeWithModule(file, decode);
    ASSERT_EQ(m.decodeAnswer, 0u);
    // A host without full depth keeps today's 8-bit pages where nothing is extended; those are the
    // classic conformance test's.
    const bool extended = (options & FMT_OPT_ALPHA ? ref.transparent : false) ||
                          (options & FMT_OPT_FULL_DEPTH ? ref.bitDepth == 16 : false);
    if (!extended) {
        EXPECT_LE(m.info.PixelKind, uint32_t(PIXEL_RGB));
        return;
    }
    EXPECT_EQ(m.info.PixelKind, ExpectedKind(ref, options));
    EXPECT_EQ(m.colourCount, 0u) << "extended kinds have no palette";
    const Wide got = ModuleWide(m);
    const Wide want = Expected(ref, options);
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at pixel " << first / 4 << " sample " << first % 4 << ": "
                                 << got[first] << " for " << want[first];
}

INSTANTIATE_TEST_SUITE_P(PngSuite, ExtendedSuite,
                         testing::Combine(testing::ValuesIn(SuiteFiles()),
                                          testing::Values(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH, FMT_OPT_ALPHA,
                                                          FMT_OPT_FULL_DEPTH)),
                         [](const auto &info) {
                             std::string n = std::get<0>(info.param);
                             n = n.substr(0, n.size() - 4);
                             const uint32_t o = std::get<1>(info.param);
                             return n + (o == FMT_OPT_ALPHA ? "_alpha" : o == FMT_OPT_FULL_DEPTH ? "_depth" : "_both");
                         });

// The 'BPP ' and 'GRAY' that ask a save check for each extended kind.
struct SaveAsk {
    uint32_t bpp;
    bool grey;
};
const std::map<uint32_t, SaveAsk> kSaveAsks = {
    {PIXEL_GRAY_ALPHA, {16, false}}, {PIXEL_GRAY_ALPHA16, {32, true}}, {PIXEL_GRAY16, {16, true}},
    {PIXEL_RGBA, {32, false}},       {PIXEL_RGBA16, {64, false}},      {PIXEL_RGB16, {48, false}},
};

// Decoded with both options and saved by a host with both: every sample, alpha and 16-bit sample
// comes back, as libpng reads the written file, and pngcheck accepts it.
TEST(ExtendedRoundTrip, EveryExtendedSuitePageSavesWhole)
{
    const uint32_t value = FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH);
    int saved = 0;
    for (const std::string &name : SuiteFiles()) {
        SCOPED_TRACE(name);
        const Bytes file = testhost::ReadFile(testhost::CorpusPath("png/" + name));
        DecodeOptions decode;
        decode.value = value;
        const ModuleResult m = DecodeWithModule(file, decode);
        const auto ask = kSaveAsks.find(m.info.PixelKind);
        if (ask == kSaveAsks.end()) continue;
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, ask->second.bpp);
        properties.SetInt(PROP_GRAY, ask->second.grey ? 1 : 0);
        const Encoded e = EncodeWithModule(properties, m.bitmap, nullptr, 0, nullptr, value);
        ASSERT_EQ(e.verifyAnswer, 0u);
        EXPECT_EQ(e.pixelKind, m.info.PixelKind);
        EXPECT_EQ(e.flags & PAGE_RGB_ORDER, m.flags & PAGE_RGB_ORDER);
        ASSERT_EQ(e.answer, 0u);
        const Expanded back = DecodeExpanded(e.file);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.pixels == DecodeExpanded(file).pixels);
        std::string report;
        EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << report;
        ++saved;
    }
    EXPECT_GT(saved, 40);
}

// An indexed page with a transparent index is written as PLTE with tRNS; without the option, or with
// an index past the palette, no tRNS is written.
TEST(ExtendedRoundTrip, TransparentIndexBecomesTrns)
{
    struct Case {
        uint32_t value;
        uint32_t index;
        bool trns;
    };
    const Case cases[] = {
        {FMT_OPTIONS(FMT_OPT_ALPHA), 2, true},
        {FMT_OPTIONS(FMT_OPT_ALPHA), 0, true},
        {FMT_OPTIONS(FMT_OPT_ALPHA), 4, false},
        {FMT_OPTIONS(FMT_OPT_FULL_DEPTH), 2, false},
        {0, 2, false},
    };
    testhost::Bitmap bitmap(5, 3, 8);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) bitmap.row(y)[x] = uint8_t((x + y) % 4);
    uint8_t palette[1024] = {};
    for (uint32_t i = 0; i < 4; ++i) palette[4 * i + 2] = uint8_t(60 * i);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " index " << c.index);
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 8);
        properties.SetInt(PROP_TIDX, c.index);
        const Encoded e = EncodeWithModule(properties, bitmap, palette, 4, nullptr, c.value);
        ASSERT_EQ(e.answer, 0u);
        const auto types = ChunkTypes(e.file);
        EXPECT_EQ(std::count(types.begin(), types.end(), "tRNS"), c.trns ? 1 : 0);
        const Expanded back = DecodeExpanded(e.file);
        ASSERT_TRUE(back.ok);
        for (uint32_t i = 0; i < 15; ++i) {
            const bool clear = c.trns && bitmap.row(i / 5)[i % 5] == c.index;
            EXPECT_EQ(back.pixels[4 * i + 3], clear ? 0 : 65535) << "pixel " << i;
            EXPECT_EQ(back.pixels[4 * i], bitmap.row(i / 5)[i % 5] * 60 * 257) << "pixel " << i;
        }
        std::string report;
        EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << report;
    }
}

// Without the tag, option bits mean nothing: the classic kinds.
TEST(ExtendedOptIn, UntaggedValuesAskForNothing)
{
    const Bytes file = testhost::ReadFile(testhost::CorpusPath("png/basn6a16.png"));
    for (uint32_t value : {0u, 1u, 3u, 0xFFFFu, 0xF0A60003u, 0x0003F0A7u}) {
        DecodeOptions decode;
        decode.value = value;
        EXPECT_EQ(DecodeWithModule(file, decode).info.PixelKind, uint32_t(PIXEL_RGB)) << std::hex << value;
    }
}

}  // namespace
}  // namespace pngtest
