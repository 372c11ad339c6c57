// Decoding the one page of a PNG handle into the host's bitmap: properties first, transparency folded
// into the palette, every row of every pass, then the palette and the chunks after the image data.
// Once the rows have begun the answer is 0, whatever became of them (PAGE_DAMAGED tells the host when
// rows are missing); a handle decodes its page once.
#include "png/png_handle.h"

#include "api/host_io.h"
#include "api/properties.h"
#include "chunks/metadata.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t kPngFourCC = FMT_FOURCC('P', 'N', 'G', ' ');

void SetHeaderProperties(const PngInterface &png, PageProperties *properties)
{
    if (!properties) return;
    PropertyList &list = properties->List;
    SetIntProperty(list, PROP_FMT, kPngFourCC);
    SetIntProperty(list, PROP_BPP, png.BitsPerPixel);
    SetIntProperty(list, PROP_GRAY, png.ColourType == 0 || png.ColourType == 4 ? 1 : 0);
    SetIntProperty(list, PROP_INRL, IsInterlaced(png) ? 1 : 0);
    SetIntProperty(list, PROP_COMP, 1);
}

void SetResolutionProperties(const PngInterface &png, PageProperties *properties)
{
    if (!properties) return;
    SetIntProperty(properties->List, PROP_DPIX, png.Stream.ResolutionX);
    SetIntProperty(properties->List, PROP_DPIY, png.Stream.ResolutionY);
}

void ReleaseTransparencyData(PngInterface &png)
{
    FreeBlock(png.Transparency);
    png.Transparency = nullptr;
    png.TransparencyLength = 0;
}

// Every row of every pass; the rows' own answers are not looked at, so damage leaves rows untouched.
void DecodeRows(PngInterface &png, uint8_t *pixels)
{
    const HostFunctions &host = png.Stream.Head.Functions;
    const bool interlaced = IsInterlaced(png);
    const uint32_t passes = interlaced ? kAdam7PassCount : 1;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < png.Height; ++y) {
            if (!interlaced) HostProgress(host, PROGRESS_STEP, y);
            ReadRow(png, pixels ? pixels + size_t(y) * png.HostStride : nullptr);
        }
        if (interlaced) HostProgress(host, PROGRESS_STEP, pass);
    }
}

}  // namespace

uint32_t DecodePngPage(PngInterface &png, uint32_t pageIndex, uint8_t *pixels, uint8_t *palette,
                       uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags)
{
    if (const ApngTable *animation = AnimationOf(png))
        return DecodeApngFrame(png, *animation, pageIndex, pixels, colourCount, properties, pageFlags);
    ChunkStream &s = png.Stream;
    if (pageIndex != 0) return FMT_ERR_PAGE;
    // A page decoded before is read again from the signature where the host can seek; elsewhere the
    // stream has moved past it for good.
    if ((s.DecodeFlags & ROWS_STARTED) && !RewindPngStream(png)) return FMT_ERR_DATA;
    if (!EnterHeaderScan(png, ScanPngHeader)) return FMT_ERR_DATA;
    if (!(s.Flags & STREAM_HEADER_READ) || !(s.Flags & STREAM_IMAGE_DATA) || png.IdatLeft == 0) return FMT_ERR_DATA;
    LeaveScan(s);

    SetHeaderProperties(png, properties);
    SettleHostFormat(png);
    if (!png.Extended && png.TransparencyLength != 0 && png.ColourType != 2) {
        ApplyTransparency(s.Palette, s.PaletteCount, png.Transparency, png.TransparencyLength, png.ColourType,
                          s.Background);
        ReleaseTransparencyData(png);
    }
    const bool colour = png.ColourType == 2 || png.ColourType == 6 || (png.Extended && png.ColourType == 3);
    if (colour && pageFlags) *pageFlags |= PAGE_RGB_ORDER;

    DZip &zip = *png.Inflater;
    if (zip.InitDecompress(15) != DZIP_PROGRESS) return FMT_ERR_FAILED;
    png.RowCounter = 0;
    if (IsError(StartRows(png))) {
        zip.End();
        return FMT_ERR_FAILED;
    }
    const HostFunctions &host = s.Head.Functions;
    HostProgress(host, PROGRESS_BEGIN, IsInterlaced(png) ? kAdam7PassCount : png.Height);
    DecodeRows(png, pixels);

    zip.End();
    if (RowsDamaged(png) && pageFlags) *pageFlags |= PAGE_DAMAGED;
    ReleaseTransparencyData(png);
    ReleaseRows(png);
    // Extended kinds carry their colours in the pixels.
    const uint32_t colours = png.Extended ? 0 : s.PaletteCount;
    if (colourCount) *colourCount = colours;
    if (palette) MemMove(palette, s.Palette, colours * 4);
    if (!(s.Flags & (STREAM_BUSY | STREAM_END_SEEN))) {
        ScanTrailingChunks(s);
        TextToProperties(s, properties);
        ClearTextSlots(s);
    }
    SetResolutionProperties(png, properties);
    HostProgress(host, PROGRESS_END, 0);
    return 0;
}

}  // namespace fmt
