// The PNG handle's life and its header scan: the signature, then IHDR, PLTE, tRNS and the metadata
// chunks up to the first IDAT, where the stream is left for decoding. Headers outside the standard's
// colour type and depth table, or too wide for 32-bit row arithmetic, fail the scan.
#include "png/png_handle.h"

#include <cstring>

#include "api/dispatch.h"
#include "api/host_io.h"
#include "api/limits.h"
#include "api/options.h"
#include "chunks/extended_chunks.h"
#include "chunks/metadata.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

// Every row size in bits, slack included, must stay well inside 32 bits.
constexpr uint64_t kMaxRowBits = uint64_t(UINT32_MAX) - 8 * 4096;

bool DepthAllowed(uint32_t colourType, uint32_t bitDepth)
{
    switch (colourType) {
    case 0:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3:
        return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6:
        return bitDepth == 8 || bitDepth == 16;
    default:
        return false;
    }
}

// The widest a row of this header gets on its way to the host, in bits, with the width rounded up to
// whole Adam7 groups: the decompressed row, the converted row and the host row all fit below it.
bool RowSizesFit(uint32_t width, uint32_t bitsPerPixel, uint32_t hostBitsPerPixel)
{
    uint64_t widest = bitsPerPixel > 8 ? bitsPerPixel : 8;
    if (hostBitsPerPixel > widest) widest = hostBitsPerPixel;
    uint64_t groups = (uint64_t(width) + 7) / 8 * 8;
    return groups * widest + 64 * 8 <= kMaxRowBits;
}

// Channels, depths, row bytes and stride from the IHDR fields; false when the decoder refuses them.
bool DeriveRowGeometry(PngInterface &png)
{
    if (!DepthAllowed(png.ColourType, png.BitDepth)) return false;
    if (png.Width > kPngMaxDimension || png.Height > kPngMaxDimension) return false;
    if (!PageSizeAllowed(png.Width, png.Height)) return false;
    png.HostBitsPerPixel = 24;
    switch (png.ColourType & 3) {
    case 0:
    case 3:
        png.Channels = 1;
        png.HostBitsPerPixel = png.BitDepth == 1 ? 1 : 8;
        break;
    default:
        png.Channels = 3;
        break;
    }
    if (png.ColourType & 4) png.Channels += 1;
    png.BitsPerPixel = png.BitDepth * png.Channels;
    // Extended kinds may reach 64 bits a pixel; hosts that ask for them have their rows checked so.
    const bool extended = HostOptions(png.Stream.Head.Value) != 0 && !png.AlphaStream;
    if (!RowSizesFit(png.Width, png.BitsPerPixel, extended ? 64 : png.HostBitsPerPixel)) return false;
    png.RowBytes = uint32_t(RowBytesFor(png.Width, png.BitsPerPixel));
    png.HostStride = RowStride(png.Width, png.HostBitsPerPixel);
    return true;
}

void ReleaseTransparency(PngInterface &png)
{
    FreeBlock(png.Transparency);
    png.Transparency = nullptr;
    png.TransparencyLength = 0;
}

// The tRNS grey sample as the palette index that pixels of that sample receive.
uint8_t GreyTransparentLevel(uint32_t sample, uint32_t bitDepth)
{
    switch (bitDepth) {
    case 2:
        return uint8_t(sample * 85);
    case 4:
        return uint8_t(sample * 17);
    case 16:
        return ReduceSampleTo8Bits(uint16_t(sample));  // the pixels' own rule, so the level matches them
    default:
        return uint8_t(sample);
    }
}

// A fresh transparency block of length bytes; null (and no transparency) when it cannot be had.
uint8_t *NewTransparency(PngInterface &png, uint32_t length)
{
    ReleaseTransparency(png);
    png.Transparency = static_cast<uint8_t *>(AllocateBlock(length ? length : 1));
    if (png.Transparency) png.TransparencyLength = length;
    return png.Transparency;
}

