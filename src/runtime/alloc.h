// The module's allocator: every block carries a 16-byte header naming where it came from, and is
// zero-filled when handed out. Property arrays and texts shared with the host use the same scheme.
#pragma once
#include <cstdint>

namespace fmt {

enum : uint32_t {
    ALLOC_HEAP = 1,     // the C runtime heap
    ALLOC_LOCAL = 2,    // the C runtime heap too, resized without moving when possible
    ALLOC_VIRTUAL = 3,  // whole pages of anonymous memory
    ALLOC_AUTO = 255,   // kind 2 below 64 KiB with the header, else kind 3 (see kHeapBlocks)
};

enum : uint32_t { BLOCK_AUTO = 1 };

constexpr uint32_t kAutoThreshold = 65536;
// Instrumented builds give automatic blocks of every size the heap's kind (2), so that ASan and
// Valgrind see the end of large buffers too; release builds map pages from the threshold up.
#ifdef FMT_HEAP_BLOCKS
constexpr bool kHeapBlocks = true;
#else
constexpr bool kHeapBlocks = false;
#endif
constexpr uint32_t kPageSize = 4096;

struct BlockHeader {
    uint32_t Kind;
    uint32_t RequestedSize;
    uint32_t ReservedSize;  // header included
    uint32_t Flags;
};
static_assert(sizeof(BlockHeader) == 16, "block header is 16 bytes");

void *AllocateBlock(uint32_t size, uint32_t kind = ALLOC_AUTO);
// While one lives, automatic blocks the calling thread asks for are kind 2 at every size.
class HeapBlocksScope {
public:
    explicit HeapBlocksScope(bool heapBlocks);
    ~HeapBlocksScope();
    HeapBlocksScope(const HeapBlocksScope &) = delete;
    HeapBlocksScope &operator=(const HeapBlocksScope &) = delete;

private:
    bool previous_;
};
void FreeBlock(void *block);
void *ReallocateBlock(void *block, uint32_t size, uint32_t kind = ALLOC_AUTO);

inline BlockHeader *HeaderOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }

// Objects in module blocks: the allocator zero-fills, the constructor runs on top.
template <typename T, typename... Args>
T *NewInBlock(Args &&...args)
{
    void *p = AllocateBlock(sizeof(T));
    return p ? new (p) T(static_cast<Args &&>(args)...) : nullptr;
}

template <typename T>
void DeleteInBlock(T *object)
{
    if (!object) return;
    object->~T();
    FreeBlock(object);
}

}  // namespace fmt

#include <new>
