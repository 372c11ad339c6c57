// The JNG handle: the chunk stream, the JHDR fields, the chunk positions decoding seeks back to,
// and the row transfers through which the JPEG engine fills the host bitmap and the alpha plane or
// takes the host's rows. Reading scans the header once and decodes by seeking; writing appends.
#pragma once
#include <cstdint>

#include "api/errors.h"
#include "chunks/chunk_stream.h"
#include "fmtplug/fmtplug.h"

namespace fmt {

// JNG-only bit of ChunkStream::Flags.
enum : uint32_t {
    STREAM_JDAA_SEEN = 0x20000,  // the scan stopped at a JDAA or JdAA chunk
};

constexpr uint32_t CHUNK_JHDR = FMT_FOURCC('J', 'H', 'D', 'R');
constexpr uint32_t CHUNK_JDAT = FMT_FOURCC('J', 'D', 'A', 'T');
constexpr uint32_t CHUNK_JDAA = FMT_FOURCC('J', 'D', 'A', 'A');
constexpr uint32_t CHUNK_JdAA = FMT_FOURCC('J', 'd', 'A', 'A');

// JHDR colour types.
enum : uint8_t {
    JNG_GREY = 8,
    JNG_COLOUR = 10,
    JNG_GREY_ALPHA = 12,
    JNG_COLOUR_ALPHA = 14,
    JNG_COLOUR_ALPHA_OLD = 129,  // read as JNG_COLOUR_ALPHA
};

// The largest width and height JPEG can code; JHDRs beyond it are refused.
constexpr uint32_t kJngMaxDimension = 65535;

// Rows the engine fills (decoding) or takes (encoding), row by row.
struct JngRowTransfer {
    uint8_t *Row;       ///< the current row
    uint32_t RowBytes;  ///< pixel bytes of a row: what the bitmap or plane holds, never more
    uint32_t Stride;    ///< from one row to the next
    uint32_t RowsLeft;  ///< rows not yet filled or taken, the current one included
};

struct JngInterface {
    ChunkStream Stream;  ///< must come first: the handle kind is its first word
    uint32_t Width;
    uint32_t Height;
    uint8_t ColourType;        ///< 8, 10, 12 or 14 (129 is stored as 14)
    uint8_t SampleDepth;       ///< 8 or 12
    uint8_t Compression;       ///< not looked at
    uint8_t Interlace;         ///< not 0: progressive JPEG, reported as interlaced
    uint8_t AlphaDepth;
    uint8_t AlphaCompression;  ///< not looked at: the alpha chunks present decide
    uint8_t AlphaFilter;
    uint8_t AlphaInterlace;
    uint32_t JhdrPosition;     ///< stream offset of a chunk's length field; 0: not known
    uint32_t JdatPosition;
    uint32_t JdaaPosition;     ///< the first JDAA or JdAA chunk
    uint32_t IdatPosition;
    JngRowTransfer Rows;       ///< the host bitmap
    JngRowTransfer Plane;      ///< the alpha plane while an alpha stream is decoded
    uint32_t Damaged;          ///< 1: the colour or alpha data of this decode ended early or broke off
    uint8_t *AlphaPlane;       ///< Height rows of Plane.Stride bytes, 255 where nothing was decoded
    uint8_t *JdatBuffer;       ///< writing: the chunk buffer collecting the next JDAT chunk
    uint32_t JdatFilled;
    uint32_t JdatCapacity;
    bool JdatWriteFailed;      ///< a JDAT chunk was not taken whole
    bool KeepAlpha;            ///< the host asked for alpha and the page has it: alpha kinds
    bool WideSamples;          ///< the host asked for full depth and the page is 12-bit: 16-bit kinds
    bool RowsCarryAlpha;       ///< writing: each host pixel ends with an alpha byte the engine skips
};

inline bool JngHasAlpha(const JngInterface &jng)
{
    return jng.ColourType == JNG_GREY_ALPHA || jng.ColourType == JNG_COLOUR_ALPHA;
}

inline bool JngIsColour(const JngInterface &jng) { return (jng.ColourType & 2) != 0; }

// Handle life, as the dispatch table calls it. Destroying releases what the handle owns; the
// caller frees the handle's block.
void *CreateJngHandle(uint32_t value, const HostFunctions *functions);
void DestroyJngHandle(JngInterface &jng);

// Header scan: 0 when it stopped at the first JDAT, JDAA or JdAA chunk or at IEND; FMT_ERR_DATA for
// a wrong signature or a JHDR the reader refuses; FMT_ERR_FAILED when the stream ends first.
uint32_t ScanJngHeader(JngInterface &jng);
uint32_t ReadJHDR(JngInterface &jng);
// From the stream position, the first chunk of the type (the case of its first letter aside; JdAA
// for JDAA too) before IEND: 1 with the stream after its type field, else 0.
uint32_t FindJngChunk(JngInterface &jng, uint32_t type);
uint32_t CountJngPages(JngInterface &jng);
uint32_t DescribeJngPage(JngInterface &jng, uint32_t pageIndex, PageInfo *info);
uint32_t DecodeJngPage(JngInterface &jng, uint32_t pageIndex, uint8_t *bits, uint8_t *palette,
                       uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags);

// Moves the stream to an absolute position; false when the host's seek did not get there.
bool SeekJngTo(JngInterface &jng, uint32_t position);
// The start of the chunk whose header was just read, or 0 when the host cannot tell.
uint32_t CurrentChunkStart(JngInterface &jng);
// Seeks past the data and CRC of the chunk whose header was just read; false when the host's seek
// did not get there (or the length is beyond what a seek can take).
bool SkipJngChunk(JngInterface &jng);

// The pixel kind the host receives, settling KeepAlpha and WideSamples from the handle's options.
uint32_t SettleJngHostKind(JngInterface &jng);
// Bytes of one sample of the host's rows: 2 with WideSamples, else 1.
inline uint32_t JngSampleBytes(const JngInterface &jng) { return jng.WideSamples ? 2 : 1; }

// Alpha: finds the alpha chunks, decodes them into a plane and composes bits over white with it, or
// for a host that keeps alpha stores it beside each pixel's colour (opaque where it is missing).
// 0 (also when the alpha is missing or damaged, which sets the handle's Damaged), or FMT_ERR_FAILED
// when memory ran out.
uint32_t DecodeJngAlpha(JngInterface &jng, uint8_t *bits);
// Finds and decodes the alpha chunks into AlphaPlane (left null when there are none or they fail).
uint32_t ReadJngAlpha(JngInterface &jng);
void ComposeJngAlpha(JngInterface &jng, uint8_t *bits);

// Writing.
uint32_t VerifyJngSave(JngInterface &jng, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                       uint32_t *pageFlags);
// No palette: JNG pages are grey or RGB.
uint32_t EncodeJngPage(JngInterface &jng, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *bits, const uint8_t *palette, uint32_t colourCount);

}  // namespace fmt
