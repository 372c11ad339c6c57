// Null callback slots: reads and writes deliver nothing, seeks answer 0, progress goes on.
#include <gtest/gtest.h>

#include "api/host_io.h"

using namespace fmt;

// Checks what the host call wrappers answer without callbacks, and how RowStride rounds a row up
// to a multiple of 4 bytes.
TEST(HostIo, NullSlots)
{
    HostFunctions none{};
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(HostRead(none, buffer, 4), 0u);
    EXPECT_EQ(HostWrite(none, buffer, 4), 0u);
    EXPECT_EQ(HostSeek(none, 10, SEEK_FROM_START), 0u);
    EXPECT_EQ(HostProgress(none, PROGRESS_BEGIN, 5), 1u);
    EXPECT_EQ(buffer[0], 1);
}

TEST(HostIo, Stride)
{
    // 5 pixels of 24 bits take 15 bytes, rounded up to 16; 33 of 1 bit take 5, hence 8.
    struct Case {
        uint32_t width, bpp, stride;
    } cases[] = {{5, 8, 8}, {5, 24, 16}, {5, 1, 4}, {0, 24, 0}, {33, 1, 8}, {1, 24, 4}, {4, 24, 12}};
    for (const Case &c : cases) EXPECT_EQ(RowStride(c.width, c.bpp), c.stride) << c.width << "x" << c.bpp;
}
