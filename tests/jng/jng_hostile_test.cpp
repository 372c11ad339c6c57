// Hostile JNG streams: headers that disagree with the JPEG data, missing or misplaced chunks, cut
// files, alpha streams larger than the image. Each gets a defined answer, and nothing is written
// outside the bitmap (the bitmaps are exactly the size the page describes, and the sanitizer build
// runs this too).
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "jng_fixtures.h"
#include "jpeg_twelve_reference.h"
#include "jpeg_reference.h"

using namespace jngtest;
using namespace testhost;

namespace {

constexpr uint8_t kFill = 0x3C;

Bytes JdatOf(const char *name) { return Concatenated(ParseChunks(Corpus(name)), {"JDAT"}); }

Bytes File(const Bytes &jhdr, const std::vector<Chunk> &data)
{
    std::vector<Chunk> chunks = {{"JHDR", jhdr}};
    chunks.insert(chunks.end(), data.begin(), data.end());
    chunks.push_back({"IEND", {}});
    return BuildJng(chunks);
}

ModuleDecode Decode(const Bytes &file, DecodeOptions options = {})
{
    options.fill = kFill;
    return DecodeWithModule(file, options);
}

bool AllFill(const ModuleDecode &got)
{
    Bytes pixels = got.Pixels();
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == kFill; });
}

// The top-left width x height of packed rows of the given width and channels.
Bytes Crop(const Bytes &packed, uint32_t fromWidth, uint32_t channels, uint32_t width, uint32_t height)
{
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        auto row = packed.begin() + size_t(y) * fromWidth * channels;
        out.insert(out.end(), row, row + size_t(width) * channels);
    }
    return out;
}

// A JHDR smaller than the JPEG stream crops it; a larger one leaves the rest of the bitmap alone.
TEST(JngHostile, JpegSizeDisagreesWithJhdr)
{
    Bytes jdat = JdatOf("colour.jng");
    jpegtest::Reference ref = jpegtest::DecodeReference(jdat);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.width, 640u);
    struct Case {
        uint32_t width, height;
    } cases[] = {{320, 240}, {17, 480}, {640, 3}, {1, 1}, {700, 500}, {641, 481}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ModuleDecode got = Decode(File(JhdrData(c.width, c.height, 10), {{"JDAT", jdat}}));
        ASSERT_EQ(got.answer, 0u);
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        uint32_t w = std::min(c.width, ref.width), h = std::min(c.height, ref.height);
        Bytes pixels = got.Pixels();
        EXPECT_TRUE(Crop(pixels, c.width, 3, w, h) == Crop(ref.pixels, ref.width, 3, w, h));
        // Outside the stream's picture the bitmap keeps what the host put there.
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                if (x < w && y < h) continue;
                ASSERT_EQ(pixels[(size_t(y) * c.width + x) * 3], kFill) << x << "," << y;
            }
    }
}

// A JPEG stream of another component count than the colour type announces is refused whole.
TEST(JngHostile, ComponentCountDisagreesWithJhdr)
{
    struct Case {
        const char *source;
        uint8_t colourType;
    } cases[] = {{"colour.jng", 8}, {"colour.jng", 12}, {"grey.jng", 10}, {"grey.jng", 14}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " as colour type " << int(c.colourType));
        ModuleDecode got = Decode(File(JhdrData(640, 480, c.colourType, 8, 8), {{"JDAT", JdatOf(c.source)}}));
        EXPECT_EQ(got.answer, FMT_ERR_DATA);
        EXPECT_TRUE(AllFill(got));
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
    }
}

TEST(JngHostile, HeadersRefused)
{
    Bytes jdat = JdatOf("grey.jng");
    Bytes shortJhdr = JhdrData(640, 480, 8), longJhdr = JhdrData(640, 480, 8);
    shortJhdr.pop_back();
    longJhdr.push_back(0);
    struct Case {
        const char *name;
        Bytes jhdr;
    } cases[] = {
        {"JHDR of 15 bytes", shortJhdr},
        {"JHDR of 17 bytes", longJhdr},
        {"colour type 9", JhdrData(640, 480, 9)},
        {"colour type 0", JhdrData(640, 480, 0)},
        {"sample depth 16", JhdrData(640, 480, 8, 16)},
        {"sample depth 20", JhdrData(640, 480, 8, 20)},
        {"width beyond JPEG", JhdrData(70000, 480, 8)},
        {"height beyond JPEG", JhdrData(640, 0x80000000u, 8)},
        {"page beyond the largest", JhdrData(16385, 16384, 8)},
    };
    for (const Case &c : cases) {
        Bytes file = File(c.jhdr, {{"JDAT", jdat}});
        MemoryStream stream(file);
        Handle handle(FMT_KIND_JNG, Functions(&stream));
        PageInfo info{7, 7, 7};
        EXPECT_EQ(fmt_GetPagesCount(handle.get()), 0u) << c.name;
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), FMT_ERR_DATA) << c.name;
        EXPECT_EQ(info.Width, 7u) << c.name;
        Bytes bits(640 * 480, kFill), palette(1024);
        uint32_t count = 0, flags = 0;
        EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bits.data(), palette.data(), &count, nullptr, &flags), FMT_ERR_DATA)
            << c.name;
    }
    Bytes notJng = Corpus("grey.jng");
    notJng[1] = 'P';
    EXPECT_EQ(Decode(notJng).pages, 0u);
    EXPECT_EQ(Decode(notJng).infoAnswer, FMT_ERR_DATA);
}

