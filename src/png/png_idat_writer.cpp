// The image data writer: each host row of each pass is picked, brought into the PNG layout in place,
// filtered by the minimum-sum heuristic and fed to the deflater, whose 32768-byte output buffer
// leaves as one IDAT chunk whenever it fills. The writer's own memory is a handful of rows whatever
// the height; the deflater's is not. At deflate levels 4 to 9 (the default among them), a build with
// libdeflate holds the whole filtered image, up to 64 MiB, and its compressed stream, to deflate them
// in one call; larger images, other levels and builds without it stream through zlib or ISA-L, in
// memory that does not grow with the image.
#include <cstring>
#include <utility>

#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

uint8_t *NewRow(uint32_t size, uint8_t filterType)
{
    auto *row = static_cast<uint8_t *>(AllocateBlock(size));
    if (row) row[0] = filterType;
    return row;
}

bool IsWriterInterlaced(const PngWriterState &w) { return w.Interlace != 0; }

// The chunk buffer, full or holding the stream's last bytes, as one IDAT chunk.
uint32_t WriteIdat(PngInterface &png, uint32_t length)
{
    ChunkStream &s = png.Stream;
    if (WriteChunk(s, CHUNK_IDAT, length, s.ChunkBuffer) != length + 12) return FMT_ERR_FAILED;
    png.Writer.Deflater->SetOutBuffer(s.ChunkBuffer, kIdatSize);
    return 0;
}

uint32_t WriteFilteredRow(PngInterface &png, const uint8_t *best)
{
    PngWriterState &w = png.Writer;
    DZip &zip = *w.Deflater;
    zip.SetInBuffer(best, w.Row.RowBytes + 1);
    do {
        if (zip.Compress(DZipFlush::More) != DZIP_PROGRESS) return FMT_ERR_FAILED;
        if (zip.AvailOut() == 0 && IsError(WriteIdat(png, kIdatSize))) return FMT_ERR_FAILED;
    } while (zip.AvailIn() != 0);
    KeepAsPreviousRow(w);
    return FinishWriteRow(png);
}

uint32_t FinishCompressedData(PngInterface &png)
{
    DZip &zip = *png.Writer.Deflater;
    for (;;) {
        uint32_t r = zip.Compress(DZipFlush::Finish);
        if (r == DZIP_END) break;
        if (r != DZIP_PROGRESS) return FMT_ERR_FAILED;
        if (zip.AvailOut() == 0 && IsError(WriteIdat(png, kIdatSize))) return FMT_ERR_FAILED;
    }
    if (zip.AvailOut() < kIdatSize && IsError(WriteIdat(png, kIdatSize - zip.AvailOut()))) return FMT_ERR_FAILED;
    zip.Reset();
    return 0;
}

// Moves the kept 1-bit pixels to the front, most significant bit first. Whole bytes are stored only
// once every source bit in them has been read, so the move works in place.
void PickBits(uint8_t *bytes, uint32_t width, uint32_t first, uint32_t step)
{
    uint32_t out = 0;
    uint8_t acc = 0;
    for (uint32_t x = first; x < width; x += step, ++out) {
        const uint8_t bit = (bytes[x >> 3] >> (7 - (x & 7))) & 1;
        acc = uint8_t(acc | bit << (7 - (out & 7)));
        if ((out & 7) == 7) {
            bytes[out >> 3] = acc;
            acc = 0;
        }
    }
    if (out & 7) bytes[out >> 3] = acc;
}

}  // namespace

void PickPassPixels(RowInfo &row, uint8_t *bytes, uint32_t width, uint32_t pass)
{
    const Adam7Pass &p = kAdam7Passes[pass];
    if (row.BitsPerPixel == 1) {
        PickBits(bytes, width, p.StartColumn, p.Step);
    } else {
        const uint32_t size = row.BitsPerPixel / 8;
        uint8_t *out = bytes;
        for (uint32_t x = p.StartColumn; x < width; x += p.Step, out += size) MemMove(out, bytes + x * size, size);
    }
    row.Pixels = PassWidth(width, pass);
    row.RowBytes = uint32_t(RowBytesFor(row.Pixels, row.BitsPerPixel));
}

