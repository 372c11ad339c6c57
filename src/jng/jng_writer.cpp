// Writing a JNG stream: signature, JHDR, tEXt chunks, pHYs, the engine's JPEG stream in JDAT chunks
// of the chunk buffer's 32768 bytes (the last one shorter, none empty), for hosts that hand over alpha
// its 8-bit PNG-compressed plane in IDAT chunks of the same size, IEND. Any
// chunk the host does not take whole, and an engine that fails, fail the encode with FMT_ERR_FAILED;
// what was written stays written. Descriptions outside the save table are refused before any write.
#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "chunks/extended_chunks.h"
#include "chunks/metadata.h"
#include "codec/deflate/dzip.h"
#include "jng/jng_handle.h"
#include "jng/jng_stream.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

const uint8_t kSignature[8] = {0x8B, 0x4A, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kDefaultQuality = 75;
constexpr uint8_t kCompressionJpeg = 8;
constexpr int kAlphaLevel = 6;  // zlib's level for the alpha plane

bool HasBpp(const PageProperties *properties)
{
    return properties && properties->List.Count > 0 && FindProperty(properties->List, PROP_BPP) >= 0;
}

// The save table: 8 or 12 bits grey, 24 or 36 bits colour.
bool IsGreyDepth(uint32_t bpp) { return bpp == 8 || bpp == 12; }
bool IsColourDepth(uint32_t bpp) { return bpp == 24 || bpp == 36; }

uint32_t QualityOf(const PropertyList &list)
{
    const uint32_t quality = PropertyValue(list, PROP_CLEV, kDefaultQuality);
    if (quality == 0) return 1;
    return quality > 100 ? 100 : quality;
}

// Hosts that asked for alpha hand over 'BPP ' 32 (colour) or 16 (grey) as pixels with alpha.
bool TakesAlpha(const JngInterface &jng, uint32_t bpp)
{
    return HasOption(jng.Stream.Head.Value, FMT_OPT_ALPHA) && (bpp == 32 || bpp == 16);
}

uint32_t WriteHeader(JngInterface &jng, uint32_t width, uint32_t height, bool colour, uint8_t depth, bool alpha)
{
    ChunkStream &s = jng.Stream;
    if (WriteRaw(s, kSignature, 8) != 8) return FMT_ERR_FAILED;
    jng.Width = width;
    jng.Height = height;
    jng.ColourType = colour ? (alpha ? JNG_COLOUR_ALPHA : JNG_COLOUR) : (alpha ? JNG_GREY_ALPHA : JNG_GREY);
    jng.SampleDepth = depth;
    jng.Compression = kCompressionJpeg;
    jng.Interlace = jng.AlphaDepth = jng.AlphaCompression = jng.AlphaFilter = jng.AlphaInterlace = 0;
    if (alpha) jng.AlphaDepth = 8;
    uint8_t fields[16] = {};
    StoreBE32(fields, width);
    StoreBE32(fields + 4, height);
    fields[8] = jng.ColourType;
    fields[9] = depth;
    fields[10] = kCompressionJpeg;
    fields[12] = jng.AlphaDepth;  // alpha compression 0 (PNG), filter 0, not interlaced
    return WriteChunk(s, CHUNK_JHDR, 16, fields) == 28 ? 0 : FMT_ERR_FAILED;
}

// The JPEG stream through the engine, its last JDAT chunk included.
uint32_t WriteImageData(JngInterface &jng, const uint8_t *bits, uint32_t quality)
{
    ChunkStream &s = jng.Stream;
    const bool colour = JngIsColour(jng);
    const uint32_t hostBits = (colour ? 24 : 8) + (jng.RowsCarryAlpha ? 8 : 0);
    jng.Rows = JngRowTransfer{const_cast<uint8_t *>(bits), jng.Width * (colour ? 3u : 1u),
                              RowStride(jng.Width, hostBits), jng.Height};
    jng.JdatBuffer = s.ChunkBuffer;
    jng.JdatFilled = 0;
    jng.JdatCapacity = s.ChunkBufferSize;
    jng.JdatWriteFailed = false;
    auto *stream = NewInBlock<JngJpegStream>(jng, JNG_STREAM_ALPHA);
    if (!stream) return FMT_ERR_FAILED;
    stream->Precision = jng.SampleDepth;
    uint32_t answer = stream->Encode(colour ? 1 : 0, jng.Width, jng.Height, int(quality));
    DeleteInBlock(stream);
    if (!IsError(answer) && jng.JdatFilled > 0 &&
        WriteChunk(s, CHUNK_JDAT, jng.JdatFilled, jng.JdatBuffer) != jng.JdatFilled + 12)
        answer = FMT_ERR_FAILED;
    jng.JdatBuffer = nullptr;
    jng.JdatFilled = jng.JdatCapacity = 0;
    jng.Rows = JngRowTransfer{};
    return IsError(answer) || jng.JdatWriteFailed ? FMT_ERR_FAILED : 0;
}

// Feeds the deflater and writes every full chunk buffer as an IDAT chunk; with finish, to the end.
uint32_t DeflateAlpha(JngInterface &jng, DZip &zip, DZipFlush flush)
{
    ChunkStream &s = jng.Stream;
    for (;;) {
        const uint32_t r = zip.Compress(flush);
        if (r != DZIP_PROGRESS && r != DZIP_END) return FMT_ERR_FAILED;
        const bool full = zip.AvailOut() == 0;
        const bool last = r == DZIP_END;
        if (full || (last && zip.AvailOut() < s.ChunkBufferSize)) {
            const uint32_t length = s.ChunkBufferSize - zip.AvailOut();
            if (WriteChunk(s, CHUNK_IDAT, length, s.ChunkBuffer) != length + 12) return FMT_ERR_FAILED;
            zip.SetOutBuffer(s.ChunkBuffer, s.ChunkBufferSize);
        }
        if (last || (!full && zip.AvailIn() == 0 && flush == DZipFlush::More)) return 0;
    }
}

// The alpha bytes of the host's pixels as an 8-bit grey PNG stream, rows unfiltered.
uint32_t WriteAlphaData(JngInterface &jng, const uint8_t *bits)
{
    const uint32_t channels = JngIsColour(jng) ? 4 : 2;
    const uint32_t stride = RowStride(jng.Width, 8 * channels);
    auto *row = static_cast<uint8_t *>(AllocateBlock(jng.Width + 1));
    auto *zip = NewInBlock<DZip>();
    uint32_t answer = row && zip ? 0 : FMT_ERR_FAILED;
    const uint64_t total = uint64_t(jng.Width + 1) * jng.Height;
    if (!answer && zip->InitCompress(kAlphaLevel, 8, 15, 9, 0, total) != DZIP_PROGRESS) answer = FMT_ERR_FAILED;
    if (!answer) {
        zip->SetOutBuffer(jng.Stream.ChunkBuffer, jng.Stream.ChunkBufferSize);
        for (uint32_t y = 0; y < jng.Height && !answer; ++y) {
            const uint8_t *pixels = bits + size_t(y) * stride;
            for (uint32_t x = 0; x < jng.Width; ++x) row[1 + x] = pixels[x * channels + channels - 1];
            zip->SetInBuffer(row, jng.Width + 1);
            answer = DeflateAlpha(jng, *zip, DZipFlush::More);
        }
        if (!answer) answer = DeflateAlpha(jng, *zip, DZipFlush::Finish);
        zip->End();
    }
    DeleteInBlock(zip);
    FreeBlock(row);
    return answer;
}

}  // namespace