// The engine's limits hold for the JNG streams as for JPEG files. A colour stream whose frame is
// beyond the largest page is refused with nothing written; one of more than 500 scans delivers no
// row, and like other damage after the header the page answers success, flagged. An alpha stream of
// too many scans leaves the page opaque, flagged. A frame far larger than JHDR gets only the memory
// of a frame of the page, so a progressive one fails as memory does.
TEST(JngHostile, StreamsBeyondTheEngineLimits)
{
    const Bytes colour = jpegtest::ManyScanJpeg(1024, 768, 500);
    struct Case {
        const char *name;
        Bytes file;
        uint32_t answer;
        bool damaged;
        bool decoded;  // the colour stream reached the bitmap
    } cases[] = {
        {"500 scans", File(JhdrData(1024, 768, 8), {{"JDAT", colour}}), 0, false, true},
        {"3000 scans", File(JhdrData(1024, 768, 8), {{"JDAT", jpegtest::ManyScanJpeg(1024, 768, 3000)}}), 0, true,
         false},
        {"frame beyond the largest page",
         File(JhdrData(1024, 768, 8), {{"JDAT", jpegtest::ManyScanJpeg(65500, 65500, 1)}}), FMT_ERR_DATA, false,
         false},
        // A 16 x 16 page may not make the engine reserve 128 MB for a frame it would mostly crop.
        {"progressive frame far larger than the page",
         File(JhdrData(16, 16, 8), {{"JDAT", jpegtest::ManyScanJpeg(8192, 8192, 2)}}), FMT_ERR_FAILED, false, false},
        {"alpha of 3000 scans",
         File(JhdrData(1024, 768, 12, 8, 8, 8),
              {{"JDAT", colour}, {"JDAA", jpegtest::ManyScanJpeg(1024, 768, 3000)}}),
         0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModuleDecode got = Decode(c.file);
        ASSERT_EQ(got.infoAnswer, 0u);
        EXPECT_EQ(got.answer, c.answer);
        if (got.answer == 0) {
            EXPECT_EQ((got.flags & PAGE_DAMAGED) != 0, c.damaged);
        }
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        if (c.decoded) {
            EXPECT_TRUE(got.Pixels() == jpegtest::DecodeReference(colour).pixels);
        } else {
            EXPECT_TRUE(AllFill(got));
        }
    }
}

// A 12-bit stream decodes by the 12-bit engine to its djpeg's samples mapped to 8 bits, whatever
// the reads; one whose component count is not the JHDR's is refused with nothing written.
TEST(JngHostile, TwelveBitStream)
{
    Bytes twelve = ReadFile(CorpusPath("jpeg/monkey12.jpg"));
    jpegtest::TwelveBitReference ref = jpegtest::DecodeTwelveBitReference(twelve);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.components, 3u);
    for (uint32_t readChunk : {UINT32_MAX, 5u}) {
        SCOPED_TRACE(readChunk);
        Properties props;
        DecodeOptions options;
        options.properties = &props;
        options.readChunk = readChunk;
        Bytes file = File(JhdrData(ref.width, ref.height, 10, 12), Split("JDAT", twelve, 1000));
        ModuleDecode got = Decode(file, options);
        ASSERT_EQ(got.answer, 0u);
        EXPECT_EQ(got.Pixels(), ref.Mapped());
        EXPECT_EQ(props.Int(PROP_BPP), 36u);
    }
    ModuleDecode grey = Decode(File(JhdrData(ref.width, ref.height, 8, 12), {{"JDAT", twelve}}));
    ASSERT_EQ(grey.infoAnswer, 0u);
    EXPECT_EQ(grey.answer, FMT_ERR_DATA);
    EXPECT_TRUE(AllFill(grey));
}

