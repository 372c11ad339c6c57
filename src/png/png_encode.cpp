// The PNG save check and page encoder: the host's 'BPP ' and 'GRAY' pick one row of the layout
// table, which says what the host hands over and what the file holds; the encoder writes signature,
// IHDR, texts, PLTE, pHYs, the image data and IEND, failing on the first write the host cuts short.
#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "chunks/extended_chunks.h"
#include "chunks/metadata.h"
#include "png/png_handle.h"
#include "png/png_segments.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

constexpr uint32_t kDefaultLevel = 7;
// The deflate level of 'CLEV' 2, which DZip gives to its fast deflater.
constexpr int kFastDeflateLevel = 1;
// Row sizes stay well inside 32 bits, as the reader's do.
constexpr uint64_t kMaxRowBytes = UINT32_MAX / 2;

// One row of the layout table: what the host hands over and what the PNG holds.
struct SaveLayout {
    uint32_t PixelKind;
    uint32_t Colours;        // palette entries the host is told to supply
    bool RgbOrder;
    uint8_t HostPixelBits;
    uint8_t ColourType;
    uint8_t BitDepth;
    uint8_t Channels;
    uint8_t HostDepth = 8;   // bits of a host sample: 16 for the full-depth kinds
    bool HostAlpha = false;  // the host's pixels carry the alpha the file holds
};

// The host kind that hands over a file's samples whole, for hosts that asked for alpha or full
// depth; false where the classic kind stays (no alpha or 16 bits in the file, or not asked for).
bool ExtendedLayout(uint32_t options, SaveLayout *layout)
{
    const bool alpha = (options & FMT_OPT_ALPHA) && (layout->ColourType & 4);
    const bool wide = (options & FMT_OPT_FULL_DEPTH) && layout->BitDepth == 16;
    if (!alpha && !wide) return false;
    const bool grey = (layout->ColourType & 2) == 0;
    uint32_t kind;
    if (grey)
        kind = alpha ? (wide ? PIXEL_GRAY_ALPHA16 : PIXEL_GRAY_ALPHA) : PIXEL_GRAY16;
    else
        kind = alpha ? (wide ? PIXEL_RGBA16 : PIXEL_RGBA) : PIXEL_RGB16;
    layout->PixelKind = kind;
    layout->Colours = 0;
    layout->RgbOrder = !grey;
    layout->HostPixelBits = uint8_t(FmtPixelBits(kind));
    layout->HostDepth = wide ? 16 : 8;
    layout->HostAlpha = alpha;
    return true;
}

bool LayoutFor(uint32_t bpp, bool grey, SaveLayout *out)
{
    switch (bpp) {
    case 1:
        *out = {PIXEL_BILEVEL, 2, false, 1, uint8_t(grey ? 0 : 3), 1, 1};
        return true;
    case 2:
    case 4:
    case 8:
        *out = {PIXEL_INDEXED, 1u << bpp, false, 8, uint8_t(grey ? 0 : 3), uint8_t(bpp), 1};
        return true;
    case 16:
        *out = grey ? SaveLayout{PIXEL_GRAY, 256, false, 8, 0, 16, 1} : SaveLayout{PIXEL_GRAY, 256, false, 8, 4, 8, 2};
        return true;
    case 24:
        *out = {PIXEL_RGB, 0, true, 24, 2, 8, 3};
        return true;
    case 32:
        *out = grey ? SaveLayout{PIXEL_GRAY, 256, false, 8, 4, 16, 2} : SaveLayout{PIXEL_RGB, 0, true, 24, 6, 8, 4};
        return true;
    case 48:
        *out = {PIXEL_RGB, 0, true, 24, 2, 16, 3};
        return true;
    case 64:
        *out = {PIXEL_RGB, 0, true, 24, 6, 16, 4};
        return true;
    default:
        return false;
    }
}

