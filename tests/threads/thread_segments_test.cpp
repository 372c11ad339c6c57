// Threaded PNG saves ('THRD'), several at once from host threads of their own, each save with its
// worker threads: every file equals the one the same save writes alone. Run under ThreadSanitizer
// too, where it checks the workers' hand-over of rows, segments and the shared allocation switch.
// zlib alone (the test switch) makes images of a few megabytes take the threaded path.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/test_hooks.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kHostThreads = 4;
constexpr uint32_t kSaveThreads = 3;

// Two segments and an odd last one (filtered rows of 1 MiB make a segment).
testhost::Bitmap Picture(uint32_t seed)
{
    testhost::Bitmap b(700, 1100, 24);
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t i = 0; i < b.rowBytes(); ++i) b.row(y)[i] = uint8_t(i * 3 + y * 2 + seed + ((i * y) >> 10));
    return b;
}

Bytes Save(const testhost::Bitmap &b)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    testhost::Properties p;
    p.SetInt(PROP_BPP, 24);
    p.SetInt(PROP_THRD, kSaveThreads);
    uint32_t kind, colours, flags;
    if (fmt_VerifySaveFMT(handle.get(), p.get(), &kind, &colours, &flags) != 0) return {};
    if (fmt_EncodePage(handle.get(), p.get(), b.width, b.height, b.bits.data(), nullptr, 0, 0) != 0) return {};
    return stream.data;
}

struct ZlibOnly {
    ZlibOnly() { fmt::UseZlibOnly(true); }
    ~ZlibOnly() { fmt::UseZlibOnly(false); }
};

}  // namespace

TEST(ThreadStress, ThreadedSavesAtOnceMatchEachAlone)
{
    ZlibOnly zlibOnly;
    std::vector<testhost::Bitmap> pictures;
    for (uint32_t t = 0; t < kHostThreads; ++t) pictures.push_back(Picture(t));
    std::vector<Bytes> together(kHostThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kHostThreads; ++t) threads.emplace_back([&, t] { together[t] = Save(pictures[t]); });
    for (std::thread &thread : threads) thread.join();
    for (uint32_t t = 0; t < kHostThreads; ++t) {
        const Bytes alone = Save(pictures[t]);
        ASSERT_FALSE(alone.empty()) << t;
        EXPECT_EQ(together[t], alone) << t;
    }
}
