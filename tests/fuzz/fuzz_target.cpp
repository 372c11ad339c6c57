// The libFuzzer entry of one format; FUZZ_FORMAT names it ("png", "gif", "jpeg").
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t kind = fuzz::KindForName(FUZZ_FORMAT);
    fuzz::RunHarness(kind, data, size);
    return 0;
}
