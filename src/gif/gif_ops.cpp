// The GIF row of the dispatch table. Pages are decoded only all together; writing and editing
// cells stay empty until the GIF writer lands.
#include "api/dispatch.h"
#include "gif/gif_handle.h"

namespace fmt {
namespace {

uint32_t DecodeAllPagesOp(void *handle, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                          uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags)
{
    return DecodeAllGifPages(*static_cast<GifInterface *>(handle), count, bitmaps, palettes, colourCounts,
                             propertyLists, pageFlags);
}

}  // namespace

const CodecOps kGifOps = {CreateGifHandle, DestroyGifHandle, SetHeadFunctions, GetGifPagesCount, GetGifPageInfo,
                          nullptr, DecodeAllPagesOp, nullptr, nullptr, nullptr};

}  // namespace fmt
