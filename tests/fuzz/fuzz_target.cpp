// The libFuzzer entry of one target; FUZZ_TARGET names it ("png", "gif_encode", "gif_edit" ...).
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::Runner run = fuzz::RunnerForName(FUZZ_TARGET);
    run(data, size);
    return 0;
}
