// The deflate and inflate engines behind the stream: what the host sees must not depend on which one
// a build or a stream uses. Damaged streams give the same rows and answers under ISA-L and zlib;
// every PngSuite file round-trips through every deflate engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/deflate/dzip.h"
#include "png_encode_fixtures.h"
#include "runtime/test_hooks.h"

namespace pngtest {
namespace {

struct ZlibOnly {
    ZlibOnly() { fmt::UseZlibOnly(true); }
    ~ZlibOnly() { fmt::UseZlibOnly(false); }
};

constexpr uint8_t kUntouched = 0x5A;

struct Outcome {
    ModuleResult result;
    uint32_t position = 0;
    uint32_t readCalls = 0;
};

Outcome Decode(const Bytes &file, uint32_t readLimit, uint32_t readChunk)
{
    Outcome o;
    testhost::MemoryStream stream(file);
    stream.readLimit = readLimit;
    stream.readChunk = readChunk;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    ModuleResult &r = o.result;
    r.pages = fmt_GetPagesCount(handle.get());
    r.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &r.info);
    if (FMT_IS_ERROR(r.infoAnswer)) r.info = PageInfo{};
    r.bitmap = testhost::Bitmap(r.info.Width, r.info.Height, testhost::BitsPerPixel(r.info.PixelKind), kUntouched);
    std::fill(r.bitmap.bits.begin(), r.bitmap.bits.end(), kUntouched);
    r.decodeAnswer = fmt_DecodePage(handle.get(), 0, r.bitmap.bits.empty() ? nullptr : r.bitmap.bits.data(), r.palette,
                                    &r.colourCount, nullptr, &r.flags);
    o.position = stream.position;
    o.readCalls = stream.readCalls;
    return o;
}

std::pair<Outcome, Outcome> DecodeWithBoth(const Bytes &file, uint32_t readLimit, uint32_t readChunk)
{
    Outcome isal = Decode(file, readLimit, readChunk);
    ZlibOnly only;
    return {isal, Decode(file, readLimit, readChunk)};
}

void ExpectSameOutcome(const Bytes &file, uint32_t readLimit, uint32_t readChunk, const std::string &what)
{
    auto [isal, zlib] = DecodeWithBoth(file, readLimit, readChunk);
    ASSERT_EQ(isal.result.decodeAnswer, zlib.result.decodeAnswer) << what;
    ASSERT_EQ(isal.result.bitmap.bits, zlib.result.bitmap.bits) << what;
    ASSERT_EQ(isal.result.flags, zlib.result.flags) << what;
    ASSERT_EQ(isal.position, zlib.position) << what;
}

// Small files with image data over several chunks and rows of every width class.
std::vector<Bytes> DamageFixtures()
{
    std::vector<Bytes> files;
    for (const char *name : {"basn2c08.png", "basi6a08.png", "oi9n2c16.png", "f04n2c08.png", "basn3p04.png"})
        files.push_back(testhost::ReadFile(testhost::CorpusPath(std::string("png/") + name)));
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < 40; ++y) rows.push_back(NoiseBytes(300, y));
    files.push_back(PngBuilder().Ihdr(100, 40, 8, 2).Idat(Deflate(FilteredRows(rows), 9), 1000).Iend().bytes());
    return files;
}

TEST(InflateEngines, CutStreamsGiveTheSameRowsAndAnswers)
{
    if (!fmt::HaveIsal()) GTEST_SKIP() << "this build inflates with zlib alone";
    for (const Bytes &file : DamageFixtures())
        for (uint32_t cut = 40; cut < file.size(); cut += 1 + uint32_t(file.size() / 300))
            for (uint32_t chunk : {7u, 4096u}) ExpectSameOutcome(file, cut, chunk, "cut at " + std::to_string(cut));
}

// ISA-L checks less than zlib: a distance reaching before the start of the data, or an incomplete or
// over-subscribed Huffman code, is decoded where zlib stops. So every row zlib delivers, ISA-L
// delivers alike, and the answers agree; rows that zlib refuses may come out of ISA-L.
TEST(InflateEngines, CorruptStreamsGiveTheSameAnswersAndZlibsRows)
{
    if (!fmt::HaveIsal()) GTEST_SKIP() << "this build inflates with zlib alone";
    uint32_t cases = 0, identical = 0;
    for (const Bytes &original : DamageFixtures()) {
        const size_t first = FindChunk(original, "IDAT");
        for (size_t at = first + 8; at + 12 < original.size(); at += 1 + original.size() / 200) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes file = original;
                file[at] ^= flip;
                const std::string what = "byte " + std::to_string(at) + " ^ " + std::to_string(flip);
                auto [isal, zlib] = DecodeWithBoth(file, UINT32_MAX, 4096);
                ASSERT_EQ(isal.result.decodeAnswer, zlib.result.decodeAnswer) << what;
                // Byte by byte: an interlaced row holds pixels of several passes.
                const Bytes &z = zlib.result.bitmap.bits, &i = isal.result.bitmap.bits;
                for (size_t k = 0; k < z.size(); ++k) {
                    if (z[k] != kUntouched) {
                        ASSERT_EQ(i[k], z[k]) << what << " byte " << k << " of the bitmap";
                    }
                }
                ++cases;
                identical += i == z;
            }
        }
    }
    EXPECT_GT(identical, cases * 3 / 4) << "most damage is met alike";
}

// CLEV 1 stores through zlib; 2 goes to the fast deflater, 3 and 4 to ISA-L; 5 to 10 to libdeflate; and zlib
// alone at the default level, as builds without the other engines write.
TEST(DeflateEngines, EverySuiteFileRoundTripsThroughEachEngine)
{
    const std::vector<std::string> names = SuiteFileNames();
    ASSERT_GT(names.size(), 100u);
    for (const std::string &name : names) {
        testhost::Properties decoded;
        DecodeOptions options;
        options.properties = &decoded;
        ModuleResult first = DecodeWithModule(testhost::ReadFile(testhost::CorpusPath("png/" + name)), options);
        if (first.decodeAnswer != 0 || first.pages != 1) continue;
        for (uint32_t level : {1u, 2u, 3u, 4u, 5u, 7u, 10u, 0u}) {
            testhost::Properties save;
            for (uint32_t key : {PROP_BPP, PROP_GRAY, PROP_INRL}) save.SetInt(key, decoded.Int(key));
            const bool zlibOnly = level == 0;
            save.SetInt(PROP_CLEV, zlibOnly ? 7 : level);
            const uint32_t bpp = decoded.Int(PROP_BPP);
            testhost::Bitmap bitmap = first.bitmap;
            if (decoded.Int(PROP_GRAY) && (bpp == 2 || bpp == 4)) LevelsToSamples(bitmap, bpp);
            fmt::UseZlibOnly(zlibOnly);
            Encoded e = EncodeWithModule(save, bitmap, first.palette, first.colourCount);
            fmt::UseZlibOnly(false);
            ASSERT_EQ(e.answer, 0u) << name << " level " << level;
            ModuleResult second = DecodeWithModule(e.file);
            ASSERT_EQ(second.decodeAnswer, 0u) << name << " level " << level;
            EXPECT_EQ(ModuleRgb(second), ModuleRgb(first)) << name << " level " << level;
            std::string report;
            EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << name << " level " << level << ": " << report;
        }
    }
}

}  // namespace
}  // namespace pngtest
