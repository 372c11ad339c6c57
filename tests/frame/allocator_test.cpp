// The block allocator: header, automatic kind choice, every reallocation case, failure.
#include <gtest/gtest.h>

#include "runtime/alloc.h"
#include "runtime/test_hooks.h"

using namespace fmt;

namespace {

bool AllZero(const void *block, uint32_t size)
{
    auto *p = static_cast<const uint8_t *>(block);
    for (uint32_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// One request with the header fields it should produce; reserved includes the 16 header bytes.
struct AutoCase {
    uint32_t size, kind, reserved;
};

// Large automatic blocks: page mappings, or heap blocks in instrumented builds.
constexpr uint32_t kLargeKind = kHeapBlocks ? ALLOC_LOCAL : ALLOC_VIRTUAL;

}  // namespace

TEST(Allocator, AutomaticKindFollowsTheThreshold)
{
    // The header counts towards the threshold: 65519 + 16 = 65535 stays kind 2, while 65520 + 16 =
    // 65536 reaches it. As pages, 70000 + 16 = 70016 rounds up to 18 * 4096 = 73728; a heap block
    // reserves just the 70016.
    const AutoCase cases[] = {
        {0, ALLOC_LOCAL, 16},
        {65519, ALLOC_LOCAL, 65535},
        {65520, kLargeKind, 65536},
        {70000, kLargeKind, kHeapBlocks ? 70016u : 73728u},
    };
    for (const AutoCase &c : cases) {
        SCOPED_TRACE(c.size);
        void *block = AllocateBlock(c.size, ALLOC_AUTO);
        ASSERT_NE(block, nullptr);
        const BlockHeader *h = HeaderOf(block);
        EXPECT_EQ(h->Kind, c.kind);
        EXPECT_EQ(h->RequestedSize, c.size);
        EXPECT_EQ(h->ReservedSize, c.reserved);
        EXPECT_EQ(h->Flags, uint32_t(BLOCK_AUTO));
        EXPECT_TRUE(AllZero(block, c.size));
        FreeBlock(block);
    }
}

TEST(Allocator, ExplicitKindsAndUnknownKinds)
{
    for (uint32_t kind : {uint32_t(ALLOC_HEAP), uint32_t(ALLOC_LOCAL), uint32_t(ALLOC_VIRTUAL)}) {
        void *block = AllocateBlock(100, kind);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(HeaderOf(block)->Kind, kind);
        // BLOCK_AUTO marks only blocks whose kind the allocator chose, so a kind named by the
        // caller leaves the flags at 0.
        EXPECT_EQ(HeaderOf(block)->Flags, 0u);
        // 100 + 16 is 116 on the heap, while a mapping takes a whole page.
        EXPECT_EQ(HeaderOf(block)->ReservedSize, kind == ALLOC_VIRTUAL ? 4096u : 116u);
        FreeBlock(block);
    }
    EXPECT_EQ(AllocateBlock(10, 7), nullptr);
    // Kind 0 is refused here, although ReallocateBlock accepts it.
    EXPECT_EQ(AllocateBlock(10, 0), nullptr);
    FreeBlock(nullptr);
}

TEST(Allocator, FreeIgnoresUnknownHeaderKinds)
{
    void *block = AllocateBlock(32, ALLOC_LOCAL);
    HeaderOf(block)->Kind = 9;
    FreeBlock(block);  // ignored: must not touch the platform allocator
    // Puts the real kind back so that the block, still intact after the ignored call, is released.
    HeaderOf(block)->Kind = ALLOC_LOCAL;
    FreeBlock(block);
}

TEST(Allocator, ReallocateNullAllocatesAutomatically)
{
    // With no old block to take a kind from, kind 0 gives an automatic block.
    void *block = ReallocateBlock(nullptr, 100, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeaderOf(block)->Flags, uint32_t(BLOCK_AUTO));
    EXPECT_EQ(HeaderOf(block)->RequestedSize, 100u);
    EXPECT_TRUE(AllZero(block, 100));
    FreeBlock(block);
}

TEST(Allocator, GrowingKeepsContentAndZeroFillsTheRest)
{
    for (uint32_t kind : {uint32_t(ALLOC_AUTO), 0u, uint32_t(ALLOC_HEAP)}) {
        SCOPED_TRACE(kind);
        void *block = AllocateBlock(64, kind == ALLOC_HEAP ? ALLOC_HEAP : ALLOC_AUTO);
        auto *bytes = static_cast<uint8_t *>(block);
        // Fills with 1 to 64, no byte zero, so lost content cannot pass for zero-filled memory.
        for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i + 1);
        bytes = static_cast<uint8_t *>(ReallocateBlock(block, 128, kind));
        ASSERT_NE(bytes, nullptr);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], i + 1);
        // The C runtime's realloc leaves added bytes undefined, so the allocator has to clear them
        // itself.
        EXPECT_TRUE(AllZero(bytes + 64, 64));
        EXPECT_EQ(HeaderOf(bytes)->RequestedSize, 128u);
        FreeBlock(bytes);
    }
}

