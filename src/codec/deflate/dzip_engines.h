// The engines behind DZip other than zlib, one file each, present when the build found them. Each
// Start answers a state block (null when it could not be had), Run moves bytes between the buffers
// and answers DZIP_* as zlib's stream would, Reset starts the stream over, End frees the state.
#pragma once
#include <cstdint>

#include "codec/deflate/dzip.h"

namespace fmt {

void *StartIsalInflate();
// Bytes ISA-L has decoded ahead (it takes input greedily) and not yet handed out.
uint32_t IsalPendingOutput(const void *state);
uint32_t RunIsalInflate(void *state, DZipBuffers &b);
void ResetIsalInflate(void *state);
void EndIsalInflate(void *state);

void *StartIsalDeflate(int level);
uint32_t RunIsalDeflate(void *state, DZipBuffers &b, bool finish);
void ResetIsalDeflate(void *state);
void EndIsalDeflate(void *state);

// The fast deflater of level 1: one Huffman code from a sample, literals and zero runs, no search.
void *StartFastDeflate();
uint32_t RunFastDeflate(void *state, DZipBuffers &b, bool finish);
void ResetFastDeflate(void *state);
void EndFastDeflate(void *state);

// Holds every byte it is given and deflates them in one call when finishing.
void *StartWholeDeflate(int level, uint64_t inputSize);
uint32_t RunWholeDeflate(void *state, DZipBuffers &b, bool finish);
void ResetWholeDeflate(void *state);
void EndWholeDeflate(void *state);

}  // namespace fmt
