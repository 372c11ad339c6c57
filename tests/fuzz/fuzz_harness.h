// One decode-and-save pass over an input, as a host would drive the module: shared by the libFuzzer
// targets and by the replay driver that runs saved inputs as ordinary tests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Decodes every page of data as a file of the handle kind, then saves the first page again where
// the kind has a writer. The input's last byte picks host behaviour: read sizes, properties, progress,
// save quality, and a second decode through the same handle.
void RunHarness(uint32_t kind, const uint8_t *data, size_t size);

// The handle kind for "png", "gif" or "jpeg"; UINT32_MAX for any other name.
uint32_t KindForName(const char *name);

}  // namespace fuzz
