// The four format descriptors the module publishes, in handle-kind order.
#pragma once
#include "api/handle.h"

namespace fmt {

extern const FormatInfo kFormatTable[kFormatCount];

}  // namespace fmt
