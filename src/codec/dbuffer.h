// A growable byte buffer in module blocks: Write appends, GetBuffer gives the bytes written.
#pragma once
#include <cstdint>

namespace fmt {

class DBuffer {
public:
    DBuffer(uint32_t initialSize, uint32_t allocKind);
    ~DBuffer();
    DBuffer(const DBuffer &) = delete;
    DBuffer &operator=(const DBuffer &) = delete;

    // False when memory ran out; the buffer then keeps what it had.
    bool Write(const void *data, uint32_t length);
    const uint8_t *GetBuffer() const { return data_; }
    uint32_t Length() const { return length_; }

private:
    uint8_t *data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint32_t initialSize_;
    uint32_t allocKind_;
};

}  // namespace fmt
