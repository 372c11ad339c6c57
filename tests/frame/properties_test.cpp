// Property list operations: growth, typed updates, duplicates, removal.
#include <gtest/gtest.h>

#include <cstring>

#include "api/properties.h"
#include "runtime/alloc.h"
#include "runtime/test_hooks.h"
#include "test_host.h"

using namespace fmt;

// Runs the property functions on lists held by testhost::Properties and looks at the records
// directly. The setters answer 1 when the value is stored and 0 when it is not, be it for a record
// of the other type or for lack of memory. Records share one array that grows by reallocation,
// while each text is a block of its own whose address sits in Value. An armed allocation failure
// belongs to the allocator, not to the list, so the tests disarm it before they go on.
TEST(Properties, AppendToAnEmptyListMakesOneGrowth)
{
    testhost::Properties p(4);
    ASSERT_EQ(AppendProperty(p.list(), Property{PROP_BPP, PROP_INT, 8, 0}), 1u);
    EXPECT_EQ(p.list().Capacity, 4);
    EXPECT_EQ(p.list().Count, 1);
    EXPECT_EQ(HeaderOf(p.list().Items)->RequestedSize, 4 * sizeof(Property));  // 64 bytes on 32-bit
}

TEST(Properties, TheFifthRecordGrowsToEightAndKeepsTheFirstFour)
{
    testhost::Properties p(4);
    for (uint32_t i = 0; i < 5; ++i) SetIntProperty(p.list(), PROP_TEXT(i), i + 10);
    EXPECT_EQ(p.list().Capacity, 8);
    EXPECT_EQ(p.list().Count, 5);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(p.Int(PROP_TEXT(i)), i + 10);
}

TEST(Properties, SetKeepsRecordsOfTheOtherType)
{
    testhost::Properties p;
    p.SetString(PROP_BPP, "eight");
    p.SetInt(PROP_TXFF, 3);
    // Each key already has a record of the other type, so the setter neither converts it nor adds
    // a second one.
    EXPECT_EQ(SetIntProperty(p.list(), PROP_BPP, 8), 0u);
    EXPECT_EQ(SetStringProperty(p.list(), PROP_TXFF, "text"), 0u);
    EXPECT_EQ(p.Text(PROP_BPP), "eight");
    EXPECT_EQ(p.Int(PROP_TXFF), 3u);
    EXPECT_EQ(p.list().Count, 2);
}

TEST(Properties, SetStringReplacesTheText)
{
    testhost::Properties p;
    ASSERT_EQ(SetStringProperty(p.list(), PROP_TEXT(0), "first"), 1u);
    ASSERT_EQ(SetStringProperty(p.list(), PROP_TEXT(0), "second, longer"), 1u);
    EXPECT_EQ(p.Text(PROP_TEXT(0)), "second, longer");
    // The new text has 14 characters and its terminator, 15 bytes in all.
    EXPECT_EQ(HeaderOf(reinterpret_cast<void *>(p.Find(PROP_TEXT(0))->Value))->RequestedSize, 15u);
}

TEST(Properties, DuplicatesFindAndUpdateOnlyTheFirst)
{
    testhost::Properties p;
    // AppendProperty does not look for the key, which is how a list comes to hold it twice.
    AppendProperty(p.list(), Property{PROP_DPIX, PROP_INT, 1, 0});
    AppendProperty(p.list(), Property{PROP_DPIX, PROP_INT, 2, 0});
    EXPECT_EQ(FindProperty(p.list(), PROP_DPIX), 0);
    SetIntProperty(p.list(), PROP_DPIX, 96);
    EXPECT_EQ(p.list().Items[0].Value, 96u);
    EXPECT_EQ(p.list().Items[1].Value, 2u);
    EXPECT_EQ(PropertyValue(p.list(), PROP_DPIX, 0), 96u);
    EXPECT_EQ(PropertyValue(p.list(), PROP_DPIY, 72), 72u);
    EXPECT_EQ(FindProperty(p.list(), PROP_DPIY), -1);
}

TEST(Properties, RemoveReleasesTextAndClosesTheGap)
{
    testhost::Properties p;
    p.SetInt(PROP_BPP, 8);
    p.SetString(PROP_TEXT(1), "gone");
    p.SetInt(PROP_GRAY, 1);
    RemoveProperty(p.list(), 1);
    ASSERT_EQ(p.list().Count, 2);
    EXPECT_EQ(p.list().Items[1].Key, PROP_GRAY);
    RemoveProperty(p.list(), 5);  // out of range: nothing
    EXPECT_EQ(p.list().Count, 2);
}

TEST(Properties, GrowthFailureLeavesTheListIntact)
{
    // With room for one record, the second set has to grow the array, and that is the allocation
    // made to fail.
    testhost::Properties p(1);
    p.SetInt(PROP_BPP, 8);
    SetAllocationFailure(0, 1);
    EXPECT_EQ(SetIntProperty(p.list(), PROP_GRAY, 1), 0u);
    SetAllocationFailure(0, 0);
    EXPECT_EQ(p.list().Count, 1);
    EXPECT_EQ(p.Int(PROP_BPP), 8u);
}

// Memory running out for the text itself: a new record is taken back, an old one keeps its text.
TEST(Properties, TextFailureLeavesNoRecordWithoutItsText)
{
    // Room for four records means that adding the second needs no growth, so the failure hits the
    // text's allocation and not the array's.
    testhost::Properties p(4);
    p.SetString(PROP_TEXT(0), "old");
    SetAllocationFailure(0, 1);
    EXPECT_EQ(SetStringProperty(p.list(), PROP_TEXT(1), "new"), 0u);
    // Armed again because the single failure was used up by the call above.
    SetAllocationFailure(0, 1);
    EXPECT_EQ(SetStringProperty(p.list(), PROP_TEXT(0), "newer"), 0u);
    SetAllocationFailure(0, 0);
    EXPECT_EQ(p.list().Count, 1);
    EXPECT_FALSE(p.Has(PROP_TEXT(1)));
    EXPECT_EQ(p.Text(PROP_TEXT(0)), "old");
}
