// The PNG writer's state and operations: the save check and page encoder (png_encode.cpp) and the
// image data writer (png_idat_writer.cpp), which converts, filters and compresses one host row at a
// time and cuts the compressed stream into IDAT chunks of 32768 bytes.
#pragma once
#include <cstdint>

#include "codec/deflate/dzip.h"
#include "fmtplug/fmtplug.h"
#include "png/png_filter.h"
#include "png/png_row_info.h"
#include "png/png_unfilter.h"

namespace fmt {

struct PngInterface;

// Filter mask bits: which filter types the writer may choose, bit 3 for type 0 and up from there.
constexpr uint8_t FilterBit(uint8_t filterType) { return uint8_t(0x08 << filterType); }
enum : uint8_t {
    FILTER_NONE = FilterBit(FILTER_TYPE_NONE),
    FILTER_SUB = FilterBit(FILTER_TYPE_SUB),
    FILTER_UP = FilterBit(FILTER_TYPE_UP),
    FILTER_AVERAGE = FilterBit(FILTER_TYPE_AVERAGE),
    FILTER_PAETH = FilterBit(FILTER_TYPE_PAETH),
    FILTER_ALL = FILTER_NONE | FILTER_SUB | FILTER_UP | FILTER_AVERAGE | FILTER_PAETH,
};
static_assert(FILTER_ALL == 0xF8, "five filter bits above bit 2");

constexpr uint32_t kIdatSize = 32768;

// What one encode writes, kept apart from the reader's header fields so that encoding on a handle
// that has read a header never changes what a later decode of that header does.
struct PngWriterState {
    uint32_t Width;
    uint32_t Height;
    uint8_t BitDepth;
    uint8_t ColourType;
    uint8_t Interlace;             ///< 1 for Adam7
    uint8_t FilterMask;            ///< FILTER_* bits
    uint32_t Channels;             ///< samples per PNG pixel
    uint32_t BitsPerPixel;         ///< of a PNG row
    uint32_t RowBytes;             ///< one full-width PNG row without its filter byte
    uint32_t PaletteCount;         ///< PLTE entries written (colour type 3)
    uint32_t HostRowBytes;         ///< bytes of one host row without padding
    uint32_t HostStride;           ///< host row bytes rounded up to a multiple of 4
    uint32_t HostPixelBits;        ///< 1, 8, 24, or an extended kind's 16 to 64
    uint32_t HostChannels;         ///< samples of a host pixel
    uint32_t HostDepth;            ///< bits of a host sample: 8, or 16 for the full-depth kinds
    bool HostAlpha;                ///< the host's pixels carry the file's alpha
    uint32_t BufferSize;           ///< max(host row bytes, row bytes) + 1
    uint8_t *RowBuffer;            ///< byte 0 is filter type 0; the row under work follows
    uint8_t *PreviousRow;          ///< the previous unfiltered row of the pass; only with Up, Average or Paeth
    uint8_t *FilteredRows[4];      ///< Sub, Up, Average, Paeth: byte 0 the type, the filtered row after
    RowInfo Row;                   ///< the row in the row buffer as it stands
    uint32_t RowCounter;           ///< image row the next WriteRow is for, within the pass
    uint32_t Pass;                 ///< 0 to 6 (7 when done); 0 when not interlaced
    uint32_t RowsPerPass;          ///< the height
    DZip *Deflater;                ///< made at the first encode, kept with the handle
    FilterRoutines Filters;        ///< chosen when the rows start
};

// The save check: the pixel kind, palette size and byte order the host must hand over, and the
// compression level settled in 'CLEV'. 0, or FMT_ERR_FAILED for a description outside the table.
uint32_t VerifyPngSave(PngInterface &png, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                       uint32_t *pageFlags);
// One whole PNG through the write callback. 0, or FMT_ERR_FAILED when the description is refused,
// memory runs out or the host takes less than a write gives it.
uint32_t EncodePngPage(PngInterface &png, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *bits, const uint8_t *palette, uint32_t colourCount);

// The image data writer, called once per host row and pass: 0 or FMT_ERR_FAILED.
uint32_t WriteRow(PngInterface &png, const uint8_t *hostRow);
uint32_t StartWriteRows(PngInterface &png);
// The row buffers for the writer's geometry and the filter routines; false (nothing held) when
// memory runs out.
bool MakeWriteRows(PngWriterState &w);
uint32_t FinishWriteRow(PngInterface &png);
void ReleaseWriteRows(PngWriterState &w);

// Row steps, in place on the row buffer's bytes after the filter byte; each updates row.
void PickPassPixels(RowInfo &row, uint8_t *bytes, uint32_t width, uint32_t pass);
void AddOpaqueAlpha(RowInfo &row, uint8_t *bytes);
#if defined(__i386__) || defined(__x86_64__)
// The first pixels / 8 * 8 pixels of an RGB row spread to RGBA in place, after the pixels beyond them
// are. Needs CPU_AVX2.
void AddOpaqueAlphaToRgbAvx2(uint8_t *bytes, uint32_t pixels);
#endif
void WidenTo16Bits(RowInfo &row, uint8_t *bytes);
// Host-order 16-bit samples (count of them) to the file's big-endian order.
void StoreBigEndianSamples(uint8_t *bytes, uint32_t count);
// 16-bit grey or RGB samples to grey+alpha or RGBA with opaque alpha, back to front.
void AddOpaqueAlpha16(RowInfo &row, uint8_t *bytes);
// The host row in the row buffer, in the file's layout for the current pass; Row describes it.
void ConvertRow(PngWriterState &w, const uint8_t *hostRow);
// The buffer holding the best filtered row: its byte 0 is the filter type.
const uint8_t *ChooseFilter(PngWriterState &w);
// The unfiltered row just filtered becomes the previous one; the old previous row (byte 0 also 0)
// takes the next.
void KeepAsPreviousRow(PngWriterState &w);

}  // namespace fmt