TEST(JngHostile, MissingOrMisplacedData)
{
    Bytes jdat = JdatOf("colour.jng");
    Bytes half(jdat.begin(), jdat.begin() + jdat.size() / 2), rest(jdat.begin() + jdat.size() / 2, jdat.end());
    // No image data at all: one page, which cannot be decoded.
    ModuleDecode none = Decode(File(JhdrData(640, 480, 10), {}));
    EXPECT_EQ(none.pages, 1u);
    EXPECT_EQ(none.answer, FMT_ERR_DATA);
    EXPECT_TRUE(AllFill(none));
    // Only alpha data: the scan stops at it, and no colour stream is found.
    ModuleDecode alphaOnly = Decode(File(JhdrData(640, 480, 14, 8, 8, 8), {{"JDAA", jdat}}));
    EXPECT_EQ(alphaOnly.answer, FMT_ERR_DATA);
    EXPECT_TRUE(AllFill(alphaOnly));
    // The colour data after IEND belongs to no file: the stream ends at IEND, as if cut there.
    Bytes early = File(JhdrData(640, 480, 10), {{"JDAT", half}, {"IEND", {}}, {"JDAT", rest}});
    Bytes cut = File(JhdrData(640, 480, 10), {{"JDAT", half}});
    ModuleDecode afterEnd = Decode(early), cutShort = Decode(cut);
    EXPECT_EQ(afterEnd.answer, 0u);
    EXPECT_TRUE(afterEnd.Pixels() == cutShort.Pixels());
    EXPECT_FALSE(afterEnd.Pixels() == DecodeReference(File(JhdrData(640, 480, 10), {{"JDAT", jdat}})).pixels);
    // A chunk claiming more bytes than a seek can pass ends the colour stream there.
    Bytes huge = File(JhdrData(640, 480, 10), {{"JDAT", half}});
    huge.resize(huge.size() - 12);  // drop IEND
    huge.insert(huge.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'z', 'z', 'z', 'z'});
    EXPECT_EQ(Decode(huge).answer, 0u);
    // A host that cannot seek cannot have a JNG decoded.
    DecodeOptions noSeek;
    noSeek.failSeeks = true;
    ModuleDecode unseekable = Decode(Corpus("colour.jng"), noSeek);
    EXPECT_EQ(unseekable.answer, FMT_ERR_DATA);
    EXPECT_TRUE(AllFill(unseekable));
}

// A 32 x 32 colour picture with an alpha stream of the given size, as JDAA or as IDAT.
Bytes SmallWithAlpha(const std::string &type, uint32_t alphaWidth, uint32_t alphaHeight, Bytes *alphaPixels)
{
    Bytes colour = jpegtest::EncodeReference(jpegtest::Gradient(32, 32, true), 32, 32, true, 90);
    *alphaPixels = Bytes(size_t(alphaWidth) * alphaHeight);
    for (size_t i = 0; i < alphaPixels->size(); ++i) (*alphaPixels)[i] = uint8_t(i * 37 % 256);
    Bytes alpha;
    if (type == "IDAT") {
        Bytes raw;
        for (uint32_t y = 0; y < alphaHeight; ++y) {
            raw.push_back(0);
            raw.insert(raw.end(), alphaPixels->begin() + size_t(y) * alphaWidth,
                       alphaPixels->begin() + size_t(y + 1) * alphaWidth);
        }
        uLongf size = compressBound(uLong(raw.size()));
        alpha.resize(size);
        compress(alpha.data(), &size, raw.data(), uLong(raw.size()));
        alpha.resize(size);
    } else {
        alpha = jpegtest::EncodeReference(*alphaPixels, alphaWidth, alphaHeight, false, 100);
        *alphaPixels = jpegtest::DecodeReference(alpha).pixels;
    }
    return File(JhdrData(32, 32, 14, 8, 8, type == "IDAT" ? 0 : 8), {{"JDAT", colour}, {type, alpha}});
}

// An alpha stream larger than the image is cropped to it; a JPEG alpha stream in colour is not used.
TEST(JngHostile, AlphaStreamLargerThanTheImage)
{
    for (const char *type : {"IDAT", "JDAA"}) {
        Bytes alpha;
        Bytes file = SmallWithAlpha(type, type == std::string("IDAT") ? 32 : 64, 64, &alpha);
        jpegtest::Reference colour = jpegtest::DecodeReference(Concatenated(ParseChunks(file), {"JDAT"}));
        ModuleDecode got = Decode(file);
        ASSERT_EQ(got.answer, 0u) << type;
        uint32_t alphaWidth = type == std::string("IDAT") ? 32 : 64;
        Bytes expected = colour.pixels;
        for (size_t i = 0; i < expected.size(); ++i) {
            size_t pixel = i / 3, x = pixel % 32, y = pixel / 32;
            expected[i] = OverWhite(expected[i], alpha[y * alphaWidth + x]);
        }
        EXPECT_TRUE(got.Pixels() == expected) << type;
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding)) << type;
    }
    Bytes colourAlpha = jpegtest::EncodeReference(jpegtest::Gradient(32, 32, true), 32, 32, true, 90);
    Bytes colour = jpegtest::EncodeReference(jpegtest::Gradient(32, 32, true), 32, 32, true, 80);
    ModuleDecode got = Decode(File(JhdrData(32, 32, 14, 8, 8, 8), {{"JDAT", colour}, {"JDAA", colourAlpha}}));
    ASSERT_EQ(got.answer, 0u);
    EXPECT_TRUE(got.Pixels() == jpegtest::DecodeReference(colour).pixels);
}

