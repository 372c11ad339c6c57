// Threaded image data for hosts that allow threads ('THRD'): the rows in segments that the calling
// thread and worker threads filter and deflate at once, joined in order into one zlib stream.
#pragma once
#include <cstdint>

namespace fmt {

struct PngInterface;
struct PngWriterState;

// The threads a save may use for the host's 'THRD' value (0 and 1 both mean one; at most 64).
uint32_t SaveThreads(uint32_t propertyValue);
// Whether an image of this geometry is written in segments at this deflate level: only with
// threads, for non-interlaced images of more than one segment at levels 4 to 9 that one thread
// would deflate with zlib's stream (above the whole-buffer bound, or in builds without that engine).
bool UsesSegments(const PngWriterState &w, int level, uint32_t threads);
// The IDAT chunks of the image in the host's bitmap, on at most `threads` threads. 0, or
// FMT_ERR_FAILED when memory runs out, deflate fails or the host takes a write short; every worker
// thread has ended when it answers.
uint32_t WriteSegmentedImageData(PngInterface &png, const uint8_t *bits, int level, uint32_t threads);

}  // namespace fmt
