// The classic decoder bug classes for JNG, one crafted input each, through the entry points: data
// chunk lengths of 0xFFFFFFFF or beyond the stream, a chunk that cannot be stepped over between JDATs,
// header lengths beyond the stream, empty images. Every host buffer sits between guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "guarded_host.h"
#include "jng_fixtures.h"
#include "jpeg_reference.h"
#include "png_fixtures.h"

namespace {

using namespace guarded;
using jpegtest::SmallJpeg;

constexpr uint32_t kJpegWidth = jpegtest::kSmallJpegSide, kJpegHeight = jpegtest::kSmallJpegSide;

Bytes JngOf(uint32_t width, uint32_t height, const std::vector<Bytes> &chunks, uint8_t colourType = 10)
{
    std::vector<Bytes> all = {RawChunk("JHDR", jngtest::JhdrData(width, height, colourType))};
    all.insert(all.end(), chunks.begin(), chunks.end());
    return Chunks(kJngSignature, all);
}


// JNG data chunks whose length is 0xFFFFFFFF or runs past the end of the stream: each stream is
// read to the end of the host's data and the picture decodes whole (the alpha is opaque).
TEST(BugClasses, JngDataLengthsBeyondTheStream)
{
    const Bytes jpeg = SmallJpeg(true);
    const Bytes opaque = jpegtest::EncodeReference(Bytes(kJpegWidth * kJpegHeight, 255), kJpegWidth, kJpegHeight, false, 90);
    const Bytes idat = pngtest::Deflate(pngtest::FilteredRows(std::vector<Bytes>(kJpegHeight, Bytes(kJpegWidth, 255))));
    const Bytes iend = RawChunk("IEND", {});
    Page reference = DecodeSingle(FMT_KIND_JNG, JngOf(kJpegWidth, kJpegHeight, {RawChunk("JDAT", jpeg), iend}), 0xC3);
    ASSERT_EQ(reference.answer, 0u);
    constexpr uint32_t kBeyond = 100000;
    constexpr uint8_t kJpegAlpha = 8, kPngAlpha = 0;
    struct Case {
        const char *name;
        std::vector<Bytes> chunks;
        uint8_t colourType, alphaCompression;
    } cases[] = {
        {"JDAT of 0xFFFFFFFF", {RawChunk("JDAT", jpeg, UINT32_MAX), iend}, 10, 0},
        {"JDAT beyond the stream", {RawChunk("JDAT", jpeg, kBeyond)}, 10, 0},
        {"0xFFFFFFFF after JDAT", {RawChunk("JDAT", jpeg), RawChunk("zzZz", Bytes(30, 0), UINT32_MAX), iend}, 10, 0},
        {"JDAA beyond the stream", {RawChunk("JDAT", jpeg), RawChunk("JDAA", opaque, kBeyond)}, 14, kJpegAlpha},
        {"JDAA of 0xFFFFFFFF", {RawChunk("JDAT", jpeg), RawChunk("JDAA", opaque, UINT32_MAX), iend}, 14, kJpegAlpha},
        {"IDAT beyond the stream", {RawChunk("JDAT", jpeg), RawChunk("IDAT", idat, kBeyond)}, 14, kPngAlpha},
        {"IDAT of 0xFFFFFFFF", {RawChunk("JDAT", jpeg), RawChunk("IDAT", idat, UINT32_MAX), iend}, 14, kPngAlpha},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t alphaDepth = c.colourType == 14 ? 8 : 0;
        Bytes jhdr = jngtest::JhdrData(kJpegWidth, kJpegHeight, c.colourType, 8, alphaDepth, c.alphaCompression);
        std::vector<Bytes> chunks = {RawChunk("JHDR", jhdr)};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        Page p = DecodeSingle(FMT_KIND_JNG, Chunks(kJngSignature, chunks), 0xC3);
        ASSERT_EQ(p.pages, 1u);
        ASSERT_EQ(p.answer, 0u);
        EXPECT_EQ(p.bitmap.Contents(), reference.bitmap.Contents());
        EXPECT_TRUE(p.Intact());
    }
}

// A chunk of length 0xFFFFFFFF between two JDAT chunks cannot be stepped over: the JPEG stream ends
// there, as if the file ended there. (A length that wrapped to 3 when stepping over would land on
// the fake JDAT inside the chunk and feed its bytes to the engine.)
TEST(BugClasses, JngUnskippableChunkBetweenJdats)
{
    constexpr uint32_t kWidth = 64, kHeight = 48;
    const Bytes jpeg = jpegtest::EncodeReference(jpegtest::Gradient(kWidth, kHeight, true), kWidth, kHeight, true, 90);
    const Bytes sos = {0xFF, 0xDA};
    const size_t scan = size_t(std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end()) - jpeg.begin());
    ASSERT_LT(scan, jpeg.size());
    const Bytes first(jpeg.begin(), jpeg.begin() + long(scan + (jpeg.size() - scan) / 2));
    const Bytes rest(jpeg.begin() + long(first.size()), jpeg.end());
    Bytes hidden = {0, 0, 0};
    Append(hidden, RawChunk("JDAT", pngtest::NoiseBytes(200, 3)));
    const Bytes iend = RawChunk("IEND", {});
    Page cut = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", first), iend}), 0xC3);
    Page whole = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", jpeg), iend}), 0xC3);
    Page p = DecodeSingle(FMT_KIND_JNG, JngOf(kWidth, kHeight, {RawChunk("JDAT", first),
                                                             RawChunk("zzZz", hidden, UINT32_MAX),
                                                             RawChunk("JDAT", rest), iend}), 0xC3);
    ASSERT_EQ(p.answer, 0u);
    ASSERT_EQ(cut.answer, 0u);
    ASSERT_NE(cut.bitmap.Contents(), whole.bitmap.Contents()) << "the cut must show";
    EXPECT_EQ(p.flags & PAGE_DAMAGED, PAGE_DAMAGED);
    EXPECT_EQ(p.bitmap.Contents(), cut.bitmap.Contents());
    EXPECT_TRUE(p.Intact());
}