// The layout the properties describe for a host with these options; false without a usable 'BPP '.
bool LayoutOf(PageProperties *properties, uint32_t options, SaveLayout *out)
{
    if (!properties || properties->List.Count == 0) return false;
    const PropertyList &list = properties->List;
    if (FindProperty(list, PROP_BPP) < 0) return false;
    if (!LayoutFor(PropertyValue(list, PROP_BPP, 0), PropertyValue(list, PROP_GRAY, 0) != 0, out)) return false;
    ExtendedLayout(options, out);
    return true;
}

uint32_t OptionsOf(const PngInterface &png) { return HostOptions(png.Stream.Head.Value); }

// The palette index a host with FMT_OPT_ALPHA marks transparent, or -1.
int32_t TransparentIndex(const PngInterface &png, const PropertyList &list, uint32_t paletteCount)
{
    if (!(OptionsOf(png) & FMT_OPT_ALPHA) || FindProperty(list, PROP_TIDX) < 0) return -1;
    const uint32_t index = PropertyValue(list, PROP_TIDX, 0);
    return index < paletteCount ? int32_t(index) : -1;
}

uint32_t CompressionLevel(const PropertyList &list)
{
    uint32_t level = PropertyValue(list, PROP_CLEV, kDefaultLevel);
    return level == 0 || level > 10 ? kDefaultLevel : level;
}

// The writer's geometry for a width x height bitmap of the layout; false when a row would not fit.
bool SetGeometry(PngWriterState &w, const SaveLayout &layout, uint32_t width, uint32_t height, bool interlaced)
{
    if (width == 0 || height == 0 || width > kPngMaxDimension || height > kPngMaxDimension) return false;
    const uint32_t bitsPerPixel = uint32_t(layout.BitDepth) * layout.Channels;
    const uint64_t rowBytes = RowBytesFor(width, bitsPerPixel);
    const uint64_t hostRowBytes = RowBytesFor(width, layout.HostPixelBits);
    if (rowBytes > kMaxRowBytes || hostRowBytes > kMaxRowBytes) return false;
    w.Width = width;
    w.Height = height;
    w.BitDepth = layout.BitDepth;
    w.ColourType = layout.ColourType;
    w.Interlace = interlaced ? 1 : 0;
    w.Channels = layout.Channels;
    w.BitsPerPixel = bitsPerPixel;
    w.RowBytes = uint32_t(rowBytes);
    w.HostPixelBits = layout.HostPixelBits;
    w.HostChannels = layout.HostPixelBits < 8 ? 1 : layout.HostPixelBits / layout.HostDepth;
    w.HostDepth = layout.HostDepth;
    w.HostAlpha = layout.HostAlpha;
    w.HostRowBytes = uint32_t(hostRowBytes);
    w.HostStride = RowStride(width, layout.HostPixelBits);
    w.FilterMask = layout.ColourType == 3 || layout.BitDepth < 8 ? FILTER_NONE : FILTER_ALL;
    w.PaletteCount = 0;
    w.RowCounter = 0;
    w.Pass = 0;
    return true;
}

uint32_t WriteHeader(PngInterface &png)
{
    const PngWriterState &w = png.Writer;
    if (WriteRaw(png.Stream, kPngSignature, 8) != 8) return FMT_ERR_FAILED;
    uint8_t fields[13] = {};
    StoreBE32(fields, w.Width);
    StoreBE32(fields + 4, w.Height);
    fields[8] = w.BitDepth;
    fields[9] = w.ColourType;
    fields[12] = w.Interlace;
    return WriteChunk(png.Stream, CHUNK_IHDR, 13, fields) == 25 ? 0 : FMT_ERR_FAILED;
}

// The largest palette index the rows will hold: the host's values as the row packing masks them to
// the bit depth.
uint32_t LargestIndex(const PngWriterState &w, const uint8_t *bits)
{
    const uint32_t mask = (1u << w.BitDepth) - 1;
    uint32_t largest = 0;
    for (uint32_t y = 0; y < w.Height && largest < mask; ++y) {
        const uint8_t *row = bits + size_t(y) * w.HostStride;
        if (w.HostPixelBits == 1) {
            for (uint32_t x = 0; x < w.Width; ++x) largest |= row[x >> 3] >> (7 - (x & 7)) & 1u;
            continue;
        }
        for (uint32_t x = 0; x < w.Width; ++x) largest = (row[x] & mask) > largest ? row[x] & mask : largest;
    }
    return largest;
}

