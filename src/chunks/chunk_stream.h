// The chunk layer shared by PNG and JNG: the state both handles begin with, reading bytes with or
// without the running CRC, finishing and skipping chunks through the one chunk buffer, accepting IEND,
// scanning the chunks after the image data, and writing values and whole chunks.
#pragma once
#include <cstdint>

#include "api/errors.h"
#include "api/handle.h"
#include "fmtplug/fmtplug.h"
#include "metadata/metadata_record.h"

namespace fmt {

// Scan state bits of ChunkStream::Flags that more than one codec reads or sets.
enum : uint32_t {
    STREAM_HEADER_READ = 0x1,        // IHDR or JHDR has been read
    STREAM_IMAGE_DATA = 0x2000,      // the PNG scan reached the first IDAT
    STREAM_JDAT_SEEN = 0x4000,       // the JNG scan reached the first JDAT
    STREAM_END_SEEN = 0x10000,       // IEND has been accepted
    STREAM_DATA_DONE = 0x10000000,   // the compressed image data has ended
    STREAM_BUSY = 0x80000000,        // a scan or image-data search is running; left set when it fails
};

constexpr uint32_t kChunkBufferSize = 32768;
constexpr uint32_t kTextSlotCount = 12;

constexpr uint32_t CHUNK_IHDR = FMT_FOURCC('I', 'H', 'D', 'R');
constexpr uint32_t CHUNK_PLTE = FMT_FOURCC('P', 'L', 'T', 'E');
constexpr uint32_t CHUNK_IDAT = FMT_FOURCC('I', 'D', 'A', 'T');
constexpr uint32_t CHUNK_IEND = FMT_FOURCC('I', 'E', 'N', 'D');
constexpr uint32_t CHUNK_tRNS = FMT_FOURCC('t', 'R', 'N', 'S');
constexpr uint32_t CHUNK_gAMA = FMT_FOURCC('g', 'A', 'M', 'A');
constexpr uint32_t CHUNK_pHYs = FMT_FOURCC('p', 'H', 'Y', 's');
constexpr uint32_t CHUNK_tEXt = FMT_FOURCC('t', 'E', 'X', 't');
constexpr uint32_t CHUNK_zTXt = FMT_FOURCC('z', 'T', 'X', 't');
constexpr uint32_t CHUNK_bKGD = FMT_FOURCC('b', 'K', 'G', 'D');

struct ChunkStream {
    FormatInterface Head;          ///< kind, host callbacks, creation value
    uint8_t *GammaTable;           ///< 256 entries while a decoding that wants gamma runs, else null
    double FileGamma;              ///< from gAMA; 0.0 when none was read
    double DisplayGamma;           ///< 2.2
    uint32_t ResolutionX;          ///< dots per inch, 72 until a pHYs in metres is read
    uint32_t ResolutionY;
    uint8_t *ChunkBuffer;          ///< skip buffer and compressed-input buffer
    uint32_t ChunkBufferSize;      ///< kChunkBufferSize
    uint32_t StoredCrc;            ///< CRC read at the end of the last finished chunk
    uint32_t RunningCrc;           ///< CRC over the current chunk's type and data so far
    uint32_t ChunkLength;          ///< data bytes of the current chunk not yet consumed
    uint32_t ChunkType;            ///< the type letters, first letter in the high byte
    uint32_t Flags;                ///< STREAM_* bits
    uint32_t DecodeFlags;          ///< image-data reader state (PNG: INFLATE_DONE, ROWS_STARTED)
    uint8_t Palette[256 * 4];      ///< blue, green, red, fourth byte per entry
    uint32_t PaletteCount;         ///< entries in use
    uint32_t Background;           ///< red in the low byte; 0xFFFFFFFF is white
    char *TextSlots[kTextSlotCount]; ///< texts read from tEXt and zTXt, or null
    MetadataRecord Metadata;       ///< what the extended chunks held, for hosts that ask for metadata
};

inline uint32_t LoadBE32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreBE32(uint8_t *p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

// Sets up the state after the head (which the creator fills); false when the chunk buffer could not be had.
bool InitChunkStream(ChunkStream &s, uint32_t value);
// Releases the chunk buffer, the gamma table and the texts.
void ReleaseChunkStream(ChunkStream &s);

uint32_t ReadRaw(ChunkStream &s, void *buffer, uint32_t length);
uint32_t ReadChunkData(ChunkStream &s, void *buffer, uint32_t length);
void ResetCrc(ChunkStream &s);
void UpdateCrc(ChunkStream &s, const void *buffer, uint32_t count);
// Length, then type into a fresh CRC; false when the stream ends inside the header.
bool ReadChunkHeader(ChunkStream &s);
// Skips count data bytes and reads the CRC; answers the bytes skipped. The chunk length is not changed.
uint32_t FinishChunk(ChunkStream &s, uint32_t count);
// 1 when the stored CRC could not be read or differs from the running CRC, else 0.
uint32_t CheckCrc(ChunkStream &s);
uint32_t SeekStream(ChunkStream &s, int32_t offset, uint32_t origin);

uint32_t WriteRaw(ChunkStream &s, const void *buffer, uint32_t length);
uint32_t WriteChunkData(ChunkStream &s, const void *buffer, uint32_t length);
uint32_t WriteBE32(ChunkStream &s, uint32_t value, bool withCrc);
// One complete chunk; a whole write answers length + 12.
uint32_t WriteChunk(ChunkStream &s, uint32_t type, uint32_t length, const void *data);

// A header scan or image-data search runs between EnterScan and LeaveScan. Entering fails while one
// is running, and for good once one has failed: a failing scan returns without leaving, so the
// stream stays busy and is not read again from a position nobody knows.
inline bool EnterScan(ChunkStream &s)
{
    if (s.Flags & STREAM_BUSY) return false;
    s.Flags |= STREAM_BUSY;
    return true;
}

inline void LeaveScan(ChunkStream &s) { s.Flags &= ~STREAM_BUSY; }

// Enters a scan and reads the header unless an earlier scan did; false when the stream is busy or
// the header scan fails. The caller leaves the scan.
template <typename Codec>
bool EnterHeaderScan(Codec &codec, uint32_t (*scanHeader)(Codec &))
{
    ChunkStream &s = codec.Stream;
    return EnterScan(s) && ((s.Flags & STREAM_HEADER_READ) || !IsError(scanHeader(codec)));
}

// The page information's first step for PNG and JNG, one page a stream: page 0 only, the header
// read once. 0, FMT_ERR_PAGE or FMT_ERR_DATA.
template <typename Codec>
uint32_t ReadPageHeader(Codec &codec, uint32_t page, uint32_t (*scanHeader)(Codec &))
{
    if (page != 0) return FMT_ERR_PAGE;
    if (!EnterHeaderScan(codec, scanHeader)) return FMT_ERR_DATA;
    LeaveScan(codec.Stream);
    return 0;
}

// Accepts the IEND whose header was just read; FMT_ERR_DATA before the header or image data.
uint32_t HandleIEND(ChunkStream &s);
// Reads the chunk whose header was just read when it is tEXt, zTXt or pHYs, or an extended chunk
// the host asked for; false for other types.
bool ReadMetadataChunk(ChunkStream &s);
// The same before the image data, where gAMA counts too.
bool ReadHeaderMetadataChunk(ChunkStream &s);
// Reads the chunks after the image data up to IEND, keeping texts and resolution.
void ScanTrailingChunks(ChunkStream &s);

}  // namespace fmt
