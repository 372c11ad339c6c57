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

// The denominator of the decoding scale the host asked for: 1, 2, 4 or 8.
constexpr uint32_t ScaleDenominator(uint32_t creationValue)
{
    return 1u << ((HostOptions(creationValue) & FMT_OPT_SCALE_MASK) >> 8);
}

}  // namespace fmt
