// The GIF handle: the logical screen, the global colour table and the page table that the scan of
// the stream builds. Decoding, writing and editing work on the state the most recent scan left.
#pragma once
#include <cstdint>

#include "api/handle.h"
#include "api/limits.h"

namespace fmt {

// One image of the stream, as the scan found it.
struct GifPageRecord {
    uint8_t Descriptor[10];    // as stored: separator, left, top, width, height (u16 each), flags
    uint32_t DataOffset;       // the local colour table if there is one, else the minimum code size byte
    uint8_t Disposal;          // of the graphic control extension just before the image, 0 without one
    uint8_t TransparentIndex;  // that extension's transparent colour index
    uint32_t Transparent;      // 1: pixels equal to TransparentIndex leave the canvas as it is
    uint16_t Delay;            // that extension's delay in hundredths of a second, 0 without one
    uint32_t CommentOffset;    // first sub-block of the last comment before the image; 0: none, or empty
    uint8_t HasControl;        // 1: a graphic control extension came before the image
};

// Room for 4 records at first, doubled whenever it is full.
struct GifPageTable {
    GifPageRecord *Items;  // a module block, or null
    int32_t Capacity;
    int32_t Count;
};

struct GifInterface {
    FormatInterface Head;
    uint32_t DecodeStep;       // running progress step while all pages are decoded
    uint32_t EncodeStepCount;  // (width x height) >> 14 of the page last encoded
    uint32_t ScanPosition;     // during a scan, the stream offset of the next unread byte
    uint8_t Screen[7];         // logical screen descriptor as stored: width, height, flags, background, aspect
    uint8_t *GlobalTable;      // GlobalCount entries of blue, green, red, 0; or null
    GifPageTable Pages;        // one record per image, in stream order
    uint16_t GlobalCount;      // 2^(size code + 1) from the screen flags, set also without a table
    uint32_t StreamLength;     // seek(0, from the end) at the start of the last scan
    uint32_t HasLoop;          // 1: the stream has a looping extension (NETSCAPE2.0 or ANIMEXTS1.0)
    uint32_t LoopCount;        // the first such extension's count, 0 for ever
    uint32_t TrailerOffset;    // where the last scan met the trailer; 0 when it met none
    struct GifCanvasModel *Appended;  // the canvas after the page this handle appended last, or null
    uint32_t AppendedEnd;      // the stream's length right after that page
    struct GifAppendedPage *AppendedPage;  // that page as given, kept for hosts that asked for alpha; or null
    uint32_t Scanned;          // 1: a scan has run on this handle
    uint32_t ScreenRead;       // 1: the last scan read Screen whole from its place (offset 6)
};

// Descriptor flag bits, shared by the screen and image descriptors.
constexpr uint8_t kGifColourTable = 0x80;
constexpr uint8_t kGifInterlaced = 0x40;

inline uint32_t GifLe16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t ColourTableSize(uint8_t flags) { return 2u << (flags & 7); }

inline uint32_t ScreenWidth(const GifInterface &gif) { return GifLe16(gif.Screen); }
inline uint32_t ScreenHeight(const GifInterface &gif) { return GifLe16(gif.Screen + 2); }
inline uint8_t BackgroundIndex(const GifInterface &gif) { return gif.Screen[5]; }
// Decoding and editing compose whole screens; a larger one is refused before anything is made for it.
inline bool ScreenAllowed(const GifInterface &gif) { return PageSizeAllowed(ScreenWidth(gif), ScreenHeight(gif)); }

inline uint32_t GifMaskStride(uint32_t width) { return (width + 7) / 8; }

inline uint32_t PageLeft(const GifPageRecord &page) { return GifLe16(page.Descriptor + 1); }
inline uint32_t PageTop(const GifPageRecord &page) { return GifLe16(page.Descriptor + 3); }
inline uint32_t PageWidth(const GifPageRecord &page) { return GifLe16(page.Descriptor + 5); }
inline uint32_t PageHeight(const GifPageRecord &page) { return GifLe16(page.Descriptor + 7); }
inline uint8_t PageFlags(const GifPageRecord &page) { return page.Descriptor[9]; }

void *CreateGifHandle(uint32_t value, const HostFunctions *functions);
void DestroyGifHandle(void *handle);

// Forgets the previous scan: position, page count, global colours. The page table storage stays.
void ResetScan(GifInterface &gif);
// Fills the page table from the stream; the page count, or an error code.
uint32_t ScanGifPages(GifInterface &gif);

// The logical screen of the last scan as every page's size, indexed pixels; the scan runs first when
// none has run. FMT_ERR_DATA when the scan could not read the screen (no Seek callback, a stream cut
// inside it).
uint32_t DescribeGifPage(GifInterface &gif, uint32_t page, PageInfo *info);

// Decodes the first count pages of the last scan, each handed over composed onto the logical
// screen with its own colour table and the colours earlier pages left on it. Each page's flags get
// PAGE_DAMAGED when its image data ended early or broke off; each page's list, when given, gets
// its properties. 0, or FMT_ERR_FAILED (a screen ScreenAllowed refuses, refused start, no memory).
// rgba: every page composed in straight RGBA (4 bytes a pixel, red first) from a transparent screen,
// with no palette.
uint32_t DecodeGifPages(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                        uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags, bool rgba);
// The entry point's decode: in RGBA for hosts that asked for alpha, else indexed.
uint32_t DecodeAllGifPages(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                           uint32_t **colourCounts, PageProperties **propertyLists, uint32_t *pageFlags);
// The same for editing: each page's mask, when given, gets a set bit (GifMaskStride bytes a row,
// the lowest bit leftmost) where no page has drawn since the background.
uint32_t DecodeGifPagesWithBackground(GifInterface &gif, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                                      uint32_t **colourCounts, uint8_t **backgroundMasks);
// 'FMT ', 'DLAY', 'LOOP' (when the stream has a loop count) and the comment before the page as
// 'TX09'. Moves the stream.
// The comment before the page as a zero-terminated module block, or null. Moves the stream.
char *ReadGifComment(const GifInterface &gif, const GifPageRecord &record);
void SetGifPageProperties(const GifInterface &gif, const GifPageRecord &record, PageProperties *properties);

}  // namespace fmt
