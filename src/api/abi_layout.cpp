// The records the host shares with the module keep their exact layout: on a 32-bit build the sizes
// and offsets of the interface; on 64-bit, pointer-sized pointers and host values, 32-bit numbers.
#include <cstddef>

#include "api/handle.h"
#include "runtime/alloc.h"

namespace fmt {

static_assert(sizeof(FmtBlockHeader) == sizeof(BlockHeader), "host and module block headers agree");
static_assert(FMT_BLOCK_HEADER_SIZE == sizeof(BlockHeader), "block header is 16 bytes");
static_assert(sizeof(PageInfo) == 12, "PageInfo is 12 bytes");
static_assert(offsetof(FormatInfo, Name) == 8, "Name follows Size and FourCC");
static_assert(offsetof(HostFunctions, Read) == sizeof(void *), "slot 1");
static_assert(offsetof(HostFunctions, ProgressContext) == 7 * sizeof(void *), "slot 7");
static_assert(offsetof(Property, Value) == 8, "Value follows Key and Type");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FormatInfo) == 36, "FormatInfo is 36 bytes");
static_assert(offsetof(FormatInfo, Signature) == 28 && offsetof(FormatInfo, Flags) == 32, "FormatInfo tail");
static_assert(sizeof(HostFunctions) == 32, "HostFunctions is 32 bytes");
static_assert(sizeof(Property) == 16, "Property is 16 bytes");
static_assert(sizeof(PropertyList) == 16, "PropertyList is 16 bytes");
static_assert(sizeof(PageProperties) == 20, "PageProperties is the host word and the list");
static_assert(offsetof(FormatInterface, Functions) == 4 && offsetof(FormatInterface, Value) == 36,
              "kind, callbacks, creation value");
#else
static_assert(sizeof(HostFunctions) == 8 * sizeof(void *), "eight pointer-sized slots");
static_assert(sizeof(Property::Value) == sizeof(void *), "a text pointer fits in Value");
#endif

}  // namespace fmt
