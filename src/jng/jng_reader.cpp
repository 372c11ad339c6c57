// The JNG handle's life, its header scan (signature, JHDR and the metadata chunks up to the first
// JDAT, JDAA or JdAA chunk) and page decoding. Decoding seeks: it goes back to JHDR before each
// search, so a page decodes again on the same handle, and steps over chunks with the host's seek.
// JHDRs of another length than 16, colour types outside 8, 10, 12, 14 (and 129), sample depths
// other than 8 and 12, sizes beyond JPEG's 65535 and pages beyond the module's largest fail the scan.
#include <cstring>

#include "api/dispatch.h"
#include "api/host_io.h"
#include "api/limits.h"
#include "api/options.h"
#include "api/properties.h"
#include "chunks/extended_chunks.h"
#include "chunks/metadata.h"
#include "jng/jng_handle.h"
#include "jng/jng_stream.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

const uint8_t kSignature[8] = {0x8B, 0x4A, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kJngFourCC = FMT_FOURCC('J', 'N', 'G', ' ');
constexpr uint32_t kCompressionJng = 3;
constexpr uint32_t kFirstLetterCase = 0x20000000;  // the case bit of a chunk type's first letter

bool JhdrAccepted(const JngInterface &jng)
{
    const uint8_t type = jng.ColourType;
    const bool knownType = type == JNG_GREY || type == JNG_COLOUR || type == JNG_GREY_ALPHA || type == JNG_COLOUR_ALPHA;
    return knownType && (jng.SampleDepth == 8 || jng.SampleDepth == 12) && jng.Width <= kJngMaxDimension &&
           jng.Height <= kJngMaxDimension && PageSizeAllowed(jng.Width, jng.Height);
}

bool TypeMatches(uint32_t type, uint32_t wanted)
{
    if ((type | kFirstLetterCase) == (wanted | kFirstLetterCase)) return true;
    return wanted == CHUNK_JDAA && type == CHUNK_JdAA;
}

void SetHeaderProperties(const JngInterface &jng, PageProperties *properties)
{
    if (!properties) return;
    PropertyList &list = properties->List;
    SetIntProperty(list, PROP_FMT, kJngFourCC);
    SetIntProperty(list, PROP_BPP, JngIsColour(jng) ? 3u * jng.SampleDepth : jng.SampleDepth);
    SetIntProperty(list, PROP_GRAY, JngIsColour(jng) ? 0 : 1);
    SetIntProperty(list, PROP_INRL, jng.Interlace != 0 ? 1 : 0);
    SetIntProperty(list, PROP_COMP, kCompressionJng);
}

// The host bitmap as the colour stream's target; grey pages of the classic kind get the grey
// palette. A host that keeps alpha has each row's colour decoded at its start, spread out later.
void PrepareRows(JngInterface &jng, uint8_t *bits, uint8_t *palette, uint32_t *colourCount, uint32_t *pageFlags)
{
    ChunkStream &s = jng.Stream;
    const bool colour = JngIsColour(jng);
    const uint32_t kind = SettleJngHostKind(jng);
    s.PaletteCount = 0;
    const uint32_t rowBytes = jng.Width * (colour ? 3u : 1u) * JngSampleBytes(jng);
    const uint32_t stride = RowStride(jng.Width, FmtPixelBits(kind));
    if (colour) {
        if (pageFlags) *pageFlags |= PAGE_RGB_ORDER;
    } else if (kind != PIXEL_GRAY) {
        if (colourCount) *colourCount = 0;
        jng.Rows = JngRowTransfer{bits, rowBytes, stride, jng.Height};
        return;
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            s.Palette[4 * i] = s.Palette[4 * i + 1] = s.Palette[4 * i + 2] = uint8_t(i);
            s.Palette[4 * i + 3] = 0xFF;
        }
        s.PaletteCount = 256;
        if (palette) MemMove(palette, s.Palette, 1024);
    }
    if (colourCount) *colourCount = s.PaletteCount;
    jng.Rows = JngRowTransfer{bits, rowBytes, stride, jng.Height};
}

// Stands the stream at the first JDAT chunk's data; false when there is none.
bool FindColourStream(JngInterface &jng)
{
    ChunkStream &s = jng.Stream;
    if (jng.JdatPosition != 0)
        return SeekJngTo(jng, jng.JdatPosition) && ReadChunkHeader(s) && s.ChunkType == CHUNK_JDAT;
    if (!FindJngChunk(jng, CHUNK_JDAT)) return false;
    jng.JdatPosition = CurrentChunkStart(jng);
    return true;
}

