// Operations on the host's property lists. The arrays and texts are blocks of the module allocator,
// so the module may grow the arrays and replace the texts.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

// Index of the first record with the key, or -1.
int32_t FindProperty(const PropertyList &list, uint32_t key);
// 1, or 0 when the array could not grow.
uint32_t AppendProperty(PropertyList &list, const Property &record);
// 1 when the value was stored; 0 when the key has a record of the other type or memory ran out.
uint32_t SetIntProperty(PropertyList &list, uint32_t key, uint32_t value);
uint32_t SetStringProperty(PropertyList &list, uint32_t key, const char *text);
// A copy of size bytes as a PROP_BLOCK record; 1, or 0 when the key has another type or memory ran out.
uint32_t SetBlockProperty(PropertyList &list, uint32_t key, const void *data, uint32_t size);
// The bytes of the key's PROP_BLOCK record and their count, or null when there is none.
const uint8_t *BlockProperty(const PropertyList &list, uint32_t key, uint32_t *size);
void RemoveProperty(PropertyList &list, int32_t index);
// The Value of the key's record whatever its type, or fallback when the key is absent.
uint32_t PropertyValue(const PropertyList &list, uint32_t key, uint32_t fallback);

inline const char *PropertyText(const Property &record)
{
    return reinterpret_cast<const char *>(record.Value);
}

}  // namespace fmt