TEST(Allocator, ReallocationAcrossTheThresholdFollowsTheRule)
{
    void *block = AllocateBlock(1000, ALLOC_AUTO);
    // Marks the last requested byte, which survives the move to another kind only if all 1000
    // bytes are copied.
    static_cast<uint8_t *>(block)[999] = 0x42;
    block = ReallocateBlock(block, 100000, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeaderOf(block)->Kind, kLargeKind);
    EXPECT_EQ(HeaderOf(block)->Flags, uint32_t(BLOCK_AUTO));
    EXPECT_EQ(static_cast<uint8_t *>(block)[999], 0x42);
    // An automatic block picks its kind again when it shrinks: 10 bytes go back to kind 2, even
    // from a page mapping.
    block = ReallocateBlock(block, 10, 0);
    EXPECT_EQ(HeaderOf(block)->Kind, uint32_t(ALLOC_LOCAL));
    FreeBlock(block);
}

TEST(Allocator, ShrinkingAVirtualBlockKeepsItsReservation)
{
    void *block = AllocateBlock(70000, ALLOC_VIRTUAL);
    // This block was asked for as kind 3, so unlike an automatic one it stays where it is. 5000
    // bytes would fit in two pages, but the 18 reserved remain and only RequestedSize changes.
    void *same = ReallocateBlock(block, 5000, 0);
    EXPECT_EQ(same, block);
    EXPECT_EQ(HeaderOf(same)->RequestedSize, 5000u);
    EXPECT_EQ(HeaderOf(same)->ReservedSize, 73728u);
    FreeBlock(same);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro and Clang through __has_feature. That test is
// nested below because a preprocessor lacking __has_feature could not parse it within the same
// condition.
#define FMT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FMT_TEST_ASAN 1
#endif
#endif

#ifdef FMT_TEST_ASAN
// A page mapping would hide a write into the rest of its last page; a heap block ends where asked.
TEST(Allocator, AddressSanitizerSeesTheEndOfLargeBlocks)
{
    // Both sizes are above the automatic threshold, so the test depends on kHeapBlocks: in a
    // mapping, 70000 bytes would leave slack in the last page and the write would go unnoticed.
    for (uint32_t size : {70000u, 1u << 20}) {
        SCOPED_TRACE(size);
        // volatile keeps the compiler from dropping a store whose value is not read.
        auto *block = static_cast<volatile uint8_t *>(AllocateBlock(size, ALLOC_AUTO));
        ASSERT_NE(block, nullptr);
        // The write happens in the death test's child process, so the parent's block is untouched
        // and can be freed below.
        EXPECT_DEATH(block[size] = 1, "heap-buffer-overflow");
        FreeBlock(const_cast<uint8_t *>(block));
    }
}
#endif

TEST(Allocator, FailureAnswersNullAndKeepsTheOldBlock)
{
    void *block = AllocateBlock(64, ALLOC_AUTO);
    static_cast<uint8_t *>(block)[0] = 7;
    // Skip 0, count 1: the very next allocation fails and the switch then turns itself off. That
    // one refusal must be enough to make the reallocation answer null, with the old block still
    // valid and owned by the caller.
    SetAllocationFailure(0, 1);
    EXPECT_EQ(ReallocateBlock(block, 128, ALLOC_AUTO), nullptr);
    EXPECT_EQ(HeaderOf(block)->RequestedSize, 64u);
    EXPECT_EQ(static_cast<uint8_t *>(block)[0], 7);
    // The reallocation used up the first failure, so it is set again.
    SetAllocationFailure(0, 1);
    EXPECT_EQ(AllocateBlock(10, ALLOC_AUTO), nullptr);
    void *next = AllocateBlock(10, ALLOC_AUTO);  // the hook fails only what it was asked to
    EXPECT_NE(next, nullptr);
    // A count of 0 switches failing off. The switch is global, so a failure left over would
    // otherwise hit a later test.
    SetAllocationFailure(0, 0);
    FreeBlock(next);
    FreeBlock(block);
}