// Texts and resolution from every chunk up to IEND; the image data chunks are seeked over.
void ScanJngTrailingChunks(JngInterface &jng)
{
    ChunkStream &s = jng.Stream;
    while (ReadChunkHeader(s)) {
        if (s.ChunkType == CHUNK_IEND) {
            HandleIEND(s);
            return;
        }
        if (!ReadMetadataChunk(s) && !SkipJngChunk(jng)) return;
    }
}

bool PrepareJngHandle(JngInterface &jng) { return InitChunkStream(jng.Stream, jng.Stream.Head.Value); }

}  // namespace

void *CreateJngHandle(uint32_t value, const HostFunctions *functions)
{
    return CreateHandle<JngInterface>(FMT_KIND_JNG, value, functions, PrepareJngHandle, DestroyJngHandle);
}

void DestroyJngHandle(JngInterface &jng)
{
    FreeBlock(jng.AlphaPlane);
    jng.AlphaPlane = nullptr;
    ReleaseChunkStream(jng.Stream);
}

bool SeekJngTo(JngInterface &jng, uint32_t position)
{
    if (position == 0 || position > uint32_t(INT32_MAX)) return false;
    return SeekStream(jng.Stream, int32_t(position), SEEK_FROM_START) == position;
}

uint32_t CurrentChunkStart(JngInterface &jng)
{
    const uint32_t position = SeekStream(jng.Stream, 0, SEEK_FROM_CURRENT);
    return position >= 8 && position != UINT32_MAX ? position - 8 : 0;
}

bool SkipJngChunk(JngInterface &jng)
{
    const uint32_t length = jng.Stream.ChunkLength;
    if (length > uint32_t(INT32_MAX) - 4) return false;
    const uint32_t before = SeekStream(jng.Stream, 0, SEEK_FROM_CURRENT);
    const uint32_t after = SeekStream(jng.Stream, int32_t(length + 4), SEEK_FROM_CURRENT);
    return before != UINT32_MAX && after == before + length + 4;
}

uint32_t ReadJHDR(JngInterface &jng)
{
    ChunkStream &s = jng.Stream;
    // Read as data, a JHDR of another size would have its fields taken from the wrong bytes.
    if (s.ChunkLength != 16) return FMT_ERR_DATA;
    s.Flags |= STREAM_HEADER_READ;
    jng.JhdrPosition = CurrentChunkStart(jng);
    uint8_t fields[16] = {};
    const uint32_t got = ReadChunkData(s, fields, 16);
    FinishChunk(s, 0);
    if (got < 16) return FMT_ERR_FAILED;
    jng.Width = LoadBE32(fields);
    jng.Height = LoadBE32(fields + 4);
    jng.ColourType = fields[8] == JNG_COLOUR_ALPHA_OLD ? uint8_t(JNG_COLOUR_ALPHA) : fields[8];
    jng.SampleDepth = fields[9];
    jng.Compression = fields[10];
    jng.Interlace = fields[11];
    jng.AlphaDepth = fields[12];
    jng.AlphaCompression = fields[13];
    jng.AlphaFilter = fields[14];
    jng.AlphaInterlace = fields[15];
    return JhdrAccepted(jng) ? 0 : FMT_ERR_DATA;
}

uint32_t ScanJngHeader(JngInterface &jng)
{
    ChunkStream &s = jng.Stream;
    if ((s.Flags & ~STREAM_BUSY) == 0) {
        uint8_t signature[8];
        if (ReadRaw(s, signature, 8) < 8) return FMT_ERR_FAILED;
        if (std::memcmp(signature, kSignature, 8) != 0) return FMT_ERR_DATA;
    }
    for (;;) {
        if (!ReadChunkHeader(s)) return FMT_ERR_FAILED;
        switch (s.ChunkType) {
        case CHUNK_JHDR: {
            const uint32_t answer = ReadJHDR(jng);
            if (IsError(answer)) return answer;
            break;
        }
        case CHUNK_IEND:
            HandleIEND(s);
            return 0;
        case CHUNK_JDAT:
            s.Flags |= STREAM_JDAT_SEEN;
            jng.JdatPosition = CurrentChunkStart(jng);
            return 0;
        case CHUNK_JDAA:
        case CHUNK_JdAA:
            s.Flags |= STREAM_JDAA_SEEN;
            jng.JdaaPosition = CurrentChunkStart(jng);
            return 0;
        case CHUNK_IDAT:
            // Alpha data before the colour data: remembered, so decoding need not search for it.
            if (jng.IdatPosition == 0) jng.IdatPosition = CurrentChunkStart(jng);
            FinishChunk(s, s.ChunkLength);
            break;
        default:
            if (!ReadHeaderMetadataChunk(s) && !ReadExtendedChunk(s)) FinishChunk(s, s.ChunkLength);
            break;
        }
    }
}

