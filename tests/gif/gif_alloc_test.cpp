// Memory running out at each allocation of a scan and a decode, and an edit in turn: every failure
// becomes an answer (no handle, FMT_ERR_FAILED), never a crash, a leak or a success with missing
// pixels, and a failed edit or append writes nothing. Encodes are rows of the encoders' fault sweep
// (tests/frame/fault_sweep_test.cpp).
#include <gtest/gtest.h>

#include "gif_fixtures.h"
#include "runtime/alloc.h"
#include "runtime/test_hooks.h"
#include "test_host.h"

namespace {

using giftest::GifBuilder;
using giftest::ImageSpec;

TEST(GifAllocation, EveryFailureIsAnAnswer)
{
    // Global and local tables, a disposal-3 page (a saved area) and an interlaced page.
    ImageSpec local{1, 1, 2, 2, {1, 2, 3, 4}, 4, true, 2};
    auto file = GifBuilder(4, 4, 4, 1)
                    .Control(3, false, 0)
                    .Image(ImageSpec{0, 0, 3, 3, std::vector<uint8_t>(9, 2), 0, false, 2})
                    .Image(local)
                    .Trailer()
                    .Data();
    giftest::Decoded whole = giftest::DecodeAll(file);
    ASSERT_EQ(whole.pages, 2u);
    int succeeded = 0;
    for (int skip = 0; skip < 40; ++skip) {
        fmt::SetAllocationFailure(skip, 1);
        giftest::Decoded d = giftest::DecodeAll(file);
        fmt::SetAllocationFailure(-1, 0);
        if (d.pages == FMT_ERR_HANDLE || d.pages == FMT_ERR_FAILED) continue;
        ASSERT_EQ(d.pages, 2u) << "failure after " << skip;
        if (d.answer == FMT_ERR_FAILED) continue;
        ASSERT_EQ(d.answer, 0u) << "failure after " << skip;
        EXPECT_EQ(d.bitmaps, whole.bitmaps) << "failure after " << skip;
        ++succeeded;
    }
    EXPECT_GT(succeeded, 0) << "the failures should run out before 40 allocations";
}

TEST(GifAllocation, FailedEditWritesNothing)
{
    auto file = GifBuilder(4, 4, 4, 1)
                    .Control(3, false, 0)
                    .Image(ImageSpec{0, 0, 3, 3, std::vector<uint8_t>(9, 2), 0, false, 2})
                    .Image(ImageSpec{1, 1, 2, 2, {1, 2, 3, 4}, 4, true, 2})
                    .Trailer()
                    .Data();
    std::vector<uint8_t> reference;
    int failed = 0;
    for (int skip = -1; skip < 60; ++skip) {
        testhost::MemoryStream stream(file);
        testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
        if (!handle) continue;
        fmt::SetAllocationFailure(skip, 1);
        uint32_t answer = fmt_MovePage(handle.get(), 1, 0);
        fmt::SetAllocationFailure(-1, 0);
        if (skip < 0) {
            ASSERT_EQ(answer, 0u);
            reference = stream.data;
        } else if (answer == FMT_ERR_FAILED) {
            EXPECT_EQ(stream.data, file) << "failure after " << skip;
            ++failed;
        } else {
            EXPECT_EQ(answer, 0u) << "failure after " << skip;
            EXPECT_EQ(stream.data, reference) << "failure after " << skip;
        }
    }
    EXPECT_GT(failed, 5);
}

// Memory running out during an append for a host that asked for alpha, where the handle keeps the
// page it wrote and a transparent page rewrites the one before: a failed append writes nothing.
TEST(GifAllocation, FailedAppendWritesNothing)
{
    std::vector<uint8_t> pixels(8 * 3), palette(1024, 0);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 3);
    for (uint32_t i = 0; i < 3; ++i) palette[i * 4 + i] = 200;
    const bool transparentSecond[] = {false, true};
    for (bool transparent : transparentSecond) {
        SCOPED_TRACE(transparent ? "transparent second page" : "opaque second page");
        std::vector<uint8_t> reference;
        int failed = 0;
        for (int skip = -1; skip < 30; ++skip) {
            testhost::MemoryStream stream;
            testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream), FMT_OPTIONS(FMT_OPT_ALPHA));
            testhost::Properties first, second;
            first.SetInt(PROP_BPP, 8);
            second.SetInt(PROP_BPP, 8);
            if (transparent) second.SetInt(PROP_TIDX, 1);
            ASSERT_EQ(fmt_EncodePage(handle.get(), first.get(), 5, 3, pixels.data(), palette.data(), 3, 0), 0u);
            const std::vector<uint8_t> before = stream.data;
            pixels[0] = 2;
            fmt::SetAllocationFailure(skip, 1);
            uint32_t answer = fmt_EncodePage(handle.get(), second.get(), 5, 3, pixels.data(), palette.data(), 3, 0);
            fmt::SetAllocationFailure(-1, 0);
            pixels[0] = 0;
            if (skip < 0) {
                ASSERT_EQ(answer, 0u);
                reference = stream.data;
            } else if (answer == FMT_ERR_FAILED) {
                EXPECT_EQ(stream.data, before) << "failure after " << skip;
                ++failed;
            } else {
                EXPECT_EQ(answer, 0u) << "failure after " << skip;
                EXPECT_EQ(stream.data, reference) << "failure after " << skip;
            }
        }
        EXPECT_GT(failed, 2);
    }
}

}  // namespace
