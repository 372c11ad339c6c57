#include <gtest/gtest.h>

#include "test_host.h"

using namespace testhost;

TEST(EntryPoints, VersionAndCount)
{
    EXPECT_EQ(fmt_GetVersion(), 0x100u);
    EXPECT_EQ(fmt_GetFormatsCount(), 4u);
}
