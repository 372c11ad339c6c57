// Thumbnails through the DCT: a host that asks for 1/2, 1/4 or 1/8 gets page information and pixels
// of that size, identical to libjpeg-turbo decoding the same file at the same scale (djpeg -scale).
#include <gtest/gtest.h>

#include "jpeg_reference.h"

namespace jpegtest {
namespace {

struct ScaleCase {
    const char *file;
    uint32_t option, denominator;
};

class JpegScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(JpegScale, MatchesLibjpegAtTheSameScale)
{
    const ScaleCase &c = GetParam();
    std::vector<uint8_t> bytes = testhost::ReadFile(testhost::CorpusPath(std::string("jpeg/") + c.file));
    Reference ref = DecodeReference(bytes, c.denominator);
    ASSERT_TRUE(ref.ok);
    ModuleDecode d = DecodeWithModule(bytes, nullptr, FMT_OPTIONS(c.option));
    ASSERT_EQ(d.infoAnswer, 0u);
    ASSERT_EQ(d.answer, 0u);
    EXPECT_EQ(d.info.Width, ref.width);
    EXPECT_EQ(d.info.Height, ref.height);
    EXPECT_EQ(Packed(d.bitmap), ref.pixels);
    EXPECT_TRUE(d.bitmap.PaddingIs(kPadding));
    EXPECT_EQ(d.flags & PAGE_DAMAGED, 0u);
}

std::vector<ScaleCase> Cases()
{
    std::vector<ScaleCase> cases;
    const uint32_t options[] = {0, FMT_OPT_SCALE_1_2, FMT_OPT_SCALE_1_4, FMT_OPT_SCALE_1_8};
    // Colour 4:2:0, grey, progressive, 4:4:4 with odd sides, CMYK, arithmetic coding.
    for (const char *file : {"testorig.jpg", "hopper_gray.jpg", "progressive.jpg", "odd_444.jpg",
                             "pil_sample_cmyk.jpg", "testimgari.jpg", "tiny_grey_7x5.jpg"})
        for (uint32_t i = 0; i < 4; ++i) cases.push_back({file, options[i], 1u << i});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, JpegScale, testing::ValuesIn(Cases()), [](const testing::TestParamInfo<ScaleCase> &i) {
    std::string name = i.param.file;
    name = name.substr(0, name.find('.'));
    for (char &c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_1_" + std::to_string(i.param.denominator);
});

TEST(JpegScale, HostsWithoutTheOptionGetTheFullSize)
{
    std::vector<uint8_t> bytes = testhost::ReadFile(testhost::CorpusPath("jpeg/testorig.jpg"));
    for (uint32_t value : {0u, uint32_t(FMT_OPT_SCALE_1_8), FMT_OPTIONS(FMT_OPT_METADATA)}) {
        ModuleDecode d = DecodeWithModule(bytes, nullptr, value);
        EXPECT_EQ(d.info.Width, 227u) << value;
        EXPECT_EQ(d.info.Height, 149u) << value;
    }
}

// A progressive file of the bench photo, as the module writes one for a host that asks.
std::vector<uint8_t> ProgressivePhoto()
{
    std::vector<uint8_t> source = testhost::ReadFile(testhost::BenchPath("photo.jpg"));
    ModuleDecode d = DecodeWithModule(source);
    testhost::Properties p;
    p.SetInt(PROP_BPP, 24);
    p.SetInt(PROP_PROG, 1);
    testhost::MemoryStream out;
    testhost::Handle h(FMT_KIND_JPEG, testhost::Functions(&out), FMT_OPTIONS(FMT_OPT_METADATA));
    uint32_t kind = 0, colours = 0, flags = 0;
    EXPECT_EQ(fmt_VerifySaveFMT(h.get(), p.get(), &kind, &colours, &flags), 0u);
    EXPECT_EQ(fmt_EncodePage(h.get(), p.get(), d.info.Width, d.info.Height, d.bitmap.bits.data(), nullptr, 0, 0), 0u);
    return out.data;
}

// A progressive thumbnail stops reading once the scans its scaled transform needs are in: at 1/8
// the DC scans (the input is read in blocks of 128 KiB), at other scales those that complete the
// corner of coefficients the scaled transform reads.
TEST(JpegScale, ProgressiveThumbnailsReadOnlyTheScansTheyNeed)
{
    const std::vector<uint8_t> bytes = ProgressivePhoto();
    const struct {
        uint32_t option, denominator;
        double mostRead;  // of the file
    } cases[] = {{FMT_OPT_SCALE_1_8, 8, 0.8}, {FMT_OPT_SCALE_1_4, 4, 1.0}, {FMT_OPT_SCALE_1_2, 2, 1.0}, {0, 1, 1.0}};
    for (const auto &c : cases) {
        testhost::MemoryStream stream(bytes);
        ModuleDecode d = DecodeWithModule(stream, nullptr, FMT_OPTIONS(c.option));
        ASSERT_EQ(d.answer, 0u);
        EXPECT_EQ(d.flags & PAGE_DAMAGED, 0u);
        EXPECT_LE(double(stream.bytesRead), c.mostRead * double(bytes.size())) << c.denominator;
        EXPECT_EQ(Packed(d.bitmap), DecodeReference(bytes, c.denominator).pixels) << c.denominator;
    }
}

}  // namespace
}  // namespace jpegtest