// The host's supplied entries, then black ones up to the writer's palette count.
uint32_t WritePalette(PngInterface &png, const uint8_t *palette, uint32_t supplied)
{
    const uint32_t count = png.Writer.PaletteCount;
    uint8_t entries[256 * 3] = {};
    for (uint32_t i = 0; i < count && i < supplied; ++i) {
        entries[3 * i] = palette[4 * i + 2];
        entries[3 * i + 1] = palette[4 * i + 1];
        entries[3 * i + 2] = palette[4 * i];
    }
    return WriteChunk(png.Stream, CHUNK_PLTE, 3 * count, entries) == 3 * count + 12 ? 0 : FMT_ERR_FAILED;
}

// Every entry opaque but the transparent one: the chunk ends with it.
uint32_t WriteTransparency(PngInterface &png, uint32_t index)
{
    uint8_t alphas[256];
    for (uint32_t i = 0; i < index; ++i) alphas[i] = 0xFF;
    alphas[index] = 0;
    return WriteChunk(png.Stream, CHUNK_tRNS, index + 1, alphas) == index + 13 ? 0 : FMT_ERR_FAILED;
}

uint32_t WriteRows(PngInterface &png, const uint8_t *bits)
{
    const PngWriterState &w = png.Writer;
    const HostFunctions &host = png.Stream.Head.Functions;
    const bool interlaced = w.Interlace != 0;
    const uint32_t passes = interlaced ? kAdam7PassCount : 1;
    for (uint32_t pass = 1; pass <= passes; ++pass) {
        for (uint32_t y = 0; y < w.Height; ++y) {
            if (IsError(WriteRow(png, bits + size_t(y) * w.HostStride))) return FMT_ERR_FAILED;
            if (!interlaced) HostProgress(host, PROGRESS_STEP, y + 1);
        }
        if (interlaced) HostProgress(host, PROGRESS_STEP, pass);
    }
    return 0;
}

// Bytes the deflater is given: every row of every pass with its filter byte.
uint64_t FilteredSize(const PngWriterState &w)
{
    if (!w.Interlace) return uint64_t(w.Height) * (w.RowBytes + 1);
    uint64_t total = 0;
    for (uint32_t pass = 0; pass < kAdam7PassCount; ++pass) {
        const uint64_t rowBytes = RowBytesFor(PassWidth(w.Width, pass), w.BitsPerPixel);
        if (rowBytes == 0) continue;
        const Adam7Pass &p = kAdam7Passes[pass];
        const uint64_t rows = w.Height > p.RowRemainder ? (w.Height - p.RowRemainder + p.RowModulus - 1) / p.RowModulus : 0;
        total += rows * (rowBytes + 1);
    }
    return total;
}

// Everything after the header chunks: the deflater, the rows, IEND and the progress around them.
uint32_t WriteImageData(PngInterface &png, const PropertyList &list, const uint8_t *bits)
{
    PngWriterState &w = png.Writer;
    const int level = int(CompressionLevel(list)) - 1;
    // The fast deflater codes bytes one by one, so the filter choice would be most of its time; Paeth
    // alone makes files 0.3 % larger on photos than the best of all five.
    if (level == kFastDeflateLevel && w.FilterMask == FILTER_ALL) w.FilterMask = FILTER_PAETH;
    const uint32_t threads = SaveThreads(PropertyValue(list, PROP_THRD, 0));
    const bool segmented = UsesSegments(w, level, threads);
    if (!segmented && w.Deflater->InitCompress(level, 8, 15, 9, 0, FilteredSize(w)) != DZIP_PROGRESS)
        return FMT_ERR_FAILED;
    const HostFunctions &host = png.Stream.Head.Functions;
    const uint32_t total = w.Interlace ? kAdam7PassCount : w.Height;
    HostProgress(host, PROGRESS_BEGIN, total);
    uint32_t answer;
    if (segmented) {
        answer = WriteSegmentedImageData(png, bits, level, threads);
    } else {
        answer = WriteRows(png, bits);
        w.Deflater->End();
        ReleaseWriteRows(w);
    }
    if (IsError(answer)) return answer;
    if (WriteChunk(png.Stream, CHUNK_IEND, 0, nullptr) != 12) return FMT_ERR_FAILED;
    HostProgress(host, PROGRESS_END, total);
    return 0;
}

}  // namespace

