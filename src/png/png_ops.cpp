// The PNG row of the dispatch table.
#include "api/dispatch.h"
#include "api/handle.h"

namespace fmt {
namespace {

struct PngInterface {
    FormatInterface Head;
};

void *CreatePngHandle(uint32_t value, const HostFunctions *functions)
{
    return CreateFormatHandle(FMT_KIND_PNG, sizeof(PngInterface), value, functions);
}

void DestroyPngHandle(void *) {}

}  // namespace

const CodecOps kPngOps = {CreatePngHandle, DestroyPngHandle, SetHeadFunctions, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr};

}  // namespace fmt
