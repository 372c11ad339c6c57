// The PNG row of the dispatch table: one page read, one page written; no editing.
#include "api/dispatch.h"
#include "png/png_handle.h"

namespace fmt {
namespace {

// Adapts the dispatch table's untyped handle to the PNG routines: each wrapper casts the void
// pointer back to PngInterface and hands arguments and result through unchanged. The cast is
// unchecked, so a handle passed to these functions must point to a live PngInterface.
uint32_t GetPngPagesCount(void *handle) { return CountPngPages(*static_cast<PngInterface *>(handle)); }

uint32_t GetPngPageInfo(void *handle, uint32_t page, PageInfo *info)
{
    return DescribePngPage(*static_cast<PngInterface *>(handle), page, info);
}

uint32_t DecodePng(void *handle, uint32_t page, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                   PageProperties *properties, uint32_t *pageFlags)
{
    return DecodePngPage(*static_cast<PngInterface *>(handle), page, bits, palette, colourCount, properties,
                         pageFlags);
}

uint32_t VerifyPng(void *handle, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                   uint32_t *pageFlags)
{
    return VerifyPngSave(*static_cast<PngInterface *>(handle), properties, pixelKind, colourCount, pageFlags);
}

uint32_t EncodePng(void *handle, PageProperties *properties, uint32_t width, uint32_t height, const uint8_t *bits,
                   const uint8_t *palette, uint32_t colourCount)
{
    return EncodePngPage(*static_cast<PngInterface *>(handle), properties, width, height, bits, palette, colourCount);
}

}  // namespace

// Entries are positional, so their order must match the members of CodecOps. The two nullptr slots
// have no PNG routine behind them and must not be called through.
const CodecOps kPngOps = {CreatePngHandle, DestroyPngHandle, SetHeadFunctions, GetPngPagesCount, GetPngPageInfo,
                          DecodePng,       nullptr,          VerifyPng,        EncodePng,        nullptr};

}  // namespace fmt
