// The host's opt-ins, decoded once from a handle's creation value.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

constexpr uint32_t HostOptions(uint32_t creationValue)
{
    return creationValue >> 16 == FMT_OPTIONS_TAG ? creationValue & 0xFFFFu : 0;
}

constexpr bool HasOption(uint32_t creationValue, uint32_t option)
{
    return (HostOptions(creationValue) & option) != 0;
}

}  // namespace fmt
