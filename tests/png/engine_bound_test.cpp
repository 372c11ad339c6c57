// The whole-buffer deflater's bound: a filtered image just under 64 MiB goes to libdeflate, one just
// over it to zlib's stream, with the same pixels either way.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/deflate/dzip.h"
#include "png_encode_fixtures.h"
#include "runtime/test_hooks.h"

namespace pngtest {
namespace {

TEST(DeflateEngines, TheBoundPicksTheEngine)
{
    if (!fmt::HaveWholeDeflate()) GTEST_SKIP() << "this build deflates with zlib alone";
    const uint32_t width = 8191;  // grey rows of 8192 bytes with the filter byte
    const uint32_t rows = uint32_t(fmt::kWholeDeflateLimit / (width + 1));
    for (uint32_t height : {rows, rows + 1}) {
        testhost::Bitmap b(width, height, 8);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) b.row(y)[x] = uint8_t((x * 7 + y * 3) ^ (x >> 5));
        testhost::Properties p;
        p.SetInt(PROP_BPP, 8);
        p.SetInt(PROP_GRAY, 1);
        Encoded e = EncodeWithModule(p, b, nullptr, 0);
        ASSERT_EQ(e.answer, 0u) << height;
        // A zlib-only encode of the same bitmap is the same file exactly when zlib wrote this one.
        fmt::UseZlibOnly(true);
        Encoded z = EncodeWithModule(p, b, nullptr, 0);
        fmt::UseZlibOnly(false);
        if (height == rows) {
            EXPECT_NE(e.file, z.file) << "just under the bound: libdeflate";
        } else {
            EXPECT_EQ(e.file, z.file) << "just over the bound: zlib";
        }
        ModuleResult m = DecodeWithModule(e.file);
        ASSERT_EQ(m.decodeAnswer, 0u);
        for (uint32_t y = 0; y < height; ++y)
            ASSERT_TRUE(std::equal(b.row(y), b.row(y) + width, m.bitmap.row(y))) << height << " row " << y;
    }
}

}  // namespace
}  // namespace pngtest
