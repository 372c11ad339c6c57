// The GIF row of the dispatch table. Pages are decoded only all together; they are written one at a
// time, into a new stream or appended, and inserted, deleted and moved by rewriting the stream.
#include "api/dispatch.h"
#include "api/options.h"
#include "api/properties.h"
#include "gif/gif_handle.h"
#include "gif/gif_writer.h"

namespace fmt {
namespace {

GifInterface &GifOf(void *handle) { return *static_cast<GifInterface *>(handle); }

uint32_t DecodeAllPagesOp(void *handle, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                          uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags)
{
    GifInterface &gif = GifOf(handle);
    const bool rgba = HasOption(gif.Head.Value, FMT_OPT_ALPHA);
    return DecodeAllGifPages(gif, count, bitmaps, palettes, colourCounts, propertyLists, pageFlags, rgba);
}

uint32_t VerifySaveOp(void *, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                      uint32_t *pageFlags)
{
    return VerifyGifSave(properties, pixelKind, colourCount, pageFlags);
}

// Of the property list only a host that asked for alpha has 'TIDX' consulted: its transparent index.
uint32_t EncodePageOp(void *handle, PageProperties *properties, uint32_t width, uint32_t height, const uint8_t *bits,
                      const uint8_t *palette, uint32_t colourCount)
{
    GifInterface &gif = GifOf(handle);
    int32_t transparent = -1;
    if (HasOption(gif.Head.Value, FMT_OPT_ALPHA) && properties && FindProperty(properties->List, PROP_TIDX) >= 0)
        transparent = int32_t(PropertyValue(properties->List, PROP_TIDX, 0) & 0xFF);
    return EncodeGifPage(gif, width, height, bits, palette, colourCount, transparent);
}

uint32_t EditPagesOp(void *handle, const EditRequest &request) { return EditGifPages(GifOf(handle), request); }

}  // namespace

const CodecOps kGifOps = {CreateGifHandle, DestroyGifHandle, SetHeadFunctions, GetGifPagesCount, GetGifPageInfo,
                          nullptr, DecodeAllPagesOp, VerifySaveOp, EncodePageOp, EditPagesOp};

}  // namespace fmt
