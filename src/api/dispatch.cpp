#include "api/dispatch.h"

#include "api/handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

const CodecOps *OpsFor(uint32_t kind)
{
    switch (kind) {
    case FMT_KIND_PNG:
        return &kPngOps;
    case FMT_KIND_GIF:
        return &kGifOps;
    case FMT_KIND_JNG:
        return &kJngOps;
    case FMT_KIND_JPEG:
        return &kJpegOps;
    default:
        return nullptr;
    }
}

void *CreateFormatHandle(uint32_t kind, uint32_t size, uint32_t value, const HostFunctions *functions)
{
    auto *head = static_cast<FormatInterface *>(AllocateBlock(size));
    if (!head) return nullptr;
    head->Kind = kind;
    head->Value = value;
    if (functions) MemMove(&head->Functions, functions, sizeof(HostFunctions));
    return head;
}

void *SetHeadFunctions(void *handle, const HostFunctions *functions)
{
    auto *head = static_cast<FormatInterface *>(handle);
    if (functions)
        MemMove(&head->Functions, functions, sizeof(HostFunctions));
    else
        MemZero(&head->Functions, sizeof(HostFunctions));
    return handle;
}

}  // namespace fmt
