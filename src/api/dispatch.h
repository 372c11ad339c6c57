// One operations table a handle kind. A null cell means the kind does not serve that entry point:
// the entry point answers FMT_ERR_UNSUPPORTED after its preparations.
#pragma once
#include <cstdint>
#include <functional>

#include "fmtplug/fmtplug.h"
#include "runtime/alloc.h"

namespace fmt {

// The request of the three GIF page-editing entry points.
struct EditRequest {
    enum Operation : uint32_t { Insert = 0, Delete = 1, Move = 2 };
    uint32_t Op;
    uint32_t Page;            // delete: the page; move: from
    uint32_t Position;        // insert: the position; move: to
    PageProperties *Properties;
    uint32_t Width;
    uint32_t Height;
    const uint8_t *Bits;
    const uint8_t *Palette;
    uint32_t ColourCount;
};

struct CodecOps {
    // A new handle with kind, value and a copy of functions set, or null.
    void *(*Create)(uint32_t value, const HostFunctions *functions);
    // Releases what the codec owns; the handle block itself is freed by the caller.
    void (*Destroy)(void *handle);
    // Installs functions; answers what fmt_SetFunctions answers.
    void *(*SetFunctions)(void *handle, const HostFunctions *functions);
    uint32_t (*GetPagesCount)(void *handle);
    uint32_t (*GetPageInfo)(void *handle, uint32_t page, PageInfo *info);
    uint32_t (*DecodePage)(void *handle, uint32_t page, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                           PageProperties *properties, uint32_t *pageFlags);
    uint32_t (*DecodeAllPages)(void *handle, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                               uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags);
    uint32_t (*VerifySave)(void *handle, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                           uint32_t *pageFlags);
    uint32_t (*EncodePage)(void *handle, PageProperties *properties, uint32_t width, uint32_t height,
                           const uint8_t *bits, const uint8_t *palette, uint32_t colourCount);
    uint32_t (*EditPages)(void *handle, const EditRequest &request);
};

// The record a handle points to: the codec's interface (for JPEG, the codec its handle holds).
template <typename Record>
Record &RecordOf(void *handle)
{
    return *static_cast<Record *>(handle);
}

// A table cell: Function, a free function taking the record first or a member function of it,
// called on the handle's record with the entry point's arguments.
template <typename Record, auto Function>
struct Cell {
    template <typename... Args>
    static auto Call(void *handle, Args... args)
    {
        return std::invoke(Function, RecordOf<Record>(handle), args...);
    }
};

// The table of a kind, or null for a kind outside 0 to 3.
const CodecOps *OpsFor(uint32_t kind);
// The creation value of a live handle of kind 0 to 3.
uint32_t CreationValueOf(const void *handle);

// Shared by kinds 0 to 2, whose handles begin with a FormatInterface.
void *CreateFormatHandle(uint32_t kind, uint32_t size, uint32_t value, const HostFunctions *functions);
void *SetHeadFunctions(void *handle, const HostFunctions *functions);

// A new handle of Interface with its head filled, then made ready by prepare; one that could not be
// made ready is destroyed and freed, and null answered, as when memory ran out.
template <typename Interface>
void *CreateHandle(uint32_t kind, uint32_t value, const HostFunctions *functions, bool (*prepare)(Interface &),
                   void (*destroy)(Interface &))
{
    auto *handle = static_cast<Interface *>(CreateFormatHandle(kind, sizeof(Interface), value, functions));
    if (!handle) return nullptr;
    if (prepare(*handle)) return handle;
    destroy(*handle);
    FreeBlock(handle);
    return nullptr;
}

extern const CodecOps kPngOps;
extern const CodecOps kGifOps;
extern const CodecOps kJngOps;
extern const CodecOps kJpegOps;

}  // namespace fmt