// A JHDR whose length runs past the stream, and a chunk of length 0xFFFFFFFF before the JPEG data:
// the header scan ends at the end of the stream, and the handle has no page.
TEST(BugClasses, JngHeaderLengthsBeyondTheStream)
{
    const Bytes jdat = RawChunk("JDAT", SmallJpeg(true));
    const Bytes iend = RawChunk("IEND", {});
    const Bytes jhdr = jngtest::JhdrData(kJpegWidth, kJpegHeight, 10);
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"JHDR of 0xFFFFFFFF", Chunks(kJngSignature, {RawChunk("JHDR", jhdr, UINT32_MAX), jdat, iend})},
        {"JHDR beyond the stream", Chunks(kJngSignature, {RawChunk("JHDR", jhdr, 1000000)})},
        {"0xFFFFFFFF before JDAT", JngOf(kJpegWidth, kJpegHeight, {RawChunk("zzZz", Bytes(30, 0), UINT32_MAX), jdat, iend})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page p = DecodeSingle(FMT_KIND_JNG, c.file, 0xC3);
        EXPECT_EQ(p.pages, 0u);
        EXPECT_EQ(p.answer, FMT_ERR_DATA);
        EXPECT_EQ(p.colourCount, 0xDEADBEEFu);
        EXPECT_TRUE(p.Intact());
    }
}

// Width or height 0 in JHDR: no page is counted and nothing decoded.
TEST(BugClasses, JngZeroSizes)
{
    const Bytes jpeg = SmallJpeg(true);
    for (const Size &s : kEmptySizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        Page jng = DecodeSingle(FMT_KIND_JNG, JngOf(s.width, s.height, {RawChunk("JDAT", jpeg), RawChunk("IEND", {})}), 0xC3);
        EXPECT_EQ(jng.pages, 0u);
        EXPECT_EQ(jng.answer, FMT_ERR_DATA);
        EXPECT_TRUE(jng.Intact());
    }
}

}  // namespace
