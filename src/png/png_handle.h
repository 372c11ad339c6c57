// The PNG handle: the chunk stream, the header fields, the row engine's state and the transparency
// data. Reading scans the header once (signature, chunks up to the first IDAT) and then decodes the
// one page row by row; the same handle serves writing.
#pragma once
#include <cstdint>

#include "api/errors.h"
#include "chunks/chunk_stream.h"
#include "codec/deflate/dzip.h"
#include "fmtplug/fmtplug.h"
#include "png/png_frames.h"
#include "png/png_pixels.h"
#include "png/png_row_info.h"
#include "png/png_unfilter.h"
#include "png/png_writer.h"

namespace fmt {

// PNG-only bits of ChunkStream::Flags.
enum : uint32_t {
    STREAM_PALETTE_READ = 0x4,     // a PLTE chunk was met after IHDR
    STREAM_KEY_COLOUR = 0x40,      // a truecolour tRNS key was read (it changes no pixel)
    STREAM_GAMMA_WANTED = 0x8000,  // apply gamma on decoding; nothing sets it
};

// Bits of ChunkStream::DecodeFlags.
enum : uint32_t {
    INFLATE_DONE = 0x20,  // the inflater reported the end of the compressed stream
    ROWS_STARTED = 0x40,  // the row buffers were made for this handle
    ROWS_DAMAGED = 0x80,  // the image data ended early or failed to inflate: some rows are missing
};

inline constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kPngMaxDimension = 0x7FFFFFFFu;  // PNG's four-byte numbers stop at 2^31 - 1

struct ApngAppendPoint;

struct PngInterface {
    ChunkStream Stream;            ///< must come first: the handle kind is its first word
    uint32_t HostBitsPerPixel;     ///< 1, 8 or 24: the bitmap the host receives
    uint32_t AlphaStream;          ///< 1 in a reader preset for a JNG alpha stream
    uint32_t Width;
    uint32_t Height;
    uint8_t BitDepth;
    uint8_t ColourType;
    uint8_t Compression;           ///< not looked at
    uint8_t Filter;                ///< not looked at
    uint8_t Interlace;             ///< anything but 0 is Adam7
    uint32_t Channels;             ///< samples per pixel
    uint32_t BitsPerPixel;         ///< of the decompressed rows
    uint32_t RowBytes;             ///< one full-width decompressed row without its filter byte
    uint32_t HostStride;           ///< bytes between host bitmap rows
    DZip *Inflater;
    uint32_t InflateRowSize;       ///< filter byte plus one pass row
    uint8_t *RowBlock;             ///< holds a row buffer with slack on both sides
    uint8_t *PreviousBlock;        ///< the same size: rows that need no conversion swap blocks
    uint8_t *RowBuffer;            ///< 32 bytes into one of the blocks; byte 0 is the filter type
    uint8_t *PreviousRow;          ///< 32 bytes into the other: the previous unfiltered row of the pass
    uint8_t *NextBlock;            ///< a third block, for the row inflated ahead
    uint8_t *NextRow;              ///< 32 bytes into it: the pass's next row, inflated with the one before
    bool NextRowReady;             ///< the row the next ReadRow is for is whole and unfiltered in RowBuffer
    uint32_t IdatLeft;             ///< data bytes left in the current IDAT chunk
    RowInfo Row;                   ///< the row now in the row buffer
    uint32_t RowCounter;           ///< image row the next ReadRow is for, within the pass
    uint32_t Pass;                 ///< 0 to 6 (7 when done); 0 when not interlaced
    uint32_t RowsPerPass;          ///< the height, for every pass
    uint32_t PassWidth;            ///< pixels in a row of the current pass
    uint8_t *Transparency;         ///< tRNS: palette alphas, a grey level, or a key colour
    uint32_t TransparencyLength;
    uint16_t KeySamples[3];        ///< the tRNS grey or colour key as the file gives it
    uint8_t HasKey;                ///< 1 once a whole grey or colour key was read
    uint8_t Extended;              ///< 1 when rows go to the host in an extended pixel kind
    uint8_t KeepAlpha;             ///< extended: the host receives alpha
    uint8_t FullDepth;             ///< extended: the host receives 16-bit samples
    uint32_t HostKind;             ///< the pixel kind the host receives
    uint8_t AlphaTable[256];       ///< extended palette pages: each entry's alpha
    UnfilterFunction Unfilter;     ///< chosen when the rows start
    UnfilterPairFunction UnfilterPair;  ///< chosen when the rows start
    ComposeAlphaFunction Compose;  ///< chosen when the rows start
    ExpandInterlacedFunction ExpandInterlaced;  ///< chosen when the rows start
    PngWriterState Writer;         ///< what an encode writes; untouched by reading
    uint32_t StreamStart;          ///< where the signature lies, when the host can seek
    bool StartKnown;               ///< StreamStart holds the host's answer: the page can be read again
    bool AnimationRead;            ///< the stream was looked at for frames (hosts that ask for animation)
    ApngTable *Animation;          ///< its frames, or null when it is no animated PNG
    uint8_t *LastPage;             ///< writing an animation: the page written last, for differences
    uint32_t LastPageStride;       ///< its row bytes
    uint32_t LastPageEnd;          ///< the stream's length once it was written
    ApngAppendPoint *AppendPoint;  ///< writing an animation: where the last frame appended ended
};

inline bool IsInterlaced(const PngInterface &png) { return png.Interlace != 0; }
// Whether the row engine met damaged or cut-off image data; a JNG alpha stream reader asks it too.
inline bool RowsDamaged(const PngInterface &png) { return (png.Stream.DecodeFlags & ROWS_DAMAGED) != 0; }

// Handle life, as the dispatch table calls it. Destroying releases what the handle owns; the
// caller frees the handle's block.
void *CreatePngHandle(uint32_t value, const HostFunctions *functions);
void DestroyPngHandle(PngInterface &png);

// Header scan: 0 when it stopped at the first IDAT or at IEND; FMT_ERR_DATA for a wrong signature or
// a header the decoder refuses; FMT_ERR_FAILED when the stream ends before a chunk header is whole.
uint32_t ScanPngHeader(PngInterface &png);
uint32_t ReadtRNS(PngInterface &png);
uint32_t CountPngPages(PngInterface &png);
uint32_t DescribePngPage(PngInterface &png, uint32_t pageIndex, PageInfo *info);
// Makes a handle whose page was decoded ready to read it once more: seeks back to the signature and
// forgets what the scan and the decode found, so that the next decode scans afresh. False when the
// host cannot seek (nothing is changed then).
bool RewindPngStream(PngInterface &png);

// Presets a fresh handle as the reader of a JNG alpha stream: grey samples of bitDepth bits, the
// header of its first IDAT chunk (of chunkLength bytes) just read. FMT_ERR_DATA when the size or
// depth is refused or the chunk is empty.
uint32_t PresetAlphaStream(PngInterface &png, uint32_t width, uint32_t height, uint32_t bitDepth,
                           uint32_t chunkLength);

// Settles the host's pixel kind once the chunks before the image data are read: the classic kinds,
// or with the handle's FMT_OPT_ALPHA or FMT_OPT_FULL_DEPTH the extended kinds for pages that carry
// transparency or 16-bit samples. Sets HostKind, HostBitsPerPixel and HostStride.
void SettleHostFormat(PngInterface &png);
// An unfiltered row of the file's format to the extended host kind, in place; updates info.
void ConvertExtendedRow(const PngInterface &png, RowInfo &info, uint8_t *row);

// Row engine.
uint32_t StartRows(PngInterface &png);
uint32_t ReadRow(PngInterface &png, uint8_t *outRow);
uint32_t FinishRow(PngInterface &png);
void ReleaseRows(PngInterface &png);

// Page decoding; answers 0 once the rows have begun, whatever happens to them, and sets PAGE_DAMAGED
// in the page flags (also for an alpha stream) when rows are missing.
uint32_t DecodePngPage(PngInterface &png, uint32_t pageIndex, uint8_t *pixels, uint8_t *palette,
                       uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags);

// Animated PNG for hosts that ask for FMT_OPT_ANIMATION: every frame a page of the canvas's size,
// composed from the first frame on, as RGBA with FMT_OPT_ALPHA and over white as RGB without.
uint32_t DescribeApngFrame(PngInterface &png, const ApngTable &table, uint32_t pageIndex, PageInfo *info);
uint32_t DecodeApngFrame(PngInterface &png, const ApngTable &table, uint32_t pageIndex, uint8_t *pixels,
                         uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags);
// Writing: whether the handle's pages go into an animation (hosts that ask and can seek); acTL and
// frame 0's fcTL after the first page's IHDR; a later page appended as a frame to the length bytes
// of the stream (FMT_ERR_DATA when they are no whole animated PNG, FMT_ERR_PARAMS for a page of
// another size, layout or palette).
bool AppendsFrames(const PngInterface &png);
uint32_t WriteAnimationStart(PngInterface &png, const PropertyList &list);
// The bits a pixel of the host's page has for a save with these properties; 0 when refused.
uint32_t SavePixelBits(const PngInterface &png, PageProperties *properties);
// Keeps the page just written (bits as the host gave them) for the next append's difference.
void KeepLastPage(PngInterface &png, const uint8_t *bits);
uint32_t AppendPngFrame(PngInterface &png, uint32_t length, PageProperties *properties, uint32_t width,
                        uint32_t height, const uint8_t *bits, const uint8_t *palette, uint32_t colourCount);
// FMT_ERR_UNSUPPORTED for handles without an animation, as for every one-page format.
uint32_t DecodeAllPngPages(PngInterface &png, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                           uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags);

}  // namespace fmt