void PackSamples(RowInfo &row, uint8_t *bytes)
{
    if ((row.ColourType != 0 && row.ColourType != 3) || (row.BitDepth != 2 && row.BitDepth != 4)) return;
    const uint32_t depth = row.BitDepth;
    const uint32_t perByte = 8 / depth;
    const uint8_t mask = uint8_t((1u << depth) - 1);
    // Output byte i / perByte lies at or before the group's first sample, so packing works in place.
    for (uint32_t i = 0; i < row.Pixels; i += perByte) {
        const uint32_t count = row.Pixels - i < perByte ? row.Pixels - i : perByte;
        const uint32_t at = i / perByte;
        // A last partial byte keeps its low bits: only the sample bits are replaced.
        uint8_t packed = count < perByte ? uint8_t(bytes[at] & (0xFFu >> (count * depth))) : 0;
        for (uint32_t k = 0; k < count; ++k) packed = uint8_t(packed | (bytes[i + k] & mask) << (8 - depth * (k + 1)));
        bytes[at] = packed;
    }
}

void AddOpaqueAlpha(RowInfo &row, uint8_t *bytes)
{
    if (!(row.ColourType & 4)) return;
    const uint32_t colours = row.ColourType == 4 ? 1 : 3;
    if (colours == 3) {
        // Four bytes at a time: the one read past a pixel is its neighbour's, not yet overwritten
        // (pixel i+1 lands from byte 4i+4 on), and inside the row buffer, which holds 4 bytes a pixel.
        // The pixels a vector routine takes are left for it, after the last ones.
#if defined(__i386__) || defined(__x86_64__)
        const bool vector = (CpuFeatures() & CPU_AVX2) != 0;
#else
        const bool vector = false;
#endif
        const uint32_t vectorPixels = vector ? row.Pixels / 8 * 8 : 0;
        for (uint32_t i = row.Pixels; i-- > vectorPixels;) {
            uint32_t pixel;
            MemMove(&pixel, bytes + i * 3, 4);
            uint8_t *to = bytes + i * 4;
            MemMove(to, &pixel, 3);
            to[3] = 0xFF;
        }
#if defined(__i386__) || defined(__x86_64__)
        if (vector) AddOpaqueAlphaToRgbAvx2(bytes, row.Pixels);
#endif
        return;
    }
    for (uint32_t i = row.Pixels; i-- > 0;) {
        uint8_t *to = bytes + i * (colours + 1);
        const uint8_t *from = bytes + i * colours;
        to[colours] = 0xFF;
        for (uint32_t k = colours; k-- > 0;) to[k] = from[k];
    }
}

void WidenTo16Bits(RowInfo &row, uint8_t *bytes)
{
    if (row.BitDepth != 16) return;
    for (uint32_t i = row.Channels * row.Pixels; i-- > 0;) bytes[2 * i] = bytes[2 * i + 1] = bytes[i];
}

void StoreBigEndianSamples(uint8_t *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        bytes[2 * i] = uint8_t(v >> 8);
        bytes[2 * i + 1] = uint8_t(v);
    }
}

void AddOpaqueAlpha16(RowInfo &row, uint8_t *bytes)
{
    if (!(row.ColourType & 4)) return;
    const uint32_t colours = row.ColourType == 4 ? 1 : 3;
    for (uint32_t i = row.Pixels; i-- > 0;) {
        uint8_t *to = bytes + 2 * i * (colours + 1);
        const uint8_t *from = bytes + 2 * i * colours;
        to[2 * colours] = to[2 * colours + 1] = 0xFF;
        for (uint32_t k = 2 * colours; k-- > 0;) to[k] = from[k];
    }
}

const uint8_t *ChooseFilter(PngWriterState &w)
{
    const uint32_t n = w.Row.RowBytes;
    const uint32_t distance = FilterDistance(w.Row);
    const uint8_t *row = w.RowBuffer + 1;
    const uint8_t *previous = w.PreviousRow ? w.PreviousRow + 1 : nullptr;
    const uint8_t *best = w.RowBuffer;
    uint32_t least = 0x7FFFFFFF;
    if ((w.FilterMask & FILTER_NONE) && w.FilterMask != FILTER_NONE) least = w.Filters.Score(row, n);
    for (uint8_t type = FILTER_TYPE_SUB; type <= FILTER_TYPE_PAETH; ++type) {
        const uint8_t bit = uint8_t(FILTER_NONE << type);
        uint8_t *candidate = w.FilteredRows[type - 1];
        if (w.FilterMask == bit) {
            w.Filters.Filter(type, row, previous, n, distance, candidate + 1, UINT32_MAX);
            return candidate;
        }
        if (!(w.FilterMask & bit)) continue;
        const uint32_t score = w.Filters.Filter(type, row, previous, n, distance, candidate + 1, least);
        if (score < least) {
            least = score;
            best = candidate;
        }
    }
    return best;
}

