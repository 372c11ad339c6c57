// The stream half of the row engine: inflates exactly one row at a time from IDAT chunks split
// anywhere, walks the Adam7 passes and drains the compressed stream after the last row. Memory is
// the row block, the previous row and the chunk buffer, whatever the height. Pixel math lives in
// png_unfilter and png_pixels.
#include "png/png_handle.h"

#include <utility>

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kRowLead = 32;   // bytes of the row block before the row buffer
constexpr uint32_t kRowSlack = 64;  // bytes the row block has beyond the widest row

void SizePass(PngInterface &png)
{
    png.PassWidth = IsInterlaced(png) ? PassWidth(png.Width, png.Pass) : png.Width;
    png.InflateRowSize = uint32_t(RowBytesFor(png.PassWidth, png.BitsPerPixel)) + 1;
}

RowInfo FullRowInfo(const PngInterface &png)
{
    return RowInfo{png.Width, png.RowBytes, png.ColourType, png.BitDepth, uint8_t(png.Channels),
                   uint8_t(png.BitsPerPixel)};
}

// The widest pixel on the way through conversion, in bits: sub-byte samples that widen count as 8.
uint32_t WidestPixel(const PngInterface &png)
{
    uint32_t m = png.BitsPerPixel;
    bool widens = ((png.ColourType == 0 || png.ColourType == 3) && (png.BitDepth == 2 || png.BitDepth == 4)) ||
                  (png.ColourType == 0 && png.AlphaStream);
    if (png.Extended && png.HostBitsPerPixel > m) return png.HostBitsPerPixel;
    return widens && m < 8 ? 8 : m;
}

// Whether a row changes on its way to the host: sub-byte samples widened, 16-bit samples reduced,
// alpha composed.
bool RowConverts(const PngInterface &png)
{
    if (png.BitDepth == 16 || (png.ColourType & 4) || png.Extended) return true;
    return png.BitDepth < 8 && WidestPixel(png) == 8;
}

// Whether a row's one change is the composition of its alpha: 8-bit rows with alpha, outside
// interlacing, in the plain kinds.
bool OnlyComposes(const PngInterface &png)
{
    return png.BitDepth == 8 && (png.ColourType & 4) && !png.Extended && !png.AlphaStream && !IsInterlaced(png);
}

uint64_t RowBlockSize(const PngInterface &png)
{
    uint64_t m = WidestPixel(png);
    uint64_t groups = (uint64_t(png.Width) + 7) / 8 * 8;
    uint64_t size = (groups * m + 7) / 8 + (m + 7) / 8 + 1 + kRowSlack;
    uint64_t converted = ConversionRowBytes(png.Width, FullRowInfo(png), png.AlphaStream != 0) + 1 + kRowLead + kRowSlack;
    return size > converted ? size : converted;
}

// Refills the inflater from the current IDAT chunk. A short read means the stream has ended, so the
// chunk is taken as exhausted and the next search fails instead of feeding stale buffer bytes.
// Image data skips the running CRC: a mismatch changes nothing, and the data has its own checksum.
void FeedInflater(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    uint32_t n = png.IdatLeft < s.ChunkBufferSize ? png.IdatLeft : s.ChunkBufferSize;
    uint32_t got = n ? ReadRaw(s, s.ChunkBuffer, n) : 0;
    png.Inflater->SetInBuffer(s.ChunkBuffer, got);
    png.IdatLeft = got < n ? 0 : png.IdatLeft - n;
}

// Reads the next chunk header into the stream state; false on a short read.
bool ReadNextHeader(PngInterface &png)
{
    if (!ReadChunkHeader(png.Stream)) return false;
    png.IdatLeft = png.Stream.ChunkLength;
    return true;
}

// Moves to the next non-empty IDAT chunk. Any failure leaves the handle busy for good.
uint32_t FindNextIdat(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    for (;;) {
        if (!EnterScan(s)) return FMT_ERR_DATA;
        for (;;) {
            FinishChunk(s, png.IdatLeft);
            png.IdatLeft = 0;
            if (!ReadNextHeader(png)) return FMT_ERR_DATA;
            if (s.ChunkType == CHUNK_IDAT) break;
            if (!png.AlphaStream) return FMT_ERR_DATA;  // an alpha stream shares the file with JNG chunks
        }
        LeaveScan(s);
        if (png.IdatLeft != 0) return 0;
    }
}

// Takes the inflater's end: the rest of the chunk and its CRC are consumed.
void EndOfCompressedData(PngInterface &png)
{
    png.Stream.DecodeFlags |= INFLATE_DONE;
    png.Stream.Flags |= STREAM_DATA_DONE;
    FinishChunk(png.Stream, png.IdatLeft);
    png.IdatLeft = 0;
}

