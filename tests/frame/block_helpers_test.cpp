// The header's block helpers against the module's allocator: the same kinds by the same rule, and
// each side frees and grows what the other made, the page-mapped blocks of long texts included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mman.h>

#include "api/properties.h"
#include "runtime/alloc.h"
#include "test_host.h"

using namespace fmt;

namespace {

// True when the pages of a block's header are no longer mapped.
bool PagesReleased(const void *header)
{
    return msync(const_cast<void *>(header), kPageSize, MS_ASYNC) == -1 && errno == ENOMEM;
}

const FmtBlockHeader *HostHeader(const void *block) { return static_cast<const FmtBlockHeader *>(block) - 1; }

// Sizes on both sides of the automatic threshold, and a reservation rounded to pages.
const uint32_t kSizes[] = {0, 100, 65519, 65520, 70000};

// Instrumented builds take the module's large blocks from the heap, so the module's side maps pages
// only in release builds; the host's side always does.
constexpr uint32_t kModuleLargeKind = kHeapBlocks ? ALLOC_LOCAL : ALLOC_VIRTUAL;

bool ModuleBlockReleased(const void *header) { return kHeapBlocks || PagesReleased(header); }

}  // namespace

TEST(BlockHelpers, AllocateFollowsTheModulesRule)
{
    for (uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        void *host = FmtAllocateBlock(size);
        void *module = AllocateBlock(size, ALLOC_AUTO);
        ASSERT_TRUE(host && module);
        const FmtBlockHeader *h = HostHeader(host);
        const BlockHeader *m = HeaderOf(module);
        EXPECT_EQ(h->RequestedSize, m->RequestedSize);
        EXPECT_EQ(h->Flags, m->Flags);
        if (kHeapBlocks && h->Kind == FMT_BLOCK_VIRTUAL) {
            EXPECT_EQ(m->Kind, uint32_t(ALLOC_LOCAL));
            EXPECT_EQ(m->ReservedSize, size + sizeof(BlockHeader));
        } else {
            EXPECT_EQ(h->Kind, m->Kind);
            EXPECT_EQ(h->ReservedSize, m->ReservedSize);
        }
        FmtFreeBlock(module);
        FreeBlock(host);
    }
}

// A block of either origin is freed by the other side; page-mapped ones are unmapped.
TEST(BlockHelpers, EachSideFreesTheOthersPages)
{
    void *module = AllocateBlock(70000, ALLOC_AUTO);
    ASSERT_EQ(HeaderOf(module)->Kind, kModuleLargeKind);
    const void *moduleHeader = HeaderOf(module);
    FmtFreeBlock(module);
    EXPECT_TRUE(ModuleBlockReleased(moduleHeader));

    void *host = FmtAllocateBlock(70000);
    ASSERT_EQ(HostHeader(host)->Kind, FMT_BLOCK_VIRTUAL);
    const void *hostHeader = HostHeader(host);
    FreeBlock(host);
    EXPECT_TRUE(PagesReleased(hostHeader));
}

TEST(BlockHelpers, LongTextsArePageMappedAndGrowInTheModule)
{
    std::string text(70000, 't');
    char *copy = FmtAllocateText(text.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(HostHeader(copy)->Kind, FMT_BLOCK_VIRTUAL);
    EXPECT_EQ(HostHeader(copy)->RequestedSize, 70001u);
    EXPECT_EQ(HostHeader(copy)->ReservedSize, 73728u);
    EXPECT_EQ(copy, text);
    auto *grown = static_cast<char *>(ReallocateBlock(copy, 140000, ALLOC_AUTO));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 70000), text);
    EXPECT_EQ(grown[70000], '\0');
    FmtFreeBlock(grown);
}

