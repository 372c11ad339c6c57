// The GIF row of the dispatch table.
#include "api/dispatch.h"
#include "api/handle.h"

namespace fmt {
namespace {

struct GifInterface {
    FormatInterface Head;
};

void *CreateGifHandle(uint32_t value, const HostFunctions *functions)
{
    return CreateFormatHandle(FMT_KIND_GIF, sizeof(GifInterface), value, functions);
}

void DestroyGifHandle(void *) {}

}  // namespace

const CodecOps kGifOps = {CreateGifHandle, DestroyGifHandle, SetHeadFunctions, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr};

}  // namespace fmt
