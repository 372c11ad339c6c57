// The JNG row of the dispatch table.
#include "api/dispatch.h"
#include "api/handle.h"

namespace fmt {
namespace {

struct JngInterface {
    FormatInterface Head;
};

void *CreateJngHandle(uint32_t value, const HostFunctions *functions)
{
    return CreateFormatHandle(FMT_KIND_JNG, sizeof(JngInterface), value, functions);
}

void DestroyJngHandle(void *) {}

}  // namespace

const CodecOps kJngOps = {CreateJngHandle, DestroyJngHandle, SetHeadFunctions, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr};

}  // namespace fmt