// Damaged or cut-off data: the rows from here on are missing.
uint32_t MarkDamaged(PngInterface &png)
{
    png.Stream.DecodeFlags |= ROWS_DAMAGED;
    return FMT_ERR_DATA;
}

// Inflates the row buffer full; answers 0 also when the compressed stream ended inside the row. When
// the image data has no more bytes, what the inflater has read ahead may still finish the row.
uint32_t InflateRow(PngInterface &png, uint8_t *row)
{
    DZip &zip = *png.Inflater;
    zip.SetOutBuffer(row, png.InflateRowSize);
    bool dataEnded = false;
    while (zip.AvailOut() != 0) {
        if (zip.AvailIn() == 0 && !dataEnded) {
            if (png.IdatLeft == 0 && IsError(FindNextIdat(png)))
                dataEnded = true;
            else
                FeedInflater(png);
        }
        uint32_t r = zip.Decompress();
        if (r == DZIP_END) {
            // The unfilled tail would otherwise keep the previous row's filtered bytes.
            if (zip.AvailOut()) MarkDamaged(png);
            MemZero(row + png.InflateRowSize - zip.AvailOut(), zip.AvailOut());
            EndOfCompressedData(png);
            return 0;
        }
        if (r != DZIP_PROGRESS) {
            // A failure met after the row's last byte (a bad checksum, say) leaves the row whole;
            // memory running out does not: nothing after it can be trusted.
            const uint32_t answer = MarkDamaged(png);
            return zip.AvailOut() == 0 && r != DZIP_NO_MEMORY ? 0 : answer;
        }
    }
    return 0;
}

// Whether the compressed stream may still give rows: image data was found and has not ended.
bool MoreImageData(const PngInterface &png)
{
    return (png.Stream.Flags & STREAM_IMAGE_DATA) && !(png.Stream.DecodeFlags & INFLATE_DONE);
}

// Whether the pass has a row after the one being read.
bool PassHasNextRow(const PngInterface &png)
{
    const uint32_t step = IsInterlaced(png) ? kAdam7Passes[png.Pass].RowModulus : 1;
    return uint64_t(png.RowCounter) + step < png.RowsPerPass;
}

// Unfilters the row just inflated. Where the pass has a next row, that row is inflated too and both
// are unfiltered together (the next one waits in NextRow); true then. A next row that fails to
// inflate is tried again when it is asked for, and fails again, as it would have alone.
bool UnfilterRows(PngInterface &png, const RowInfo &row)
{
    uint8_t *first = png.RowBuffer, *second = png.NextRow;
    if (PassHasNextRow(png) && MoreImageData(png) && !IsError(InflateRow(png, second))) {
        png.UnfilterPair(row, first + 1, second + 1, png.PreviousRow + 1, first[0], second[0]);
        png.NextRowReady = true;
        return true;
    }
    if (first[0] != 0) png.Unfilter(row, first + 1, png.PreviousRow + 1, first[0]);
    return false;
}

// After the last row: reads the rest of the compressed stream (its checksum, often) up to its end.
uint32_t DrainCompressedData(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    DZip &zip = *png.Inflater;
    uint8_t scratch = 0;
    zip.SetOutBuffer(&scratch, 1);
    for (;;) {
        if (zip.AvailIn() == 0) {
            while (png.IdatLeft == 0) {
                FinishChunk(s, 0);
                EnterScan(s);  // FinishRow checked that none is running
                if (!ReadNextHeader(png) || s.ChunkType != CHUNK_IDAT) return FMT_ERR_DATA;
                LeaveScan(s);
            }
            FeedInflater(png);
        }
        uint32_t r = zip.Decompress();
        if (r == DZIP_END) {
            EndOfCompressedData(png);
            zip.SetAvailOut(0);
            return 0;
        }
        if (r != DZIP_PROGRESS) return FMT_ERR_DATA;
    }
}

}  // namespace

uint32_t StartRows(PngInterface &png)
{
    SizePass(png);
    png.RowsPerPass = png.Height;
    uint64_t blockSize = RowBlockSize(png);
    if (blockSize > UINT32_MAX - 2 * kPageSize) return FMT_ERR_FAILED;
    png.RowBlock = static_cast<uint8_t *>(AllocateBlock(uint32_t(blockSize)));
    png.PreviousBlock = static_cast<uint8_t *>(AllocateBlock(uint32_t(blockSize)));
    png.NextBlock = static_cast<uint8_t *>(AllocateBlock(uint32_t(blockSize)));
    if (!png.RowBlock || !png.PreviousBlock || !png.NextBlock) {
        ReleaseRows(png);
        return FMT_ERR_FAILED;
    }
    png.RowBuffer = png.RowBlock + kRowLead;
    png.PreviousRow = png.PreviousBlock + kRowLead;
    png.NextRow = png.NextBlock + kRowLead;
    png.NextRowReady = false;
    png.Unfilter = SelectUnfilter();
    png.UnfilterPair = SelectUnfilterPair();
    png.Compose = SelectComposeAlpha();
    png.ExpandInterlaced = SelectExpandInterlacedRow();
    png.Stream.DecodeFlags |= ROWS_STARTED;
    return 0;
}

