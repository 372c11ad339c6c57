// The classic decoder bug classes for JPEG, one crafted input each, through the entry points: data
// after the image, empty frames. Every host buffer sits between guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "guarded_host.h"
#include "jpeg_reference.h"
#include "png_fixtures.h"

namespace {

using namespace guarded;
using jpegtest::SmallJpeg;

// The offset of the SOF marker's height field.
size_t SofSizeOffset(const Bytes &jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) return i + 5;
    return 0;
}

// Bytes after the end of the JPEG stream: the picture is the same.
TEST(BugClasses, JpegDataAfterTheImage)
{
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grey");
        const Bytes jpeg = SmallJpeg(colour);
        Bytes longer = jpeg;
        Append(longer, pngtest::NoiseBytes(5000, 1));
        Append(longer, {0xFF, 0xD8, 0xFF, 0xD9});
        Page plain = DecodeSingle(FMT_KIND_JPEG, jpeg, 0xC3);
        Page p = DecodeSingle(FMT_KIND_JPEG, longer, 0xC3);
        ASSERT_EQ(plain.answer, 0u);
        ASSERT_EQ(p.answer, 0u);
        EXPECT_EQ(p.bitmap.Contents(), plain.bitmap.Contents());
        EXPECT_TRUE(p.Intact());
    }
}

// Width or height 0 in the frame header: there is no header to describe, and nothing decoded.
TEST(BugClasses, JpegZeroSizes)
{
    const Bytes jpeg = SmallJpeg(true);
    for (const Size &s : kEmptySizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        Bytes sof = jpeg;
        size_t at = SofSizeOffset(sof);
        ASSERT_NE(at, 0u);
        sof[at] = uint8_t(s.height >> 8), sof[at + 1] = uint8_t(s.height);
        sof[at + 2] = uint8_t(s.width >> 8), sof[at + 3] = uint8_t(s.width);
        Page jp = DecodeSingle(FMT_KIND_JPEG, sof, 0xC3);
        EXPECT_EQ(jp.infoAnswer, FMT_ERR_NO_HEADER);
        EXPECT_TRUE(FMT_IS_ERROR(jp.answer));
        EXPECT_TRUE(jp.Intact());
    }
}

}  // namespace
