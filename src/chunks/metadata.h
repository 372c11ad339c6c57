// The metadata chunks PNG and JNG share: pHYs, gAMA, tEXt and zTXt read into the chunk stream state
// (resolution, file gamma, twelve text slots) and handed over as properties; texts and resolution
// written back as tEXt and pHYs chunks; the 256-entry gamma table.
#pragma once
#include <cstdint>

#include "chunks/chunk_stream.h"
#include "fmtplug/fmtplug.h"

namespace fmt {

constexpr uint32_t kOtherTextSlot = 11;  // any keyword outside the table; read, never written

// The property key of a text slot (0 to 11).
uint32_t TextSlotKey(uint32_t slot);
// The keyword of slots 0 to 10, or null for slot 11.
const char *TextSlotKeyword(uint32_t slot);

// Chunk readers, run with the chunk's header just read. Each consumes the rest of the chunk and its
// CRC and answers FinishChunk's count, or FMT_ERR_FAILED after a short read inside pHYs or gAMA.
uint32_t ReadPHYs(ChunkStream &s);
uint32_t ReadGAMA(ChunkStream &s);
uint32_t ReadTEXt(ChunkStream &s);
uint32_t ReadZTXt(ChunkStream &s);

// The slot of a keyword (any case), kOtherTextSlot for one outside the table.
uint32_t TextSlotOf(const char *keyword);
// Reads a text chunk's keyword (at most 80 bytes with its terminator) into keyword and empties the
// slot it names; -1 when the keyword is unusable.
int32_t FindTextSlot(ChunkStream &s, char *keyword);
// A module block holding a copy of text, or null.
char *CopyTextBlock(const char *text);
void ClearTextSlots(ChunkStream &s);

// Each text as its slot's string property, and for hosts that ask for metadata the extended
// chunks' record too (then released); nothing when properties is null.
void TextToProperties(ChunkStream &s, PageProperties *properties);
// The host's text properties of slots 0 to 10 written as tEXt chunks; the slots end empty. Each
// answers 1 when every chunk was taken whole, 0 after the first short write (nothing more is written)
// or when a text could not be copied.
uint32_t PropertiesToText(ChunkStream &s, PageProperties *properties);
uint32_t WriteTextChunk(ChunkStream &s, const char *keyword, const char *text);
uint32_t WriteTextChunks(ChunkStream &s);
// 'DPIX'/'DPIY' as a pHYs chunk in metres; 1 when written whole or not needed, 0 on a short write.
uint32_t WritePHYs(ChunkStream &s, PageProperties *properties);

// The table from file and display gamma into s.GammaTable; none when no gAMA was read.
void BuildGammaTable(ChunkStream &s);
void ReleaseGammaTable(ChunkStream &s);

}  // namespace fmt