// Texts the module stores, long ones in pages of their own, are all released by
// FmtClearProperties, as are host texts the module replaced.
TEST(BlockHelpers, ClearPropertiesReleasesTheModulesLongTexts)
{
    std::string longText(65520, 'x');
    PropertyList list{nullptr, 0, 0, 4};
    ASSERT_TRUE(FmtSetTextProperty(&list, PROP_TEXT(1), longText.c_str()));
    const void *replaced = HostHeader(reinterpret_cast<void *>(list.Items[0].Value));
    ASSERT_EQ(SetStringProperty(list, PROP_TEXT(1), longText.c_str()), 1u);
    EXPECT_TRUE(PagesReleased(replaced));
    ASSERT_EQ(SetStringProperty(list, PROP_TEXT(2), "short"), 1u);
    auto *stored = reinterpret_cast<void *>(list.Items[0].Value);
    ASSERT_EQ(HeaderOf(stored)->Kind, kModuleLargeKind);
    EXPECT_EQ(std::string(static_cast<const char *>(stored)), longText);
    const void *storedHeader = HeaderOf(stored);
    FmtClearProperties(&list);
    EXPECT_TRUE(ModuleBlockReleased(storedHeader));
    EXPECT_EQ(list.Items, nullptr);
    EXPECT_EQ(list.Count, 0);
}

// While a scope lives, automatic blocks of every size come from the heap; scopes nest.
TEST(BlockHelpers, HeapBlocksScopeTakesLargeBlocksFromTheHeap)
{
    {
        HeapBlocksScope heap(true);
        void *large = AllocateBlock(70000, ALLOC_AUTO);
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(HeaderOf(large)->Kind, uint32_t(ALLOC_LOCAL));
        {
            HeapBlocksScope pages(false);
            void *inner = AllocateBlock(70000, ALLOC_AUTO);
            EXPECT_EQ(HeaderOf(inner)->Kind, kModuleLargeKind);
            FreeBlock(inner);
        }
        void *again = AllocateBlock(70000, ALLOC_AUTO);
        EXPECT_EQ(HeaderOf(again)->Kind, uint32_t(ALLOC_LOCAL));
        FmtFreeBlock(again);
        FmtFreeBlock(large);
    }
    void *after = AllocateBlock(70000, ALLOC_AUTO);
    EXPECT_EQ(HeaderOf(after)->Kind, kModuleLargeKind);
    FreeBlock(after);
}

// A long text read back by a handle that asked for heap blocks reaches the host as a heap block,
// which the host's helpers release; without the option, in pages of its own.
TEST(BlockHelpers, HandlesThatAskHandOverHeapBlocks)
{
    const std::string text(70000, 'h');
    testhost::MemoryStream stream;
    {
        testhost::Handle writer(FMT_KIND_PNG, testhost::Functions(&stream), FMT_OPTIONS(FMT_OPT_METADATA));
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 24);
        properties.SetString(PROP_TEXT(1), text.c_str());
        testhost::Bitmap bitmap(4, 4, 24);
        ASSERT_EQ(fmt_EncodePage(writer.get(), properties.get(), 4, 4, bitmap.bits.data(), nullptr, 0, 0), 0u);
    }
    for (const bool heap : {false, true}) {
        SCOPED_TRACE(heap);
        testhost::MemoryStream in(stream.data);
        const uint32_t value = FMT_OPTIONS(FMT_OPT_METADATA | (heap ? FMT_OPT_HEAP_BLOCKS : 0));
        testhost::Handle reader(FMT_KIND_PNG, testhost::Functions(&in), value);
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(reader.get(), 0, &info), 0u);
        testhost::Bitmap bitmap(info.Width, info.Height, 24);
        testhost::Properties properties;
        uint32_t colours = 0, flags = 0;
        std::vector<uint8_t> palette(1024);
        ASSERT_EQ(fmt_DecodePage(reader.get(), 0, bitmap.bits.data(), palette.data(), &colours, properties.get(), &flags),
                  0u);
        const Property *read = properties.Find(PROP_TEXT(1));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(properties.Text(PROP_TEXT(1)), text);
        EXPECT_EQ(HostHeader(reinterpret_cast<void *>(read->Value))->Kind,
                  heap || kHeapBlocks ? uint32_t(FMT_BLOCK_LOCAL) : uint32_t(FMT_BLOCK_VIRTUAL));
    }
}