// Reads count big-endian 16-bit samples of the current chunk; false on a short read.
bool ReadSamples16(PngInterface &png, uint32_t *samples, uint32_t count)
{
    uint8_t bytes[6];
    uint32_t n = ReadChunkData(png.Stream, bytes, count * 2);
    png.Stream.ChunkLength -= n;
    for (uint32_t i = 0; i < count; ++i) samples[i] = uint32_t(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    return n == count * 2;
}

uint32_t ReadPaletteAlphas(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    uint32_t n = s.ChunkLength < s.PaletteCount ? s.ChunkLength : s.PaletteCount;
    uint8_t *alphas = NewTransparency(png, n);
    if (alphas) s.ChunkLength -= ReadChunkData(s, alphas, n);
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadGreyKey(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    // A chunk too short for its sample would have the sample taken from the CRC; it says nothing.
    if (s.ChunkLength < 2) return FinishChunk(s, s.ChunkLength);
    uint32_t sample;
    bool whole = ReadSamples16(png, &sample, 1);
    png.KeySamples[0] = uint16_t(sample);
    png.HasKey = whole;
    uint8_t *level = NewTransparency(png, 1);
    if (level) *level = GreyTransparentLevel(sample, png.BitDepth);
    if (!whole) ReleaseTransparency(png);
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadColourKey(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    if (s.ChunkLength < 6) return FinishChunk(s, s.ChunkLength);
    uint32_t samples[3];
    bool whole = ReadSamples16(png, samples, 3);
    for (uint32_t i = 0; i < 3; ++i) png.KeySamples[i] = uint16_t(samples[i]);
    png.HasKey = whole;
    uint8_t *key = NewTransparency(png, 4);
    if (key && whole) {
        for (uint32_t i = 0; i < 3; ++i) key[i] = uint8_t(samples[i] * 255 / 65535);
        s.Flags |= STREAM_KEY_COLOUR;
        png.TransparencyLength = 1;
    } else {
        ReleaseTransparency(png);
    }
    return FinishChunk(s, s.ChunkLength);
}

bool PreparePngHandle(PngInterface &png)
{
    if (!InitChunkStream(png.Stream, png.Stream.Head.Value)) return false;
    png.Inflater = NewInBlock<DZip>();
    return png.Inflater != nullptr;
}

}  // namespace

void *CreatePngHandle(uint32_t value, const HostFunctions *functions)
{
    return CreateHandle<PngInterface>(FMT_KIND_PNG, value, functions, PreparePngHandle, DestroyPngHandle);
}

void DestroyPngHandle(PngInterface &png)
{
    DeleteInBlock(png.Inflater);
    png.Inflater = nullptr;
    ReleaseRows(png);
    ReleaseWriteRows(png.Writer);
    DeleteInBlock(png.Writer.Deflater);
    png.Writer.Deflater = nullptr;
    ReleaseTransparency(png);
    FreeApngTable(png.Animation);
    png.Animation = nullptr;
    FreeBlock(png.LastPage);
    png.LastPage = nullptr;
    FreeBlock(png.AppendPoint);
    png.AppendPoint = nullptr;
    ReleaseChunkStream(png.Stream);
}

namespace {

void SetDefaultPalette(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    s.PaletteCount = 0;
    if ((png.ColourType & 3) != 0) return;
    if (png.HostBitsPerPixel == 1) {
        const uint8_t entries[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        MemMove(s.Palette, entries, 8);
        s.PaletteCount = 2;
        return;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        s.Palette[4 * i] = s.Palette[4 * i + 1] = s.Palette[4 * i + 2] = uint8_t(i);
        s.Palette[4 * i + 3] = 0xFF;
    }
    s.PaletteCount = 256;
}

uint32_t ReadIHDR(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    if (s.ChunkLength != 13) return FMT_ERR_DATA;  // a header of another size is no header we can trust
    s.Flags |= STREAM_HEADER_READ;
    uint8_t fields[13] = {};
    ReadChunkData(s, fields, 13);
    FinishChunk(s, 0);
    png.Width = LoadBE32(fields);
    png.Height = LoadBE32(fields + 4);
    png.BitDepth = fields[8];
    png.ColourType = fields[9];
    png.Compression = fields[10];
    png.Filter = fields[11];
    png.Interlace = fields[12];
    if (!DeriveRowGeometry(png)) return FMT_ERR_DATA;
    SetDefaultPalette(png);
    return 0;
}

uint32_t ReadPLTE(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    // Before IHDR the palette has no image to belong to; pass the chunk over whole.
    if (!(s.Flags & STREAM_HEADER_READ)) return FinishChunk(s, s.ChunkLength);
    s.Flags |= STREAM_PALETTE_READ;
    if ((png.ColourType & 2) == 0) return FinishChunk(s, s.ChunkLength);
    uint32_t n = s.ChunkLength / 3;
    if (n > 256) n = 256;
    s.PaletteCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t rgb[3] = {};
        ReadChunkData(s, rgb, 3);
        s.Palette[4 * i] = rgb[2];
        s.Palette[4 * i + 1] = rgb[1];
        s.Palette[4 * i + 2] = rgb[0];
    }
    return FinishChunk(s, s.ChunkLength - 3 * n);
}

}  // namespace

uint32_t ReadtRNS(PngInterface &png)
{
    switch (png.ColourType) {
    case 3:
        return ReadPaletteAlphas(png);
    case 0:
        return ReadGreyKey(png);
    case 2:
        return ReadColourKey(png);
    default:
        return FinishChunk(png.Stream, png.Stream.ChunkLength);
    }
}

uint32_t ScanPngHeader(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    if ((s.Flags & ~STREAM_BUSY) == 0) {
        // Only a host that can seek can have its page read twice; the others are not asked.
        const HostFunctions &host = s.Head.Functions;
        png.StreamStart = host.Seek ? HostPosition(host) : 0;
        png.StartKnown = host.Seek && png.StreamStart <= uint32_t(INT32_MAX);
        uint8_t signature[8];
        if (ReadRaw(s, signature, 8) < 8) return FMT_ERR_FAILED;
        if (std::memcmp(signature, kPngSignature, 8) != 0) return FMT_ERR_DATA;
    }
    for (;;) {
        if (!ReadChunkHeader(s)) return FMT_ERR_FAILED;
        switch (s.ChunkType) {
        case CHUNK_IHDR:
            if (ReadIHDR(png) == FMT_ERR_DATA) return FMT_ERR_DATA;
            break;
        case CHUNK_PLTE:
            ReadPLTE(png);
            break;
        case CHUNK_tRNS:
            ReadtRNS(png);
            break;
        case CHUNK_IDAT:
            png.IdatLeft = s.ChunkLength;
            s.Flags |= STREAM_IMAGE_DATA;
            return 0;
        case CHUNK_IEND:
            HandleIEND(s);
            return 0;
        default:  // unknown chunks, bKGD among them, are skipped: the background stays white
            if (!ReadHeaderMetadataChunk(s) && !ReadExtendedChunk(s)) FinishChunk(s, s.ChunkLength);
            break;
        }
    }
}

bool RewindPngStream(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    if (png.AlphaStream || !png.StartKnown) return false;
    if (SeekStream(s, int32_t(png.StreamStart), SEEK_FROM_START) != png.StreamStart) return false;
    s.Flags = 0;
    s.DecodeFlags = 0;
    s.FileGamma = 0.0;
    s.ResolutionX = s.ResolutionY = 72;
    MemZero(s.Palette, sizeof s.Palette);
    s.PaletteCount = 0;
    ClearTextSlots(s);
    ReleaseTransparency(png);
    png.IdatLeft = 0;
    png.Pass = 0;
    png.RowCounter = 0;
    return true;
}

uint32_t CountPngPages(PngInterface &png)
{
    if (const ApngTable *animation = AnimationOf(png)) return animation->FrameCount;
    ChunkStream &s = png.Stream;
    if (!EnterHeaderScan(png, ScanPngHeader)) return 0;
    if (!(s.Flags & STREAM_HEADER_READ) || !(s.Flags & STREAM_IMAGE_DATA)) return 0;
    if (png.Width == 0 || png.Height == 0) return 0;
    LeaveScan(s);
    return 1;
}

uint32_t DescribePngPage(PngInterface &png, uint32_t pageIndex, PageInfo *info)
{
    if (const ApngTable *animation = AnimationOf(png)) return DescribeApngFrame(png, *animation, pageIndex, info);
    const uint32_t answer = ReadPageHeader(png, pageIndex, ScanPngHeader);
    if (IsError(answer) || !info) return answer;
    info->Width = png.Width;
    info->Height = png.Height;
    SettleHostFormat(png);
    if (png.Extended) {
        info->PixelKind = png.HostKind;
        return 0;
    }
    switch (png.ColourType) {
    case 0:
        info->PixelKind = png.HostBitsPerPixel == 1 ? PIXEL_BILEVEL : PIXEL_GRAY;
        break;
    case 3:
        info->PixelKind = png.HostBitsPerPixel == 1 ? PIXEL_BILEVEL : PIXEL_INDEXED;
        break;
    case 4:
        info->PixelKind = PIXEL_GRAY;
        break;
    default:
        info->PixelKind = PIXEL_RGB;
        break;
    }
    return 0;
}

uint32_t PresetAlphaStream(PngInterface &png, uint32_t width, uint32_t height, uint32_t bitDepth,
                           uint32_t chunkLength)
{
    ChunkStream &s = png.Stream;
    png.AlphaStream = 1;
    png.Width = width;
    png.Height = height;
    png.BitDepth = uint8_t(bitDepth);
    png.ColourType = 0;
    if (bitDepth > 16 || !DeriveRowGeometry(png) || chunkLength == 0) return FMT_ERR_DATA;
    png.HostBitsPerPixel = 8;
    png.HostStride = RowStride(width, 8);
    SetDefaultPalette(png);
    s.Flags = STREAM_HEADER_READ | STREAM_IMAGE_DATA;
    s.ChunkLength = chunkLength;
    s.ChunkType = CHUNK_IDAT;
    png.IdatLeft = chunkLength;
    return 0;
}

}  // namespace fmt
