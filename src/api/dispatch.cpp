// The four tables, one a handle kind, and the head every handle but JPEG's begins with.
#include "api/dispatch.h"

#include "api/handle.h"
#include "gif/gif_handle.h"
#include "gif/gif_writer.h"
#include "jng/jng_handle.h"
#include "jpeg/jpeg_codec.h"
#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

template <>
JpegPageCodec &RecordOf<JpegPageCodec>(void *handle)
{
    return *static_cast<JpegInterface *>(handle)->Codec;
}

// PNG: one page read, one page written; no editing.
const CodecOps kPngOps = {CreatePngHandle,
                          DestroyPngHandle,
                          SetHeadFunctions,
                          Cell<PngInterface, CountPngPages>::Call,
                          Cell<PngInterface, DescribePngPage>::Call,
                          Cell<PngInterface, DecodePngPage>::Call,
                          nullptr,
                          Cell<PngInterface, VerifyPngSave>::Call,
                          Cell<PngInterface, EncodePngPage>::Call,
                          nullptr};

// GIF: pages decoded only all together; written one at a time, into a new stream or appended;
// inserted, deleted and moved by rewriting the stream.
const CodecOps kGifOps = {CreateGifHandle,
                          DestroyGifHandle,
                          SetHeadFunctions,
                          Cell<GifInterface, ScanGifPages>::Call,
                          Cell<GifInterface, DescribeGifPage>::Call,
                          nullptr,
                          Cell<GifInterface, DecodeAllGifPages>::Call,
                          Cell<GifInterface, VerifyGifSave>::Call,
                          Cell<GifInterface, EncodeGifPage>::Call,
                          Cell<GifInterface, EditGifPages>::Call};

// JNG: one page read, one page written; no editing.
const CodecOps kJngOps = {CreateJngHandle,
                          DestroyJngHandle,
                          SetHeadFunctions,
                          Cell<JngInterface, CountJngPages>::Call,
                          Cell<JngInterface, DescribeJngPage>::Call,
                          Cell<JngInterface, DecodeJngPage>::Call,
                          nullptr,
                          Cell<JngInterface, VerifyJngSave>::Call,
                          Cell<JngInterface, EncodeJngPage>::Call,
                          nullptr};

// JPEG: a JpegInterface is the kind and a pointer to its codec.
const CodecOps kJpegOps = {CreateJpegHandle,
                           DestroyJpegHandle,
                           SetJpegFunctions,
                           Cell<JpegPageCodec, &JpegPageCodec::GetPagesCount>::Call,
                           Cell<JpegPageCodec, &JpegPageCodec::GetPageInfo>::Call,
                           Cell<JpegPageCodec, &JpegPageCodec::DecodePage>::Call,
                           nullptr,
                           Cell<JpegPageCodec, &JpegPageCodec::VerifySave>::Call,
                           Cell<JpegPageCodec, &JpegPageCodec::EncodePage>::Call,
                           nullptr};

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
