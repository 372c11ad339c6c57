// The engine for 8-bit samples: libjpeg-turbo with its SIMD paths.
#include <fmtjpeg8.h>

#include "codec/jpeg/jpeg_engine_impl.h"

namespace fmt {

const JpegEngine &EightBitJpegEngine() { return kEngine; }

}  // namespace fmt
