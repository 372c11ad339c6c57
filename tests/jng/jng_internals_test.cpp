// The compose routines on their own (the vector twin against the plain loop), whole decodes with
// the vector path switched off, and memory running out at every allocation of a decode (encodes are
// rows of the encoders' fault sweep, tests/frame/fault_sweep_test.cpp).
#include <gtest/gtest.h>

#include "jng/jng_compose.h"
#include "jng_fixtures.h"
#include "jpeg_reference.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

using namespace jngtest;
using namespace testhost;

namespace {

TEST(JngCompose, FormulaAtItsCorners)
{
    // Alpha 0 gives white whatever the sample, and alpha 255 keeps the sample. Between them the
    // result is rounded: sample 200 at alpha 1 is 64970 / 255, about 254.8, so 255.
    struct Case {
        uint8_t sample, alpha, result;
    } cases[] = {{0, 0, 255}, {77, 0, 255}, {77, 255, 77}, {0, 128, 127}, {255, 128, 255}, {200, 1, 255}, {0, 254, 1}};
    for (const Case &c : cases) {
        uint8_t row[3] = {c.sample, c.sample, c.sample};
        fmt::ComposeJngRow(row, &c.alpha, 1, 3);
        EXPECT_EQ(row[0], c.result) << int(c.sample) << " " << int(c.alpha);
        EXPECT_EQ(row[2], c.result);
    }
    // All 65536 pairs are compared, so the module's formula and the reference's separate copy must
    // agree everywhere.
    for (uint32_t s = 0; s < 256; ++s)
        for (uint32_t a = 0; a < 256; ++a) ASSERT_EQ(fmt::ComposeOverWhite(s, a), OverWhite(s, a)) << s << " " << a;
}

#if defined(__i386__) || defined(__x86_64__)
TEST(JngCompose, VectorTwinMatchesThePlainLoop)
{
    if (!(fmt::CpuFeatures() & fmt::CPU_SSE2)) GTEST_SKIP() << "no SSE2";
    // A fixed seed gives the same bytes on each run, so a failing width can be reproduced. The
    // generator's low bits repeat quickly, hence the shift by 16.
    uint32_t seed = 12345;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (uint32_t channels : {1u, 3u}) {
        // Starts at the empty row and runs past four times 16 pixels, so the widths leave every
        // remainder against a 16-byte vector.
        for (uint32_t width = 0; width <= 70; ++width) {
            // The 16 spare bytes after the row hold random values too and are part of the
            // comparison, so a routine that changes bytes beyond the width fails.
            Bytes row(size_t(width) * channels + 16), alpha(width + 16);
            for (uint8_t &v : row) v = next();
            // About half the alphas are random and the rest are split between 0 and 255, so fully
            // clear and fully opaque pixels turn up often beside mixed ones.
            for (uint8_t &v : alpha) v = next() & 1 ? next() : (next() & 1 ? 0 : 255);
            Bytes plain = row, vector = row;
            fmt::ComposeJngRow(plain.data(), alpha.data(), width, channels);
            fmt::ComposeJngRowSse2(vector.data(), alpha.data(), width, channels);
            ASSERT_EQ(plain, vector) << "width " << width << ", " << channels << " channels";
        }
    }
}
#endif

TEST(JngCompose, SameBitmapsWithVectorRoutinesOff)
{
    for (const char *name : {"colour_alpha_png.jng", "grey_alpha_png.jng", "alpha_jdaa_lower_after.jng", "binary_alpha.jng"}) {
        Bytes file = Corpus(name);
        ModuleDecode on = DecodeWithModule(file);
        fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
        ModuleDecode off = DecodeWithModule(file);
        // Restored before the checks, because a failing ASSERT leaves the test at once and would
        // keep the mask on for later tests.
        fmt::RestoreCpuFeatures();
        ASSERT_EQ(on.answer, 0u) << name;
        EXPECT_TRUE(on.bitmap.bits == off.bitmap.bits) << name;
    }
}

TEST(JngAllocation, EveryFailureInADecodeIsAnAnswer)
{
    for (const char *name : {"small_alpha_png.jng", "colour_alpha_jpeg.jng"}) {
        Bytes file = Corpus(name);
        ModuleDecode whole = DecodeWithModule(file);
        ASSERT_EQ(whole.answer, 0u);
        // zlib's window is taken at the first inflate, and the PNG row engine takes its failure for
        // damaged data: the page then comes without its PNG alpha, as with any damaged alpha stream.
        std::vector<Chunk> chunks = ParseChunks(file);
        const bool pngAlpha = std::string(name).find("png") != std::string::npos;
        // The same header and colour data with the alpha chunks left out, which is the picture
        // expected when the PNG alpha is lost.
        ModuleDecode colourOnly = DecodeWithModule(BuildJng({chunks[0], {"JDAT", Concatenated(chunks, {"JDAT"})}}));
        int succeeded = 0;
        for (int skip = 0; skip < 40; ++skip) {
            fmt::SetAllocationFailure(skip, 1);
            MemoryStream stream(file);
            HostFunctions functions = Functions(&stream);
            FmtHandle handle = fmt_CreateInterface(FMT_KIND_JNG, 0, &functions);
            // A null handle is an accepted outcome of a failed allocation, and the round then has
            // nothing to compare.
            if (handle) {
                Bitmap bitmap(whole.info.Width, whole.info.Height, BitsPerPixel(whole.info.PixelKind), kPadding);
                Bytes palette(1024);
                uint32_t count = 0, flags = 0;
                PageInfo info{};
                uint32_t answer = fmt_GetPageInfo(handle, 0, &info);
                if (answer == 0) answer = fmt_DecodePage(handle, 0, bitmap.bits.data(), palette.data(), &count, nullptr, &flags);
                // Only success or FMT_ERR_FAILED will do; running out of memory must not be
                // reported as bad data.
                EXPECT_TRUE(answer == 0 || answer == FMT_ERR_FAILED) << name << " allocation " << skip;
                if (answer == 0) {
                    EXPECT_TRUE(bitmap.bits == whole.bitmap.bits || (pngAlpha && bitmap.bits == colourOnly.bitmap.bits))
                        << name << " allocation " << skip;
                    ++succeeded;
                }
                fmt_DestroyInterface(handle);
            }
            // Switched off after every round, so the failure does not carry over into the next
            // file's plain decodes.
            fmt::SetAllocationFailure(-1, 0);
        }
        // If no round decoded, the bitmap comparison above would never have run and the test would
        // prove little.
        EXPECT_GT(succeeded, 0) << name;
    }
}

}  // namespace