bool MakeWriteRows(PngWriterState &w)
{
    ReleaseWriteRows(w);
    w.BufferSize = (w.HostRowBytes > w.RowBytes ? w.HostRowBytes : w.RowBytes) + 1;
    w.RowBuffer = NewRow(w.BufferSize, FILTER_TYPE_NONE);
    bool ready = w.RowBuffer != nullptr;
    if (w.FilterMask & (FILTER_UP | FILTER_AVERAGE | FILTER_PAETH)) {
        w.PreviousRow = NewRow(w.BufferSize, FILTER_TYPE_NONE);
        ready = ready && w.PreviousRow;
    }
    for (uint8_t type = FILTER_TYPE_SUB; type <= FILTER_TYPE_PAETH; ++type) {
        if (!(w.FilterMask & (FILTER_NONE << type))) continue;
        w.FilteredRows[type - 1] = NewRow(w.RowBytes + 1, type);
        ready = ready && w.FilteredRows[type - 1];
    }
    if (!ready) {
        ReleaseWriteRows(w);
        return false;
    }
    w.Filters = SelectFilterRoutines();
    return true;
}

uint32_t StartWriteRows(PngInterface &png)
{
    PngWriterState &w = png.Writer;
    if (!MakeWriteRows(w)) return FMT_ERR_FAILED;
    w.RowsPerPass = w.Height;
    w.Deflater->SetOutBuffer(png.Stream.ChunkBuffer, kIdatSize);
    return 0;
}

void ReleaseWriteRows(PngWriterState &w)
{
    FreeBlock(w.RowBuffer);
    FreeBlock(w.PreviousRow);
    w.RowBuffer = w.PreviousRow = nullptr;
    for (uint8_t *&row : w.FilteredRows) {
        FreeBlock(row);
        row = nullptr;
    }
}

void ConvertRow(PngWriterState &w, const uint8_t *hostRow)
{
    RowInfo &row = w.Row;
    row = RowInfo{w.Width, w.HostRowBytes, w.ColourType, uint8_t(w.HostPixelBits / w.HostChannels),
                  uint8_t(w.HostChannels), uint8_t(w.HostPixelBits)};
    uint8_t *bytes = w.RowBuffer + 1;
    MemMove(bytes, hostRow, w.HostRowBytes);
    if (IsWriterInterlaced(w) && w.Pass < 6) PickPassPixels(row, bytes, w.Width, w.Pass);

    row.BitDepth = w.BitDepth;
    row.Channels = uint8_t(w.Channels);
    row.BitsPerPixel = uint8_t(w.BitsPerPixel);
    row.RowBytes = uint32_t(RowBytesFor(row.Pixels, row.BitsPerPixel));
    if (w.HostDepth == 16) {
        StoreBigEndianSamples(bytes, row.Pixels * w.HostChannels);
        if (!w.HostAlpha) AddOpaqueAlpha16(row, bytes);
        return;
    }
    PackSamples(row, bytes);
    if (!w.HostAlpha) AddOpaqueAlpha(row, bytes);
    WidenTo16Bits(row, bytes);
}

void KeepAsPreviousRow(PngWriterState &w)
{
    if (w.PreviousRow) std::swap(w.RowBuffer, w.PreviousRow);
}

uint32_t WriteRow(PngInterface &png, const uint8_t *hostRow)
{
    PngWriterState &w = png.Writer;
    if (w.RowCounter == 0 && w.Pass == 0 && IsError(StartWriteRows(png))) return FMT_ERR_FAILED;
    if (IsWriterInterlaced(w) && !RowInPass(w.RowCounter, w.Pass, w.Width)) return FinishWriteRow(png);
    ConvertRow(w, hostRow);
    return WriteFilteredRow(png, ChooseFilter(w));
}

uint32_t FinishWriteRow(PngInterface &png)
{
    PngWriterState &w = png.Writer;
    if (++w.RowCounter < w.RowsPerPass) return 0;
    if (IsWriterInterlaced(w)) {
        w.RowCounter = 0;
        if (++w.Pass < kAdam7PassCount) {
            if (w.PreviousRow) MemZero(w.PreviousRow, w.BufferSize);
            return 0;
        }
    }
    return FinishCompressedData(png);
}

}  // namespace fmt
