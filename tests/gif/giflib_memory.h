// giflib reading from a byte vector, for the tests and the benchmark that compare with it.
#pragma once
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

struct GiflibMemoryInput {
    const std::vector<uint8_t> *bytes;
    size_t position;
};

inline int GiflibReadMemory(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *in = static_cast<GiflibMemoryInput *>(gif->UserData);
    size_t n = std::min(size_t(length), in->bytes->size() - in->position);
    std::copy_n(in->bytes->data() + in->position, n, buffer);
    in->position += n;
    return int(n);
}