// Damaged alpha streams leave the pixels they do not reach as the colour stream left them.
TEST(JngHostile, DamagedAlpha)
{
    Bytes alpha;
    Bytes file = SmallWithAlpha("IDAT", 32, 32, &alpha);
    std::vector<Chunk> chunks = ParseChunks(file);
    Bytes colour = jpegtest::DecodeReference(Concatenated(chunks, {"JDAT"})).pixels;
    struct Case {
        const char *name;
        std::vector<Chunk> alphaChunks;
        uint8_t alphaDepth;
    } cases[] = {
        {"empty first IDAT", {{"IDAT", {}}, chunks[2]}, 8},
        {"corrupt zlib data", {{"IDAT", Bytes(40, 0x55)}}, 8},
        {"alpha depth 3", {chunks[2]}, 3},
        {"alpha depth 32", {chunks[2]}, 32},
    };
    for (const Case &c : cases) {
        std::vector<Chunk> data = {chunks[1]};
        data.insert(data.end(), c.alphaChunks.begin(), c.alphaChunks.end());
        ModuleDecode got = Decode(File(JhdrData(32, 32, 14, 8, c.alphaDepth), data));
        EXPECT_EQ(got.answer, 0u) << c.name;
        EXPECT_TRUE(got.Pixels() == colour) << c.name;
        EXPECT_TRUE(got.flags & PAGE_DAMAGED) << c.name;
    }
}

// How many leading rows of the page are the reference's.
uint32_t RowsAsReference(const ModuleDecode &got, const Bytes &reference)
{
    const Bytes pixels = got.Pixels();
    const size_t rowBytes = pixels.size() / got.info.Height;
    uint32_t same = 0;
    while (same < got.info.Height && std::equal(pixels.begin() + long(same * rowBytes),
                                                pixels.begin() + long((same + 1) * rowBytes),
                                                reference.begin() + long(same * rowBytes)))
        ++same;
    return same;
}

// A colour stream cut inside a row of blocks: with FMT_OPT_CUT_ROW that row comes too, as libjpeg
// decodes the cut stream, and the rows below are what they are without the option.
TEST(JngHostile, CutRowOnRequest)
{
    Bytes jdat = JdatOf("colour.jng");
    Bytes half(jdat.begin(), jdat.begin() + jdat.size() / 2);
    Bytes file = File(JhdrData(640, 480, 10), {{"JDAT", half}});
    const Reference reference = DecodeReference(file);
    DecodeOptions keep;
    keep.value = FMT_OPTIONS(FMT_OPT_CUT_ROW);
    const ModuleDecode plain = Decode(file), got = Decode(file, keep);
    ASSERT_EQ(plain.answer, 0u);
    ASSERT_EQ(got.answer, 0u);
    EXPECT_TRUE(got.flags & PAGE_DAMAGED);
    const uint32_t plainRows = RowsAsReference(plain, reference.colour), gotRows = RowsAsReference(got, reference.colour);
    EXPECT_GT(gotRows, plainRows);
    ASSERT_LT(gotRows, got.info.Height);
    const Bytes a = plain.Pixels(), b = got.Pixels();
    const size_t below = a.size() / got.info.Height * gotRows;
    EXPECT_TRUE(std::equal(a.begin() + long(below), a.end(), b.begin() + long(below)));
}

// The stream ends at every offset of small files: an answer each time, nothing outside the bitmap.
TEST(JngHostile, CutAtEveryOffset)
{
    Bytes alpha;
    for (const Bytes &file : {Corpus("small_alpha_png.jng"), SmallWithAlpha("JDAA", 32, 32, &alpha)}) {
        for (uint32_t cut = 0; cut < file.size(); ++cut) {
            DecodeOptions options;
            options.readLimit = cut;
            ModuleDecode got = Decode(file, options);
            if (got.infoAnswer != 0) {
                EXPECT_TRUE(got.infoAnswer == FMT_ERR_DATA) << cut;
                continue;
            }
            EXPECT_TRUE(got.answer == 0 || got.answer == FMT_ERR_DATA) << cut;
            EXPECT_TRUE(got.bitmap.PaddingIs(kPadding)) << cut;
            // A page decoded from a cut stream is flagged, unless only the chunks after the data are gone.
            if (got.answer == 0 && cut + 64 < file.size()) {
                EXPECT_TRUE(got.flags & PAGE_DAMAGED) << cut;
            }
        }
    }
}

}  // namespace
