// The engine for 12-bit samples: libjpeg-turbo built with WITH_12BIT (no SIMD, no arithmetic coding).
#include <fmtjpeg12.h>

#include "codec/jpeg/jpeg_engine_impl.h"

namespace fmt {

const JpegEngine &TwelveBitJpegEngine() { return kEngine; }

}  // namespace fmt