uint32_t VerifyPngSave(PngInterface &png, PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                       uint32_t *pageFlags)
{
    SaveLayout layout;
    if (!LayoutOf(properties, OptionsOf(png), &layout)) return FMT_ERR_FAILED;
    if (pixelKind) *pixelKind = layout.PixelKind;
    if (colourCount) *colourCount = layout.Colours;
    if (pageFlags && layout.RgbOrder) *pageFlags |= PAGE_RGB_ORDER;
    SetIntProperty(properties->List, PROP_CLEV, CompressionLevel(properties->List));
    return 0;
}

uint32_t SavePixelBits(const PngInterface &png, PageProperties *properties)
{
    SaveLayout layout;
    return LayoutOf(properties, OptionsOf(png), &layout) ? layout.HostPixelBits : 0;
}

uint32_t EncodePngPage(PngInterface &png, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *bits, const uint8_t *palette, uint32_t colourCount)
{
    SaveLayout layout;
    if (!LayoutOf(properties, OptionsOf(png), &layout) || !bits) return FMT_ERR_FAILED;
    const PropertyList &list = properties->List;
    // Hosts that ask for animation append a frame to a stream that already holds one.
    const bool animating = AppendsFrames(png);
    if (animating) {
        const uint32_t length = HostSeek(png.Stream.Head.Functions, 0, SEEK_FROM_END);
        if (length != 0) return AppendPngFrame(png, length, properties, width, height, bits, palette, colourCount);
        HostSeek(png.Stream.Head.Functions, 0, SEEK_FROM_START);
    }
    PngWriterState &w = png.Writer;
    if (!SetGeometry(w, layout, width, height, PropertyValue(list, PROP_INRL, 0) != 0)) return FMT_ERR_FAILED;
    uint32_t supplied = 0;
    if (w.ColourType == 3) {
        // A palette image without palette entries would be no PNG at all.
        supplied = colourCount < layout.Colours ? colourCount : layout.Colours;
        if (supplied == 0 || !palette) return FMT_ERR_FAILED;
        // Pixels beyond the host's palette get black entries, as the GIF writer widens its table: a
        // PLTE that does not cover every pixel makes the file invalid.
        const uint32_t covered = LargestIndex(w, bits) + 1;
        w.PaletteCount = covered > supplied ? covered : supplied;
    }
    if (!w.Deflater) w.Deflater = NewInBlock<DZip>();
    if (!w.Deflater) return FMT_ERR_FAILED;

    if (IsError(WriteHeader(png))) return FMT_ERR_FAILED;
    if (animating && IsError(WriteAnimationStart(png, list))) return FMT_ERR_FAILED;
    if (!WriteExtendedChunks(png.Stream, properties)) return FMT_ERR_FAILED;
    if (!PropertiesToText(png.Stream, properties)) return FMT_ERR_FAILED;
    if (w.ColourType == 3 && IsError(WritePalette(png, palette, supplied))) return FMT_ERR_FAILED;
    const int32_t transparent = w.ColourType == 3 ? TransparentIndex(png, list, w.PaletteCount) : -1;
    if (transparent >= 0 && IsError(WriteTransparency(png, uint32_t(transparent)))) return FMT_ERR_FAILED;
    if (!WritePHYs(png.Stream, properties)) return FMT_ERR_FAILED;
    const uint32_t answer = WriteImageData(png, list, bits);
    if (animating && !IsError(answer)) KeepLastPage(png, bits);
    return answer;
}

}  // namespace fmt