uint32_t FindJngChunk(JngInterface &jng, uint32_t type)
{
    ChunkStream &s = jng.Stream;
    for (;;) {
        if (!ReadChunkHeader(s)) return 0;
        if (TypeMatches(s.ChunkType, type)) return 1;
        if (s.ChunkType == CHUNK_IEND || !SkipJngChunk(jng)) return 0;
    }
}

uint32_t CountJngPages(JngInterface &jng)
{
    ChunkStream &s = jng.Stream;
    if (!EnterHeaderScan(jng, ScanJngHeader)) return 0;
    if (!(s.Flags & STREAM_HEADER_READ) || jng.Width == 0 || jng.Height == 0) return 0;
    LeaveScan(s);
    return 1;
}

uint32_t DescribeJngPage(JngInterface &jng, uint32_t pageIndex, PageInfo *info)
{
    const uint32_t answer = ReadPageHeader(jng, pageIndex, ScanJngHeader);
    if (IsError(answer) || !info) return answer;
    info->Width = jng.Width;
    info->Height = jng.Height;
    info->PixelKind = SettleJngHostKind(jng);
    return 0;
}

uint32_t SettleJngHostKind(JngInterface &jng)
{
    const uint32_t options = HostOptions(jng.Stream.Head.Value);
    jng.KeepAlpha = (options & FMT_OPT_ALPHA) && JngHasAlpha(jng);
    jng.WideSamples = (options & FMT_OPT_FULL_DEPTH) && jng.SampleDepth == 12;
    if (JngIsColour(jng))
        return jng.KeepAlpha ? (jng.WideSamples ? PIXEL_RGBA16 : PIXEL_RGBA) : (jng.WideSamples ? PIXEL_RGB16 : PIXEL_RGB);
    return jng.KeepAlpha ? (jng.WideSamples ? PIXEL_GRAY_ALPHA16 : PIXEL_GRAY_ALPHA)
                         : (jng.WideSamples ? PIXEL_GRAY16 : PIXEL_GRAY);
}

uint32_t DecodeJngPage(JngInterface &jng, uint32_t pageIndex, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                       PageProperties *properties, uint32_t *pageFlags)
{
    ChunkStream &s = jng.Stream;
    if (pageIndex != 0) return FMT_ERR_PAGE;
    if (!EnterHeaderScan(jng, ScanJngHeader)) return FMT_ERR_DATA;
    if (!(s.Flags & STREAM_HEADER_READ) || !(s.Flags & (STREAM_JDAT_SEEN | STREAM_JDAA_SEEN))) return FMT_ERR_DATA;
    LeaveScan(s);

    SetHeaderProperties(jng, properties);
    PrepareRows(jng, bits, palette, colourCount, pageFlags);
    jng.Damaged = 0;
    if (!SeekJngTo(jng, jng.JhdrPosition) || !FindColourStream(jng)) return FMT_ERR_DATA;
    uint32_t answer = DecodeJngStream(jng, JNG_STREAM_COLOUR);
    if (IsError(answer)) return answer;
    if (JngHasAlpha(jng) && IsError(answer = DecodeJngAlpha(jng, bits))) return answer;
    if (jng.Damaged && pageFlags) *pageFlags |= PAGE_DAMAGED;

    if (SeekJngTo(jng, jng.JhdrPosition)) {
        ReleaseMetadata(s.Metadata);  // the scan from JHDR reads the header's chunks again
        ScanJngTrailingChunks(jng);
    }
    TextToProperties(s, properties);
    ClearTextSlots(s);
    if (properties) {
        SetIntProperty(properties->List, PROP_DPIX, s.ResolutionX);
        SetIntProperty(properties->List, PROP_DPIY, s.ResolutionY);
    }
    return 0;
}

}  // namespace fmt
