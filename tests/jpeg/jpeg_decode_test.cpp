// JPEG pages decoded through the entry points against libjpeg-turbo's own decode.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_reference.h"

using namespace testhost;
using namespace jpegtest;

namespace {

constexpr uint32_t kJpg = FMT_FOURCC('J', 'P', 'G', ' ');

// Every row equal to the reference's, padding untouched.
void ExpectSamePixels(const ModuleDecode &got, const Reference &ref)
{
    ASSERT_EQ(got.info.Width, ref.width);
    ASSERT_EQ(got.info.Height, ref.height);
    ASSERT_EQ(got.bitmap.rowBytes(), ref.width * ref.components);
    for (uint32_t y = 0; y < ref.height; ++y)
        ASSERT_EQ(0, std::memcmp(got.bitmap.row(y), ref.row(y), got.bitmap.rowBytes())) << "row " << y;
    EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
}

uint32_t ExpectedDpi(const Reference &ref, uint16_t density)
{
    if (!ref.sawJfif || ref.densityUnit == 0 || density == 0) return 72;
    return ref.densityUnit == 2 ? (density * 254u + 50) / 100 : density;
}

struct CorpusCase {
    const char *file;
    uint32_t kind;
};

// Every file of the corpus that libjpeg-turbo decodes. truncated_jpeg.jpg is a progressive file
// cut between scans: libjpeg-turbo and the module both deliver the scans that arrived.
const CorpusCase kCorpus[] = {
    {"dpi300.jpg", PIXEL_RGB},         {"flower.jpg", PIXEL_RGB},        {"hopper.jpg", PIXEL_RGB},
    {"hopper_16bit_qtables.jpg", PIXEL_RGB}, {"hopper_gray.jpg", PIXEL_GRAY}, {"icc-after-SOF.jpg", PIXEL_GRAY},
    {"jfif_unit_cm.jpg", PIXEL_GRAY},  {"junk_jpeg_header.jpg", PIXEL_RGB}, {"odd_444.jpg", PIXEL_RGB},
    {"photoshop-200dpi.jpg", PIXEL_RGB}, {"pil_sample_cmyk.jpg", PIXEL_RGB}, {"progressive.jpg", PIXEL_RGB},
    {"testimgari.jpg", PIXEL_RGB},     {"testimgint.jpg", PIXEL_RGB},    {"testorig.jpg", PIXEL_RGB},
    {"tiny_grey_7x5.jpg", PIXEL_GRAY}, {"truncated_jpeg.jpg", PIXEL_RGB},
};

void PrintTo(const CorpusCase &c, std::ostream *os) { *os << c.file; }

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, MatchesLibjpegTurbo)
{
    std::vector<uint8_t> bytes = ReadFile(CorpusPath(std::string("jpeg/") + GetParam().file));
    Reference ref = DecodeReference(bytes);
    ASSERT_TRUE(ref.ok);
    Properties props;
    ModuleDecode got = DecodeWithModule(bytes, props.get());
    ASSERT_EQ(got.infoAnswer, 0u);
    EXPECT_EQ(got.answer, 0u);
    EXPECT_EQ(got.info.PixelKind, GetParam().kind);
    ExpectSamePixels(got, ref);

    bool colour = GetParam().kind == PIXEL_RGB;
    // Files libjpeg warns about are flagged, as djpeg reports them: the file cut between its scans
    // (every row, from fewer scans than it announced) and the one with junk between its markers.
    uint32_t damaged = ref.warnings ? PAGE_DAMAGED : 0u;
    EXPECT_EQ(got.flags, (colour ? PAGE_RGB_ORDER : 0u) | damaged);
    EXPECT_EQ(props.Keys(), (std::vector<uint32_t>{PROP_FMT, PROP_BPP, PROP_GRAY, PROP_INRL, PROP_COMP, PROP_DPIX,
                                                   PROP_DPIY}));
    EXPECT_EQ(props.Int(PROP_FMT), kJpg);
    EXPECT_EQ(props.Int(PROP_BPP), colour ? 24u : 8u);
    EXPECT_EQ(props.Int(PROP_GRAY), colour ? 0u : 1u);
    EXPECT_EQ(props.Int(PROP_INRL), 0u);
    EXPECT_EQ(props.Int(PROP_COMP), 2u);
    EXPECT_EQ(props.Int(PROP_DPIX), ExpectedDpi(ref, ref.densityX));
    EXPECT_EQ(props.Int(PROP_DPIY), ExpectedDpi(ref, ref.densityY));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase> &info) {
                             std::string name = info.param.file;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(JpegDecode, ResolutionFromJfif)
{
    struct Row {
        const char *file;
        uint32_t x, y;
    } rows[] = {
        {"dpi300.jpg", 300, 300},
        {"jfif_unit_cm.jpg", 3, 5},        // 1 and 2 dots per centimetre
        {"progressive.jpg", 72, 72},       // JFIF with an aspect ratio only
        {"photoshop-200dpi.jpg", 72, 72},  // no JFIF marker
    };
    for (const Row &row : rows) {
        Properties props;
        ModuleDecode got = DecodeWithModule(ReadFile(CorpusPath(std::string("jpeg/") + row.file)), props.get());
        EXPECT_EQ(props.Int(PROP_DPIX), row.x) << row.file;
        EXPECT_EQ(props.Int(PROP_DPIY), row.y) << row.file;
    }
}

// Odd widths exercise every amount of row padding, in grey and colour.
TEST(JpegDecode, OddWidthsKeepPaddingAndPalette)
{
    for (bool colour : {false, true}) {
        for (uint32_t width : {1u, 3u, 5u, 7u}) {
            SCOPED_TRACE(testing::Message() << (colour ? "colour" : "grey") << " width " << width);
            std::vector<uint8_t> file = EncodeReference(Gradient(width, 9, colour), width, 9, colour, 90);
            Reference ref = DecodeReference(file);
            ModuleDecode got = DecodeWithModule(file);
            ASSERT_EQ(got.answer, 0u);
            EXPECT_EQ(got.info.PixelKind, colour ? PIXEL_RGB : PIXEL_GRAY);
            EXPECT_EQ(got.bitmap.stride, FmtStride(width, colour ? 24 : 8));
            ExpectSamePixels(got, ref);
            if (colour) {
                EXPECT_EQ(got.flags, PAGE_RGB_ORDER);
                EXPECT_EQ(got.colourCount, 0xC0C0u);  // left as the host set it
                EXPECT_EQ(got.palette, std::vector<uint8_t>(1024, 0xEE));
                continue;
            }
            EXPECT_EQ(got.flags, 0u);
            EXPECT_EQ(got.colourCount, 256u);
            for (uint32_t i = 0; i < 256; ++i) {
                const uint8_t *entry = &got.palette[i * 4];
                EXPECT_EQ(entry[0], i);
                EXPECT_EQ(entry[1], i);
                EXPECT_EQ(entry[2], i);
                EXPECT_EQ(entry[3], 0xEE) << "the fourth byte is not written";
            }
        }
    }
}

TEST(JpegDecode, ProgressForThreeRows)
{
    std::vector<uint8_t> file = EncodeReference(Gradient(4, 3, true), 4, 3, true, 75);
    ModuleDecode got = DecodeWithModule(file);
    ASSERT_EQ(got.answer, 0u);
    std::vector<ProgressEvent> expected = {
        {PROGRESS_BEGIN, 3}, {PROGRESS_STEP, 1}, {PROGRESS_STEP, 2}, {PROGRESS_STEP, 3}, {PROGRESS_END, 3}};
    EXPECT_EQ(got.progress, expected);
}

// A host without a progress callback is treated as answering 1 to every report.
TEST(JpegDecode, NullProgressCallback)
{
    std::vector<uint8_t> bytes = ReadFile(CorpusPath("jpeg/hopper_gray.jpg"));
    MemoryStream stream(bytes);
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    PageInfo info{};
    ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
    Bitmap bitmap(info.Width, info.Height, 8);
    std::vector<uint8_t> palette(1024);
    uint32_t colours = 0, flags = 0;
    EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags), 0u);
    Reference ref = DecodeReference(bytes);
    EXPECT_EQ(Packed(bitmap), ref.pixels);
}

