// The leanest host stream: reads from and writes to memory made once, so the module's timings
// hold no host cost that the engines' do not.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fmtplug/fmtplug.h"

struct LeanStream {
    const std::vector<uint8_t> *input = nullptr;
    std::vector<uint8_t> output;
    size_t position = 0;
};

inline uint32_t LeanRead(uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<LeanStream *>(context);
    size_t n = std::min<size_t>(length, s->input->size() - s->position);
    std::memcpy(buffer, s->input->data() + s->position, n);
    s->position += n;
    return uint32_t(n);
}

inline uint32_t LeanWrite(const uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<LeanStream *>(context);
    if (s->position + length > s->output.size()) return 0;
    std::memcpy(s->output.data() + s->position, buffer, length);
    s->position += length;
    return length;
}

inline HostFunctions LeanFunctions(LeanStream *stream)
{
    HostFunctions f{};
    f.IoContext = stream;
    f.Read = LeanRead;
    f.Write = LeanWrite;
    return f;
}
