// The 12-bit sample rule and its vector twins, over every input, at every offset of a row.
#include <gtest/gtest.h>

#include <vector>

#include "codec/jpeg/jpeg_samples.h"
#include "jpeg_twelve_reference.h"
#include "runtime/cpu.h"

using namespace fmt;

namespace {

// Index and value are the same, so a mismatch at position s names the failing input directly.
std::vector<int16_t> EveryTwelveBitSample()
{
    std::vector<int16_t> all(4096);
    for (uint32_t s = 0; s < 4096; ++s) all[s] = int16_t(s);
    return all;
}

std::vector<uint8_t> EveryHostSample()
{
    std::vector<uint8_t> all(256);
    for (uint32_t h = 0; h < 256; ++h) all[h] = uint8_t(h);
    return all;
}

TEST(JpegSamples, PlainRuleRoundsBothWays)
{
    std::vector<int16_t> twelve = EveryTwelveBitSample();
    std::vector<uint8_t> eight(4096);
    TwelveToHostPlain(twelve.data(), eight.data(), 4096);
    for (uint32_t s = 0; s < 4096; ++s) ASSERT_EQ(eight[s], jpegtest::EightOf(s)) << s;

    std::vector<uint8_t> host = EveryHostSample();
    std::vector<int16_t> wide(256);
    // The plain widening is checked against TwelveOf and then narrowed again, so an error in
    // either direction shows up at its host value.
    HostToTwelvePlain(host.data(), wide.data(), 256);
    std::vector<uint8_t> back(256);
    TwelveToHostPlain(wide.data(), back.data(), 256);
    for (uint32_t h = 0; h < 256; ++h) {
        ASSERT_EQ(uint32_t(wide[h]), jpegtest::TwelveOf(h)) << h;
        ASSERT_EQ(back[h], h) << "8 -> 12 -> 8 is the identity";
    }
    // Full scale must map to full scale, not to 255 * 16 = 4080.
    EXPECT_EQ(wide[255], 4095);
}

// Lengths around the sixteen-sample step and unaligned starts: the tail and the step agree.
TEST(JpegSamples, VectorTwinsGiveThePlainResults)
{
    // The SSE2 functions may only run on a processor that has those instructions.
    if (!(CpuFeatures() & CPU_SSE2)) GTEST_SKIP() << "no SSE2";
    std::vector<int16_t> twelve = EveryTwelveBitSample();
    std::vector<uint8_t> host;
    // 17 * 256 = 4352 samples, enough for the furthest read, start 7 plus 4000.
    for (int i = 0; i < 17; ++i) {
        std::vector<uint8_t> all = EveryHostSample();
        host.insert(host.end(), all.begin(), all.end());
    }
    for (uint32_t start : {0u, 1u, 7u}) {
        // 15 is tail only, 16 one step, 17 and 33 leave one sample over, and 4000 is exactly 250
        // steps.
        for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 33u, 4000u}) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", " << count << " samples");
            // The extra last element keeps its fill value unless a function writes past count. It
            // also gives count 0 something to compare.
            std::vector<uint8_t> plain(count + 1, 0xEE), vector(count + 1, 0xEE);
            TwelveToHostPlain(twelve.data() + start, plain.data(), count);
            TwelveToHostSse2(twelve.data() + start, vector.data(), count);
            EXPECT_EQ(plain, vector);
            std::vector<int16_t> widePlain(count + 1, -1), wideVector(count + 1, -1);
            HostToTwelvePlain(host.data() + start, widePlain.data(), count);
            HostToTwelveSse2(host.data() + start, wideVector.data(), count);
            EXPECT_EQ(widePlain, wideVector);
        }
    }
}

}  // namespace
