// Deflate in pieces that threads make at once and a writer joins in order into one zlib stream, as
// parallel gzip tools do: each piece is raw deflate primed with the 32 KiB of input before it and
// ended on a byte boundary by a sync flush (the last by the final block). The writer frames the
// pieces with the zlib header and the Adler-32 of the whole input, combined from the pieces' own.
// zlib does the work at every level; its memory comes from the module's allocator.
#pragma once
#include <cstdint>

namespace fmt {

constexpr uint32_t kDeflateWindow = 32768;

struct SegmentDeflater;

// Null when zlib's state could not be had.
SegmentDeflater *NewSegmentDeflater(int level);
void FreeSegmentDeflater(SegmentDeflater *d);

// Starts a piece of about `inputSize` bytes (more may be given: the output grows) after the
// `dictionaryLength` bytes before it (at most kDeflateWindow are used). False when memory runs out.
bool BeginSegment(SegmentDeflater &d, const uint8_t *dictionary, uint32_t dictionaryLength, uint64_t inputSize);
// False when memory runs out or zlib fails.
bool DeflateSegmentBytes(SegmentDeflater &d, const uint8_t *bytes, uint32_t length);
// Ends the piece (last: with the stream's final block). False when memory runs out or zlib fails.
bool EndSegment(SegmentDeflater &d, bool last);
// The ended piece's deflate data, handed over in a module block the caller frees (FreeBlock), and
// the Adler-32 of its input (from 1).
uint8_t *TakeSegmentOutput(SegmentDeflater &d, uint32_t *length);
uint32_t SegmentAdler(const SegmentDeflater &d);

// The two bytes zlib writes before a stream of this level, and Adler-32 of `first` followed by a
// piece of `secondLength` bytes whose own Adler-32 is `second`.
void ZlibStreamHeader(int level, uint8_t header[2]);
uint32_t CombineAdler(uint32_t first, uint32_t second, uint32_t secondLength);

}  // namespace fmt