TEST(JpegDecode, PropertiesOfTheOtherTypeAreLeftAlone)
{
    Properties props;
    props.SetString(PROP_BPP, "eight");
    props.SetInt(PROP_DPIX, 1);
    ModuleDecode got = DecodeWithModule(ReadFile(CorpusPath("jpeg/hopper.jpg")), props.get());
    ASSERT_EQ(got.answer, 0u);
    EXPECT_EQ(props.Text(PROP_BPP), "eight");
    EXPECT_EQ(props.Int(PROP_DPIX), 96u);
    EXPECT_EQ(props.Int(PROP_GRAY), 0u);
    EXPECT_EQ(props.Int(PROP_COMP), 2u);
    EXPECT_EQ(props.Keys(), (std::vector<uint32_t>{PROP_BPP, PROP_DPIX, PROP_FMT, PROP_GRAY, PROP_INRL, PROP_COMP,
                                                   PROP_DPIY}));
}

// The host's reads may deliver any amount up to what was asked: the pixels stay the same.
TEST(JpegDecode, ReadSizesDoNotChangePixels)
{
    for (const char *file : {"hopper.jpg", "progressive.jpg", "testimgari.jpg"}) {
        std::vector<uint8_t> bytes = ReadFile(CorpusPath(std::string("jpeg/") + file));
        Reference ref = DecodeReference(bytes);
        for (uint32_t chunk : {1u, 7u, 4096u}) {
            SCOPED_TRACE(testing::Message() << file << " in reads of " << chunk);
            MemoryStream stream(bytes);
            stream.readChunk = chunk;
            ModuleDecode got = DecodeWithModule(stream);
            ASSERT_EQ(got.answer, 0u);
            ExpectSamePixels(got, ref);
        }
    }
}

