// The PNG row of the dispatch table: reading is served here; the save check and the encoder cells
// stay empty until the writer exists, so those entry points answer FMT_ERR_UNSUPPORTED.
#include "api/dispatch.h"
#include "png/png_handle.h"

namespace fmt {
namespace {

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

}  // namespace

const CodecOps kPngOps = {CreatePngHandle, DestroyPngHandle, SetHeadFunctions, GetPngPagesCount, GetPngPageInfo,
                          DecodePng,       nullptr,          nullptr,          nullptr,          nullptr};

}  // namespace fmt
