// The fifteen exported entry points: null and kind checks, the preparations every kind gets, then
// the kind's operations table.
#include "api/dispatch.h"
#include "api/format_table.h"
#include "api/handle.h"
#include "api/options.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

using namespace fmt;

namespace {

uint32_t KindOf(const void *handle) { return *static_cast<const uint32_t *>(handle); }

// Whether the calls of a live handle of a known kind take their large blocks from the heap.
bool WantsHeapBlocks(const void *handle) { return HasOption(CreationValueOf(handle), FMT_OPT_HEAP_BLOCKS); }

// The handle's table, or null with the answer for a null handle or an unknown kind in *error.
const CodecOps *Lookup(void *handle, uint32_t *error)
{
    *error = FMT_ERR_HANDLE;
    return handle ? OpsFor(KindOf(handle)) : nullptr;
}

// The cell of the handle's table called with the entry point's arguments: FMT_ERR_HANDLE for a null
// handle or an unknown kind, FMT_ERR_UNSUPPORTED for a kind that leaves the cell empty.
template <typename Function, typename... Args>
uint32_t Dispatch(void *handle, Function CodecOps::*cell, Args... args)
{
    uint32_t error;
    const CodecOps *ops = Lookup(handle, &error);
    if (!ops) return error;
    HeapBlocksScope scope(WantsHeapBlocks(handle));
    return ops->*cell ? (ops->*cell)(handle, args...) : FMT_ERR_UNSUPPORTED;
}

bool IsGifHandle(void *handle) { return KindOf(handle) == FMT_KIND_GIF; }

// The three page-editing entry points: GIF handles alone edit pages.
uint32_t DispatchEdit(void *handle, const EditRequest &request)
{
    if (!handle) return FMT_ERR_HANDLE;
    if (!IsGifHandle(handle) || !kGifOps.EditPages) return FMT_ERR_UNSUPPORTED;
    HeapBlocksScope scope(WantsHeapBlocks(handle));
    return kGifOps.EditPages(handle, request);
}

}  // namespace

extern "C" {

FMT_API uint32_t FMT_CALL fmt_GetVersion(void) { return FMT_INTERFACE_VERSION; }

FMT_API uint32_t FMT_CALL fmt_GetFormatsCount(void) { return kFormatCount; }

FMT_API uint32_t FMT_CALL fmt_GetFormatInfo(uint32_t index, FormatInfo *info)
{
    if (index >= kFormatCount) return FMT_ERR_INDEX;
    if (!info) return sizeof(FormatInfo);
    MemMove(info, &kFormatTable[index], sizeof(FormatInfo));
    return 0;
}

FMT_API FmtHandle FMT_CALL fmt_CreateInterface(uint32_t kind, uint32_t value, const HostFunctions *functions)
{
    const CodecOps *ops = OpsFor(kind);
    HeapBlocksScope scope(HasOption(value, FMT_OPT_HEAP_BLOCKS));
    return ops ? ops->Create(value, functions) : nullptr;
}

FMT_API uint32_t FMT_CALL fmt_DestroyInterface(FmtHandle handle)
{
    uint32_t error;
    const CodecOps *ops = Lookup(handle, &error);
    if (!ops) return error;
    ops->Destroy(handle);
    FreeBlock(handle);
    return 0;
}

FMT_API void *FMT_CALL fmt_SetFunctions(FmtHandle handle, const HostFunctions *functions)
{
    if (!handle) return nullptr;
    const CodecOps *ops = OpsFor(KindOf(handle));
    return ops ? ops->SetFunctions(handle, functions) : handle;
}

FMT_API uint32_t FMT_CALL fmt_GetPagesCount(FmtHandle handle) { return Dispatch(handle, &CodecOps::GetPagesCount); }

FMT_API uint32_t FMT_CALL fmt_GetPageInfo(FmtHandle handle, uint32_t page, PageInfo *info)
{
    return Dispatch(handle, &CodecOps::GetPageInfo, page, info);
}

FMT_API uint32_t FMT_CALL fmt_DecodePage(FmtHandle handle, uint32_t page, uint8_t *bits, uint8_t *palette,
                                         uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags)
{
    if (!handle) return FMT_ERR_HANDLE;
    if (pageFlags) *pageFlags = 0;
    return Dispatch(handle, &CodecOps::DecodePage, page, bits, palette, colourCount, properties, pageFlags);
}

FMT_API uint32_t FMT_CALL fmt_DecodeAllPages(FmtHandle handle, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                                             uint32_t **colourCounts, PageProperties **propertyLists,
                                             uint32_t *pageFlags)
{
    if (!handle) return FMT_ERR_HANDLE;
    if (pageFlags)
        for (uint32_t i = 0; i < count; ++i) pageFlags[i] = 0;
    // An unknown kind, like a one-page kind, does not decode pages together.
    uint32_t error;
    const CodecOps *ops = Lookup(handle, &error);
    if (!ops || !ops->DecodeAllPages) return FMT_ERR_UNSUPPORTED;
    HeapBlocksScope scope(WantsHeapBlocks(handle));
    return ops->DecodeAllPages(handle, count, bitmaps, palettes, colourCounts, propertyLists, pageFlags);
}

FMT_API uint32_t FMT_CALL fmt_VerifySaveFMT(FmtHandle handle, PageProperties *properties, uint32_t *pixelKind,
                                            uint32_t *colourCount, uint32_t *pageFlags)
{
    if (!handle) return FMT_ERR_HANDLE;
    if (pageFlags) *pageFlags = 0;
    return Dispatch(handle, &CodecOps::VerifySave, properties, pixelKind, colourCount, pageFlags);
}

FMT_API uint32_t FMT_CALL fmt_EncodePage(FmtHandle handle, PageProperties *properties, uint32_t width,
                                         uint32_t height, const uint8_t *bits, const uint8_t *palette,
                                         uint32_t colourCount, uint32_t)
{
    return Dispatch(handle, &CodecOps::EncodePage, properties, width, height, bits, palette, colourCount);
}

FMT_API uint32_t FMT_CALL fmt_InsertEncodePage(FmtHandle handle, uint32_t position, PageProperties *properties,
                                               uint32_t width, uint32_t height, const uint8_t *bits,
                                               const uint8_t *palette, uint32_t colourCount)
{
    EditRequest request{EditRequest::Insert, 0, position, properties, width, height, bits, palette, colourCount};
    return DispatchEdit(handle, request);
}

FMT_API uint32_t FMT_CALL fmt_DeletePage(FmtHandle handle, uint32_t page)
{
    EditRequest request{EditRequest::Delete, page, 0, nullptr, 0, 0, nullptr, nullptr, 0};
    return DispatchEdit(handle, request);
}

FMT_API uint32_t FMT_CALL fmt_MovePage(FmtHandle handle, uint32_t from, uint32_t to)
{
    EditRequest request{EditRequest::Move, from, to, nullptr, 0, 0, nullptr, nullptr, 0};
    return DispatchEdit(handle, request);
}

}  // extern "C"
