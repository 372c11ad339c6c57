// The JNG row of the dispatch table.
#include "api/dispatch.h"
#include "jng/jng_handle.h"

namespace fmt {
namespace {

// The cast checks nothing, so the handle must be non-null and point to a JngInterface, as those
// from CreateJngHandle do.
JngInterface &JngOf(void *handle) { return *static_cast<JngInterface *>(handle); }

// The answer is 1 or 0, where 0 stands for a failed scan, an absent JHDR and a zero width or
// height alike.
uint32_t GetJngPagesCount(void *handle) { return CountJngPages(JngOf(handle)); }

uint32_t GetJngPageInfo(void *handle, uint32_t page, PageInfo *info) { return DescribeJngPage(JngOf(handle), page, info); }

uint32_t DecodeJng(void *handle, uint32_t page, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                   PageProperties *properties, uint32_t *pageFlags)
{
    // A page other than 0 gives FMT_ERR_PAGE, while image data that breaks off after its JPEG
    // header still gives 0, with PAGE_DAMAGED set in pageFlags if that is not null.
    return DecodeJngPage(JngOf(handle), page, bits, palette, colourCount, properties, pageFlags);
}

uint32_t VerifyJng(void *handle, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                   uint32_t *pageFlags)
{
    return VerifyJngSave(JngOf(handle), properties, pixelKind, colourCount, pageFlags);
}

uint32_t EncodeJng(void *handle, PageProperties *properties, uint32_t width, uint32_t height, const uint8_t *bits,
                   const uint8_t *, uint32_t)
{
    return EncodeJngPage(JngOf(handle), properties, width, height, bits);
}

}  // namespace

// Entries bind by position, so the null ones must stay: without the first, VerifyJng and EncodeJng
// would each move up a slot.
const CodecOps kJngOps = {CreateJngHandle, DestroyJngHandle, SetHeadFunctions, GetJngPagesCount, GetJngPageInfo,
                          DecodeJng,       nullptr,          VerifyJng,        EncodeJng,        nullptr};

}  // namespace fmt
