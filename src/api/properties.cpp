/*
 * Keeps keyed records in one growing array, where text and block values are pointers to separately
 * allocated blocks that the list owns. The setters find the key's record or append one, and refuse
 * a record of another type. For text and blocks the new copy is made before the old block is
 * freed. Removal frees the block and closes the gap.
 */
#include "api/properties.h"

#include <cstring>

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

int32_t FindProperty(const PropertyList &list, uint32_t key)
{
    for (int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i].Key == key) return i;
    return -1;
}

// Stores the record without looking for its key, so a duplicate would stay hidden behind the
// earlier one in FindProperty.
uint32_t AppendProperty(PropertyList &list, const Property &record)
{
    if (list.Count >= list.Capacity) {
        int32_t grow = list.GrowBy > 0 ? list.GrowBy : 1;
        // Sum and product are taken in 64 bits so that neither wraps before the limits are
        // checked. With Capacity 4 and GrowBy 0 the new capacity is 5, or 80 bytes at 16 a record.
        uint64_t capacity = uint64_t(list.Capacity) + uint64_t(grow);
        uint64_t bytes = capacity * sizeof(Property);
        if (capacity > INT32_MAX || bytes > UINT32_MAX) return 0;
        void *items = ReallocateBlock(list.Items, uint32_t(bytes), ALLOC_AUTO);
        if (!items) return 0;
        list.Items = static_cast<Property *>(items);
        list.Capacity = int32_t(capacity);
    }
    list.Items[list.Count++] = record;
    return 1;
}

namespace {

// The index of the key's record, appended with the given type when absent; -1 when out of memory.
int32_t FindOrAppend(PropertyList &list, uint32_t key, uint32_t type)
{
    int32_t index = FindProperty(list, key);
    if (index >= 0) return index;
    Property record{key, type, 0, 0};
    return AppendProperty(list, record) ? list.Count - 1 : -1;
}

}  // namespace

uint32_t SetIntProperty(PropertyList &list, uint32_t key, uint32_t value)
{
    int32_t index = FindOrAppend(list, key, PROP_INT);
    if (index < 0 || list.Items[index].Type != PROP_INT) return 0;
    list.Items[index].Value = value;
    return 1;
}

uint32_t SetStringProperty(PropertyList &list, uint32_t key, const char *text)
{
    int32_t index = FindOrAppend(list, key, PROP_STRING);
    if (index < 0 || list.Items[index].Type != PROP_STRING) return 0;
    size_t length = std::strlen(text);
    // At 0xFFFFFFFF the length plus one would wrap to 0.
    if (length >= UINT32_MAX) return 0;
    void *copy = AllocateBlock(uint32_t(length) + 1);
    if (!copy) {
        // A record just appended would otherwise reach the host as a text without its block.
        if (!list.Items[index].Value) RemoveProperty(list, index);
        return 0;
    }
    MemMove(copy, text, uint32_t(length));
    Property &record = list.Items[index];
    // Freed only after the copy is made, so text may point into the value being replaced.
    FreeBlock(reinterpret_cast<void *>(record.Value));
    record.Value = reinterpret_cast<uintptr_t>(copy);
    return 1;
}

uint32_t SetBlockProperty(PropertyList &list, uint32_t key, const void *data, uint32_t size)
{
    int32_t index = FindOrAppend(list, key, PROP_BLOCK);
    if (index < 0 || list.Items[index].Type != PROP_BLOCK) return 0;
    void *copy = AllocateBlock(size);
    if (!copy) {
        if (!list.Items[index].Value) RemoveProperty(list, index);
        return 0;
    }
    if (size) MemMove(copy, data, size);
    Property &record = list.Items[index];
    FreeBlock(reinterpret_cast<void *>(record.Value));
    record.Value = reinterpret_cast<uintptr_t>(copy);
    return 1;
}

// The block stays owned by the list, and the pointer holds until the record is replaced or
// removed; *size is written only on success.
const uint8_t *BlockProperty(const PropertyList &list, uint32_t key, uint32_t *size)
{
    int32_t index = FindProperty(list, key);
    if (index < 0 || list.Items[index].Type != PROP_BLOCK || !list.Items[index].Value) return nullptr;
    void *block = reinterpret_cast<void *>(list.Items[index].Value);
    *size = HeaderOf(block)->RequestedSize;
    return static_cast<const uint8_t *>(block);
}

void RemoveProperty(PropertyList &list, int32_t index)
{
    if (index < 0 || index >= list.Count) return;
    Property &record = list.Items[index];
    if (record.Type == PROP_STRING || record.Type == PROP_BLOCK) FreeBlock(reinterpret_cast<void *>(record.Value));
    // With Count 5 and index 1, three records move down, so each index above the removed one drops
    // by one.
    MemMove(&list.Items[index], &list.Items[index + 1], uint32_t(list.Count - index - 1) * sizeof(Property));
    --list.Count;
}

uint32_t PropertyValue(const PropertyList &list, uint32_t key, uint32_t fallback)
{
    int32_t index = FindProperty(list, key);
    return index < 0 ? fallback : uint32_t(list.Items[index].Value);
}

}  // namespace fmt
