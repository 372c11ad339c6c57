// The module's one error vocabulary: the public FMT_ERR_* codes and the top-byte test.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

constexpr bool IsError(uint32_t answer) { return (answer & 0xFF000000u) == 0xFF000000u; }

}  // namespace fmt
