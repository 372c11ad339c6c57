// The JPEG row of the dispatch table: a JpegInterface is the kind and a pointer to its codec.
#include "api/dispatch.h"
#include "jpeg/jpeg_codec.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

// Adapts the codec's methods to the plain functions of a CodecOps table, each taking the handle as
// an untyped pointer. Creation ties a codec to a handle block; the later calls cast the handle
// back, reach the codec through it and pass its answer on.
struct JpegInterface {
    uint32_t Kind;
    JpegPageCodec *Codec;
};

JpegPageCodec *CodecOf(void *handle) { return static_cast<JpegInterface *>(handle)->Codec; }

// A handle without its codec would be of no use to any entry point, so none is handed out.
void *CreateJpegHandle(uint32_t value, const HostFunctions *functions)
{
    // The block comes raw, with no constructor run, so both fields must be assigned before the
    // handle is given out.
    auto *handle = static_cast<JpegInterface *>(AllocateBlock(sizeof(JpegInterface)));
    if (!handle) return nullptr;
    handle->Kind = FMT_KIND_JPEG;
    handle->Codec = NewInBlock<JpegPageCodec>(value, functions);
    if (!handle->Codec) {
        // The caller gets only null and could not free the block itself.
        FreeBlock(handle);
        return nullptr;
    }
    return handle;
}

// Ends the codec alone; the handle's own block is not freed here.
void DestroyJpegHandle(void *handle) { DeleteInBlock(CodecOf(handle)); }

void *SetJpegFunctions(void *handle, const HostFunctions *functions)
{
    JpegPageCodec *codec = CodecOf(handle);
    if (!codec) return nullptr;
    codec->SetFunctions(functions);
    // Success answers the codec's address, not the handle's.
    return codec;
}

uint32_t CountJpegPages(void *) { return 1; }

uint32_t GetJpegPageInfo(void *handle, uint32_t, PageInfo *info) { return CodecOf(handle)->GetPageInfo(info); }

uint32_t DecodeJpegPage(void *handle, uint32_t, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                        PageProperties *properties, uint32_t *pageFlags)
{
    return CodecOf(handle)->DecodePage(bits, palette, colourCount, properties, pageFlags);
}

uint32_t VerifyJpegSave(void *handle, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                        uint32_t *pageFlags)
{
    return CodecOf(handle)->VerifySave(properties, pixelKind, colourCount, pageFlags);
}

uint32_t EncodeJpegPage(void *handle, PageProperties *properties, uint32_t width, uint32_t height,
                        const uint8_t *bits, const uint8_t *, uint32_t)
{
    return CodecOf(handle)->EncodePage(properties, width, height, bits);
}

}  // namespace

// Entries match CodecOps by position, so its field order must be kept here; the seventh and tenth
// have no JPEG function.
const CodecOps kJpegOps = {CreateJpegHandle, DestroyJpegHandle, SetJpegFunctions, CountJpegPages, GetJpegPageInfo,
                           DecodeJpegPage,   nullptr,           VerifyJpegSave,   EncodeJpegPage, nullptr};

}  // namespace fmt
