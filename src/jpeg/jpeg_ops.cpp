// The JPEG row of the dispatch table.
#include "api/dispatch.h"
#include "api/handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

struct JpegPageCodec {
    HostFunctions Functions;
    uint32_t Value;
};

struct JpegInterface {
    uint32_t Kind;
    JpegPageCodec *Codec;
};

void *CreateJpegHandle(uint32_t value, const HostFunctions *functions)
{
    auto *handle = static_cast<JpegInterface *>(AllocateBlock(sizeof(JpegInterface)));
    if (!handle) return nullptr;
    handle->Kind = FMT_KIND_JPEG;
    handle->Codec = NewInBlock<JpegPageCodec>();
    if (!handle->Codec) {
        FreeBlock(handle);
        return nullptr;
    }
    handle->Codec->Value = value;
    if (functions) MemMove(&handle->Codec->Functions, functions, sizeof(HostFunctions));
    return handle;
}

void DestroyJpegHandle(void *handle) { DeleteInBlock(static_cast<JpegInterface *>(handle)->Codec); }

void *SetJpegFunctions(void *handle, const HostFunctions *functions)
{
    JpegPageCodec *codec = static_cast<JpegInterface *>(handle)->Codec;
    if (!codec) return nullptr;
    if (functions)
        MemMove(&codec->Functions, functions, sizeof(HostFunctions));
    else
        MemZero(&codec->Functions, sizeof(HostFunctions));
    return codec;
}

uint32_t CountJpegPages(void *) { return 1; }

}  // namespace

const CodecOps kJpegOps = {CreateJpegHandle, DestroyJpegHandle, SetJpegFunctions, CountJpegPages, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace fmt
