#include "codec/jpeg/jpeg_input.h"

#include "codec/jpeg/jpeg_core.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

// libjpeg-turbo's Huffman coders take their fast path only while several kilobytes of a block
// group fit in the buffer (3 KB for 4:2:0 colour); large reads keep the slow tail rare. The data
// comes from the heap kind, which reuses warm memory from one call to the next where fresh
// mappings would cost a page fault per 4 KB.
constexpr uint32_t kReadSize = 128 * 1024;

bool Reserve(JpegInput &input, uint32_t bytes)
{
    if (bytes <= input.Capacity) return true;
    void *data = ReallocateBlock(input.Data, bytes, ALLOC_HEAP);
    if (!data) return false;
    input.Data = static_cast<uint8_t *>(data);
    input.Capacity = bytes;
    return true;
}

}  // namespace

bool FillJpegInput(JpegInput &input, JPEG_Core &core, const uint8_t **data, uint32_t *size)
{
    if (input.Delivered < input.Filled) {
        *data = input.Data + input.Delivered;
        *size = input.Filled - input.Delivered;
        input.Delivered = input.Filled;
        return true;
    }
    // The engine has taken everything before asking again, so unkept bytes may be overwritten.
    const uint32_t start = input.Keeping ? input.Filled : 0;
    if (start > UINT32_MAX - kReadSize || !Reserve(input, start + kReadSize)) return false;
    uint32_t n = core.ReadCompressed(input.Data + start, kReadSize);
    if (n > kReadSize) n = kReadSize;
    input.Filled = input.Delivered = start + n;
    *data = input.Data + start;
    *size = n;
    return true;
}

void ReplayJpegInput(JpegInput &input) { input.Delivered = 0; }

void ReleaseJpegInput(JpegInput &input)
{
    FreeBlock(input.Data);
    input = JpegInput{};
}

}  // namespace fmt
