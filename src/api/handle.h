// The common head of every handle of kinds 0 to 2: the kind, the host's callbacks, the creation value.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

struct FormatInterface {
    uint32_t Kind;
    HostFunctions Functions;
    uint32_t Value;  // the creation value: HostOptions(Value) gives the host's opt-ins
};

constexpr uint32_t kFormatCount = 4;

}  // namespace fmt
