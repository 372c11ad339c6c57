#include "runtime/alloc.h"

#include <cstring>

#include "runtime/memory.h"
#include "runtime/os_memory.h"
#include "runtime/test_hooks.h"

namespace fmt {
namespace {

uint64_t PageRounded(uint64_t total) { return (total + kPageSize - 1) / kPageSize * kPageSize; }

// Obtains `reserved` bytes of the kind; the result includes room for the header.
void *Obtain(uint32_t kind, uint32_t reserved)
{
    if (HookRefusesAllocation()) return nullptr;
    if (kind == ALLOC_VIRTUAL) return OsCommitPages(reserved);
    if (kind == ALLOC_LOCAL) return OsLocalAllocate(reserved);
    return OsHeapAllocate(reserved);
}

void Release(BlockHeader *header)
{
    if (header->Kind == ALLOC_VIRTUAL)
        OsReleasePages(header, header->ReservedSize);
    else if (header->Kind == ALLOC_LOCAL)
        OsLocalFree(header);
    else
        OsHeapFree(header);
}

// Set on a thread while it runs the calls of a handle whose host asked for heap blocks. In static
// TLS where the compiler offers it: a module loaded with dlopen then takes the byte from the room
// the loader keeps for this, and no thread allocates it lazily (LeakSanitizer trips over such
// blocks once the module is unloaded).
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool t_heapBlocks = false;

uint32_t AutoKind(uint64_t total)
{
    return kHeapBlocks || t_heapBlocks || total < kAutoThreshold ? ALLOC_LOCAL : ALLOC_VIRTUAL;
}

void *Finish(void *raw, uint32_t kind, uint32_t size, uint32_t reserved, uint32_t flags)
{
    auto *header = static_cast<BlockHeader *>(raw);
    header->Kind = kind;
    header->RequestedSize = size;
    header->ReservedSize = reserved;
    header->Flags = flags;
    return header + 1;
}

void *Allocate(uint32_t size, uint32_t kind, uint32_t flags)
{
    uint64_t total = uint64_t(size) + sizeof(BlockHeader);
    if (kind == ALLOC_VIRTUAL) total = PageRounded(total);
    if (total > UINT32_MAX) return nullptr;
    void *raw = Obtain(kind, uint32_t(total));
    return raw ? Finish(raw, kind, size, uint32_t(total), flags) : nullptr;
}

// A fresh block of `kind` holding the first bytes of the old one; the old block is freed on success.
void *MoveToNewBlock(void *block, uint32_t size, uint32_t kind, uint32_t flags)
{
    void *fresh = Allocate(size, kind, flags);
    if (!fresh) return nullptr;
    uint32_t old = HeaderOf(block)->RequestedSize;
    MemMove(fresh, block, old < size ? old : size);
    FreeBlock(block);
    return fresh;
}

void *ResizeHeapBlock(void *block, uint32_t size)
{
    BlockHeader *header = HeaderOf(block);
    uint64_t total = uint64_t(size) + sizeof(BlockHeader);
    if (total > UINT32_MAX || HookRefusesAllocation()) return nullptr;
    uint32_t oldTotal = header->ReservedSize;
    void *raw = OsHeapResize(header, uint32_t(total));
    if (!raw) return nullptr;
    if (total > oldTotal) MemZero(static_cast<uint8_t *>(raw) + oldTotal, uint32_t(total - oldTotal));
    return Finish(raw, ALLOC_HEAP, size, uint32_t(total), static_cast<BlockHeader *>(raw)->Flags);
}

}  // namespace

void *AllocateBlock(uint32_t size, uint32_t kind)
{
    switch (kind) {
    case ALLOC_HEAP:
    case ALLOC_LOCAL:
    case ALLOC_VIRTUAL:
        return Allocate(size, kind, 0);
    case ALLOC_AUTO:
        return Allocate(size, AutoKind(uint64_t(size) + sizeof(BlockHeader)), BLOCK_AUTO);
    default:
        return nullptr;
    }
}

void FreeBlock(void *block)
{
    if (!block) return;
    BlockHeader *header = HeaderOf(block);
    if (header->Kind >= ALLOC_HEAP && header->Kind <= ALLOC_VIRTUAL) Release(header);
}

void *ReallocateBlock(void *block, uint32_t size, uint32_t kind)
{
    if (!block) return AllocateBlock(size, kind == 0 ? ALLOC_AUTO : kind);
    BlockHeader *header = HeaderOf(block);
    uint32_t flags = header->Flags & BLOCK_AUTO;
    uint64_t total = uint64_t(size) + sizeof(BlockHeader);
    uint32_t target = kind;
    if (kind == 0) target = flags ? AutoKind(total) : header->Kind;
    if (target != header->Kind) {
        if (target < ALLOC_HEAP || target > ALLOC_VIRTUAL) {
            if (target != ALLOC_AUTO) return nullptr;
            target = AutoKind(total);
            flags = BLOCK_AUTO;
        }
        return MoveToNewBlock(block, size, target, flags);
    }
    switch (target) {
    case ALLOC_HEAP:
        return ResizeHeapBlock(block, size);
    case ALLOC_LOCAL:
        // The C heap cannot promise an unmoved resize, so a local block always moves.
        return MoveToNewBlock(block, size, ALLOC_LOCAL, flags);
    case ALLOC_VIRTUAL:
        if (header->ReservedSize >= total) {
            header->RequestedSize = size;
            return block;
        }
        return MoveToNewBlock(block, size, ALLOC_VIRTUAL, flags);
    default:
        return nullptr;
    }
}

HeapBlocksScope::HeapBlocksScope(bool heapBlocks) : previous_(t_heapBlocks) { t_heapBlocks = heapBlocks; }

HeapBlocksScope::~HeapBlocksScope() { t_heapBlocks = previous_; }

}  // namespace fmt
