// The chunks PNG and JNG read and write only for hosts that ask for metadata: iCCP, sRGB, cHRM,
// eXIf, iTXt (XMP among them), the raw gAMA value, and texts under any keyword. What they hold is
// kept in the stream's metadata record until decoding hands it over as properties.
#pragma once
#include <cstdint>

#include "chunks/chunk_stream.h"

namespace fmt {

// True when the handle's host asked for metadata.
bool WantsMetadata(const ChunkStream &s);

// Reads the chunk whose header was just read when it is one of the extended chunks and the host
// asked for metadata; false otherwise (the chunk is then untouched).
bool ReadExtendedChunk(ChunkStream &s);

// Inflates the rest of the chunk's data into out, at most limit bytes; true when the zlib stream
// ended cleanly within the limit. The chunk's data is consumed up to where inflation stopped.
bool InflateChunkRest(ChunkStream &s, ByteRun &out, uint32_t limit);

// A text under keyword as tEXt when it fits Latin-1, else as iTXt; 1 when written whole.
uint32_t WriteUtf8TextChunk(ChunkStream &s, const char *keyword, const char *text);
// The colour chunks (iCCP or sRGB, gAMA, cHRM) and eXIf, which precede the palette and image data,
// then XMP and the named texts, from the host's properties. 1 when written whole (or nothing to do).
uint32_t WriteExtendedChunks(ChunkStream &s, const PageProperties *properties);

}  // namespace fmt
