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

// The table of a kind with one page a stream, read and written: no decoding of all pages together,
// no page editing.
template <typename Record, auto Create, auto Destroy, auto SetFunctions, auto Count, auto Describe, auto Decode,
          auto Verify, auto Encode>
constexpr CodecOps kOnePageOps = {Create, Cell<Record, Destroy>::Call, SetFunctions, Cell<Record, Count>::Call,
                                  Cell<Record, Describe>::Call, Cell<Record, Decode>::Call, nullptr,
                                  Cell<Record, Verify>::Call, Cell<Record, Encode>::Call, nullptr};

// PNG: one page, or for hosts that ask for animation the frames of an animated PNG, decoded together.
template <auto Function>
using OnPng = Cell<PngInterface, Function>;
const CodecOps kPngOps = {CreatePngHandle,           OnPng<DestroyPngHandle>::Call,          SetHeadFunctions,
                          OnPng<CountPngPages>::Call, OnPng<DescribePngPage>::Call, OnPng<DecodePngPage>::Call,
                          OnPng<DecodeAllPngPages>::Call, OnPng<VerifyPngSave>::Call, OnPng<EncodePngPage>::Call,
                          nullptr};

const CodecOps kJngOps = kOnePageOps<JngInterface, CreateJngHandle, DestroyJngHandle, SetHeadFunctions, CountJngPages,
                                     DescribeJngPage, DecodeJngPage, VerifyJngSave, EncodeJngPage>;

// The JPEG handle holds the codec, whose members serve the cells.
const CodecOps kJpegOps =
    kOnePageOps<JpegPageCodec, CreateJpegHandle, DestroyJpegCodec, SetJpegFunctions, &JpegPageCodec::GetPagesCount,
                &JpegPageCodec::GetPageInfo, &JpegPageCodec::DecodePage, &JpegPageCodec::VerifySave,
                &JpegPageCodec::EncodePage>;

// GIF: pages decoded only all together; written one at a time, into a new stream or appended;
// inserted, deleted and moved by rewriting the stream.
template <auto Function>
using OnGif = Cell<GifInterface, Function>;
const CodecOps kGifOps = {CreateGifHandle, DestroyGifHandle, SetHeadFunctions, OnGif<ScanGifPages>::Call,
                          OnGif<DescribeGifPage>::Call, nullptr, OnGif<DecodeAllGifPages>::Call,
                          OnGif<VerifyGifSave>::Call, OnGif<EncodeGifPage>::Call, OnGif<EditGifPages>::Call};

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

uint32_t CreationValueOf(const void *handle)
{
    const auto *head = static_cast<const FormatInterface *>(handle);
    if (head->Kind != FMT_KIND_JPEG) return head->Value;
    const JpegPageCodec *codec = static_cast<const JpegInterface *>(handle)->Codec;
    return codec ? codec->CreationValue() : 0;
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
