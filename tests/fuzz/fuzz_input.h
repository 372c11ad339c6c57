// Fuzz bytes read front to back as the choices of a structured input, and the harnesses' checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Hands out the input's bytes in order; once they run out every choice reads 0.
struct ByteReader {
    const uint8_t *data;
    size_t size;
    size_t position = 0;

    uint8_t Byte() { return position < size ? data[position++] : 0; }
    uint32_t Word() { return Byte() | uint32_t(Byte()) << 8; }
};

// A broken promise of the module: abort, so that libFuzzer keeps the input and the replay test fails.
inline void Check(bool holds, const char *what)
{
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