void ReleaseRows(PngInterface &png)
{
    FreeBlock(png.RowBlock);
    FreeBlock(png.PreviousBlock);
    FreeBlock(png.NextBlock);
    png.RowBlock = png.PreviousBlock = png.NextBlock = nullptr;
    png.RowBuffer = png.PreviousRow = png.NextRow = nullptr;
}

uint32_t ReadRow(PngInterface &png, uint8_t *outRow)
{
    ChunkStream &s = png.Stream;
    if (!(s.DecodeFlags & ROWS_STARTED) && IsError(StartRows(png))) return FMT_ERR_FAILED;
    if (!png.RowBlock) return FMT_ERR_FAILED;  // the page was decoded before and its buffers are gone
    const bool interlaced = IsInterlaced(png);
    if (interlaced && png.Pass >= kAdam7PassCount) return FMT_ERR_DATA;
    if (interlaced && !RowInPass(png.RowCounter, png.Pass, png.Width)) return FinishRow(png);
    RowInfo &row = png.Row;
    row = RowInfo{png.PassWidth, png.InflateRowSize - 1, png.ColourType, png.BitDepth, uint8_t(png.Channels),
                  uint8_t(png.BitsPerPixel)};
    bool paired = false;
    if (png.NextRowReady) {
        png.NextRowReady = false;
    } else {
        if (!MoreImageData(png)) return MarkDamaged(png);
        if (IsError(InflateRow(png, png.RowBuffer))) return FMT_ERR_DATA;
        paired = UnfilterRows(png, row);
    }
    uint8_t *pixels = png.RowBuffer + 1;
    const bool widens = interlaced && png.Pass < 6;
    const bool composesToHost = outRow && OnlyComposes(png);
    if ((!RowConverts(png) && !widens) || composesToHost) {
        if (composesToHost)
            png.Compose(row, pixels, outRow, s.Background);
        else if (outRow)
            CombineRow(row, pixels, png.Width, outRow, interlaced ? kAdam7Passes[png.Pass].Mask : 0xFF);
        // The row is only read from here on: the next row of a pair is unfiltered already and comes
        // up, and a row alone becomes the previous row, both without a copy.
        std::swap(png.RowBuffer, paired ? png.NextRow : png.PreviousRow);
        return FinishRow(png);
    }
    // The next row of a pair no longer needs this one; else only this pass's bytes are ever read
    // back from the previous row.
    if (!paired) MemMove(png.PreviousRow, png.RowBuffer, row.RowBytes + 1);
    if (png.Extended) {
        ConvertExtendedRow(png, row, pixels);
    } else {
        ExpandSamples(row, pixels, png.AlphaStream != 0);
        ReduceTo8Bits(row, pixels);
        png.Compose(row, pixels, pixels, s.Background);
    }
    // Whole-byte pixels of the early passes go straight to their columns, without widening.
    if (!(widens && outRow && CombinePassRow(row, pixels, png.Pass, outRow))) {
        if (widens) png.ExpandInterlaced(row, pixels, png.Pass);
        if (outRow) CombineRow(row, pixels, png.Width, outRow, interlaced ? kAdam7Passes[png.Pass].Mask : 0xFF);
    }
    if (paired) std::swap(png.RowBuffer, png.NextRow);
    return FinishRow(png);
}

uint32_t FinishRow(PngInterface &png)
{
    ChunkStream &s = png.Stream;
    if (++png.RowCounter < png.RowsPerPass) return 0;
    if (IsInterlaced(png)) {
        png.RowCounter = 0;
        MemZero(png.PreviousRow, png.RowBytes + 1);
        if (++png.Pass < kAdam7PassCount) {
            SizePass(png);
            return 0;
        }
    }
    // Every row has arrived; a compressed stream that then breaks off before its end is cut off all the same.
    if (s.Flags & STREAM_BUSY) return MarkDamaged(png);
    if (!(s.DecodeFlags & INFLATE_DONE) && IsError(DrainCompressedData(png))) return MarkDamaged(png);
    png.Inflater->Reset();
    s.Flags |= STREAM_DATA_DONE;
    return 0;
}

}  // namespace fmt