uint32_t VerifyJngSave(JngInterface &jng, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                       uint32_t *pageFlags)
{
    if (!HasBpp(properties)) return FMT_ERR_FAILED;
    PropertyList &list = properties->List;
    const uint32_t bpp = PropertyValue(list, PROP_BPP, 0);
    // A host may leave out any of the results it does not want, as for the other formats.
    if (TakesAlpha(jng, bpp)) {
        const bool colour = bpp == 32;
        if (pixelKind) *pixelKind = colour ? PIXEL_RGBA : PIXEL_GRAY_ALPHA;
        if (colourCount) *colourCount = 0;
        if (pageFlags && colour) *pageFlags |= PAGE_RGB_ORDER;
        return 0;
    }
    if (IsGreyDepth(bpp)) {
        if (pixelKind) *pixelKind = PIXEL_GRAY;
        if (colourCount) *colourCount = 256;
        SetIntProperty(list, PROP_GRAY, 1);
        return 0;
    }
    if (!IsColourDepth(bpp)) return FMT_ERR_FAILED;
    if (pixelKind) *pixelKind = PIXEL_RGB;
    if (colourCount) *colourCount = 0;
    if (pageFlags) *pageFlags |= PAGE_RGB_ORDER;
    const int32_t grey = FindProperty(list, PROP_GRAY);
    if (grey >= 0) RemoveProperty(list, grey);
    return 0;
}

uint32_t EncodeJngPage(JngInterface &jng, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *bits, const uint8_t *, uint32_t)
{
    if (!HasBpp(properties)) return FMT_ERR_FAILED;
    const uint32_t bpp = PropertyValue(properties->List, PROP_BPP, 0);
    const bool alpha = TakesAlpha(jng, bpp);
    const bool colour = alpha ? bpp == 32 : IsColourDepth(bpp);
    // Refused before a byte is written: a depth outside the table, or a size JPEG cannot code.
    if (!colour && !alpha && !IsGreyDepth(bpp)) return FMT_ERR_FAILED;
    if (width == 0 || height == 0 || width > kJngMaxDimension || height > kJngMaxDimension || !bits)
        return FMT_ERR_FAILED;
    const uint8_t depth = bpp == 12 || bpp == 36 ? 12 : 8;
    if (IsError(WriteHeader(jng, width, height, colour, depth, alpha))) return FMT_ERR_FAILED;
    if (!WriteExtendedChunks(jng.Stream, properties) || !PropertiesToText(jng.Stream, properties) ||
        !WritePHYs(jng.Stream, properties))
        return FMT_ERR_FAILED;
    jng.RowsCarryAlpha = alpha;
    uint32_t answer = WriteImageData(jng, bits, QualityOf(properties->List));
    jng.RowsCarryAlpha = false;
    if (IsError(answer) || (alpha && IsError(WriteAlphaData(jng, bits)))) return FMT_ERR_FAILED;
    return WriteChunk(jng.Stream, CHUNK_IEND, 0, nullptr) == 12 ? 0 : FMT_ERR_FAILED;
}

}  // namespace fmt