// Page information and decoding read from wherever the host's stream stands.
TEST(JpegDecode, ReadsFromTheCurrentPosition)
{
    std::vector<uint8_t> jpeg = ReadFile(CorpusPath("jpeg/hopper_gray.jpg"));
    std::vector<uint8_t> bytes(100, 0x55);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    MemoryStream stream(bytes);
    stream.position = 100;
    ModuleDecode got = DecodeWithModule(stream);
    ASSERT_EQ(got.answer, 0u);
    EXPECT_EQ(Packed(got.bitmap), DecodeReference(jpeg).pixels);
}

// A host that asks for page information twice before decoding gets the same answer from the
// header already read, reads nothing more, and decodes the page as usual.
TEST(JpegDecode, SecondPageInformationAnswersFromTheHeader)
{
    for (const char *file : {"hopper.jpg", "hopper_gray.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> bytes = ReadFile(CorpusPath(std::string("jpeg/") + file));
        Reference ref = DecodeReference(bytes);
        MemoryStream stream(bytes);
        Handle handle(FMT_KIND_JPEG, Functions(&stream));
        PageInfo first{}, second{7, 7, 7};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &first), 0u);
        uint64_t read = stream.bytesRead;
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &second), 0u);
        EXPECT_EQ(stream.bytesRead, read);
        EXPECT_EQ(second.Width, first.Width);
        EXPECT_EQ(second.Height, first.Height);
        EXPECT_EQ(second.PixelKind, first.PixelKind);
        Bitmap bitmap(first.Width, first.Height, BitsPerPixel(first.PixelKind));
        std::vector<uint8_t> palette(1024);
        uint32_t colours = 0, flags = 0;
        ASSERT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags), 0u);
        EXPECT_EQ(Packed(bitmap), ref.pixels);
    }
}

// CMYK comes as RGB: R = (255 - C) * (255 - K) / 255, the stored bytes being 255 - ink whether or
// not the file carries Adobe's marker (a file without it once came out as its inks' negative).
TEST(JpegDecode, CmykBecomesRgb)
{
    struct Row {
        uint8_t c, m, y, k;  // as stored: 255 - ink
        uint8_t r, g, b;
    } rows[] = {
        {255, 255, 255, 255, 255, 255, 255},  // no ink
        {0, 255, 255, 255, 0, 255, 255},      // cyan
        {255, 127, 255, 127, 127, 64, 127},   // half magenta, half black
        {255, 255, 255, 0, 0, 0, 0},          // black alone
        {0, 0, 0, 0, 0, 0, 0},                // every ink
    };
    for (const Row &row : rows) {
        for (bool adobe : {true, false}) {
            SCOPED_TRACE(testing::Message() << int(row.c) << "," << int(row.m) << "," << int(row.y) << ","
                                            << int(row.k) << (adobe ? " with" : " without") << " Adobe's marker");
            std::vector<uint8_t> ink;
            for (int i = 0; i < 16 * 16; ++i) ink.insert(ink.end(), {row.c, row.m, row.y, row.k});
            std::vector<uint8_t> file = EncodeReferenceCmyk(ink, 16, 16, adobe);
            ModuleDecode got = DecodeWithModule(file);
            ASSERT_EQ(got.answer, 0u);
            ASSERT_EQ(got.info.PixelKind, PIXEL_RGB);
            for (int i = 0; i < 16 * 16; ++i) {
                const uint8_t *p = got.bitmap.row(uint32_t(i / 16)) + (i % 16) * 3;
                ASSERT_NEAR(p[0], row.r, 2) << "pixel " << i;
                ASSERT_NEAR(p[1], row.g, 2) << "pixel " << i;
                ASSERT_NEAR(p[2], row.b, 2) << "pixel " << i;
            }
        }
    }
}

}  // namespace
