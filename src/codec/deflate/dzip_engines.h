// The engines behind DZip, one file each: zlib, which every build has, and ISA-L and libdeflate
// where the build found them. Each Start makes a state block (null when it could not be had) that
// the engine's operations then work on.
#pragma once
#include <cstdint>

#include <zlib.h>

#include "codec/deflate/dzip.h"

namespace fmt {

// One engine's operations: Run moves bytes between the buffers and answers DZIP_* as zlib's stream
// would (finish: the input given is the last); Reset starts the stream over; End frees the state;
// Held counts output decoded ahead and not yet handed out.
struct DZipOps {
    bool Inflates;
    uint32_t (*Run)(void *state, DZipBuffers &b, bool finish);
    void (*Reset)(void *state);
    void (*End)(void *state);
    uint32_t (*Held)(const void *state);
};

// The engines beside zlib that the build found.
#ifdef FMT_HAVE_ISAL
constexpr bool kHaveIsal = true;
#else
constexpr bool kHaveIsal = false;
#endif
#ifdef FMT_HAVE_LIBDEFLATE
constexpr bool kHaveWholeDeflate = true;
#else
constexpr bool kHaveWholeDeflate = false;
#endif

// zlib's stream is kept by DZip itself; Prepare routes its allocations through the module's.
void PrepareZlib(z_stream &z);
bool StartZlibInflate(z_stream &z, int windowBits);
bool StartZlibDeflate(z_stream &z, int level, int method, int windowBits, int memLevel, int strategy);
extern const DZipOps kZlibInflate;
extern const DZipOps kZlibDeflate;

void *StartIsalInflate();
void *StartIsalDeflate(int level);
extern const DZipOps kIsalInflate;
extern const DZipOps kIsalDeflate;

// The fast deflater of level 1: a Huffman code a segment from a sample, literals and zero runs, no search.
void *StartFastDeflate();
extern const DZipOps kFastDeflate;

// Holds every byte it is given and deflates them in one call when finishing.
void *StartWholeDeflate(int level, uint64_t inputSize);
extern const DZipOps kWholeDeflate;

// Output the engine does not hold.
uint32_t NothingHeld(const void *state);

}  // namespace fmt
