#include "codec/dbuffer.h"

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

DBuffer::DBuffer(uint32_t initialSize, uint32_t allocKind) : initialSize_(initialSize), allocKind_(allocKind) {}

DBuffer::~DBuffer() { FreeBlock(data_); }

bool DBuffer::Write(const void *data, uint32_t length)
{
    uint64_t needed = uint64_t(length_) + length;
    if (needed > UINT32_MAX - kPageSize) return false;
    if (needed > capacity_) {
        uint64_t capacity = capacity_ ? capacity_ : (initialSize_ ? initialSize_ : 256);
        while (capacity < needed) capacity *= 2;
        // Near the top of the range the last doubling is cut short, never growth by the bytes written.
        if (capacity > UINT32_MAX - kPageSize) capacity = UINT32_MAX - kPageSize;
        void *grown = ReallocateBlock(data_, uint32_t(capacity), allocKind_);
        if (!grown) return false;
        data_ = static_cast<uint8_t *>(grown);
        capacity_ = uint32_t(capacity);
    }
    MemMove(data_ + length_, data, length);
    length_ = uint32_t(needed);
    return true;
}

}  // namespace fmt
