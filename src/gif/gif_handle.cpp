// GIF handle creation and release, and the scan that walks the stream's blocks to build the page
// table. The scan reads descriptors, colour tables, graphic control fields and length bytes only;
// image data and extension payloads are passed over with seeks.
#include "gif/gif_handle.h"

#include <algorithm>
#include <cstring>

#include "api/dispatch.h"
#include "api/errors.h"
#include "api/host_io.h"
#include "gif/gif_append.h"
#include "api/options.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr int32_t kPageTableStart = 4;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kLoopSubBlock = 1;  // the looping sub-block of a looping application extension

// What the extensions since the last image say about the next one.
struct GraphicControl {
    uint8_t Disposal;
    uint8_t TransparentIndex;
    uint32_t Transparent;
    uint16_t Delay;
    uint32_t CommentOffset;
    uint8_t Present;  // a graphic control extension with its fields came since the last image
};

uint32_t ReadScan(GifInterface &gif, void *buffer, uint32_t length)
{
    uint32_t delivered = HostRead(gif.Head.Functions, buffer, length);
    gif.ScanPosition += delivered;
    return delivered;
}

bool ReadScanByte(GifInterface &gif, uint8_t &byte) { return ReadScan(gif, &byte, 1) == 1; }

void SkipScan(GifInterface &gif, uint32_t length)
{
    HostSeek(gif.Head.Functions, int32_t(length), SEEK_FROM_CURRENT);
    gif.ScanPosition += length;
}

// Skips the chain of sub-blocks whose first length byte is length; false when the stream ends first.
bool SkipSubBlocks(GifInterface &gif, uint8_t length)
{
    while (length) {
        SkipScan(gif, length);
        if (!ReadScanByte(gif, length)) return false;
    }
    return true;
}

bool ReadGlobalTable(GifInterface &gif)
{
    uint8_t rgb[256 * 3] = {};
    uint32_t count = gif.GlobalCount;
    ReadScan(gif, rgb, count * 3);
    gif.GlobalTable = static_cast<uint8_t *>(AllocateBlock(count * 4));
    if (!gif.GlobalTable) return false;
    for (uint32_t i = 0; i < count; ++i) {
        gif.GlobalTable[i * 4 + 0] = rgb[i * 3 + 2];
        gif.GlobalTable[i * 4 + 1] = rgb[i * 3 + 1];
        gif.GlobalTable[i * 4 + 2] = rgb[i * 3 + 0];
    }
    return true;
}

bool AppendPage(GifPageTable &table, const GifPageRecord &record)
{
    if (table.Count == table.Capacity) {
        // Doubling keeps a scan of many pages linear; near the block size limit it takes what fits.
        constexpr uint64_t kMostRecords = UINT32_MAX / sizeof(GifPageRecord);
        uint64_t capacity = std::min<uint64_t>(uint64_t(table.Capacity) * 2, kMostRecords);
        if (capacity <= uint64_t(table.Count)) return false;
        void *grown = ReallocateBlock(table.Items, uint32_t(capacity * sizeof(GifPageRecord)));
        if (!grown) return false;
        table.Items = static_cast<GifPageRecord *>(grown);
        table.Capacity = int32_t(capacity);
    }
    table.Items[table.Count++] = record;
    return true;
}

// The graphic control block is read by its own length, so a block longer than the usual four
// bytes is passed over whole; its fields are used when it holds them.
bool ScanGraphicControl(GifInterface &gif, GraphicControl &control)
{
    uint8_t size = 0;
    if (!ReadScanByte(gif, size)) return false;
    uint8_t fields[255] = {};
    if (ReadScan(gif, fields, size) != size) return false;
    if (size >= 4) {
        control.Transparent = fields[0] & 1;
        control.Disposal = (fields[0] >> 2) & 7;
        control.Delay = uint16_t(fields[1] | fields[2] << 8);
        if (control.Transparent) control.TransparentIndex = fields[3];
        control.Present = 1;
    }
    uint8_t length = 0;
    return ReadScanByte(gif, length) && SkipSubBlocks(gif, length);
}

bool IsLoopingApplication(const uint8_t identifier[11])
{
    return std::memcmp(identifier, "NETSCAPE2.0", 11) == 0 || std::memcmp(identifier, "ANIMEXTS1.0", 11) == 0;
}

// The first looping extension of the stream gives its loop count, as viewers take it: its sub-block
// 1 holds the count (later sub-blocks, such as the buffering one, are passed over).
bool ScanApplication(GifInterface &gif, uint8_t length)
{
    if (length != 11 || gif.HasLoop) return SkipSubBlocks(gif, length);
    uint8_t identifier[11] = {};
    if (ReadScan(gif, identifier, 11) != 11) return false;
    bool looping = IsLoopingApplication(identifier);
    if (!ReadScanByte(gif, length)) return false;
    while (length) {
        uint8_t head[3] = {};
        uint32_t taken = looping && length >= 3 ? ReadScan(gif, head, 3) : 0;
        if (looping && taken == 3 && head[0] == kLoopSubBlock) {
            gif.HasLoop = 1;
            gif.LoopCount = uint32_t(head[1]) | uint32_t(head[2]) << 8;
            looping = false;
        }
        SkipScan(gif, length - taken);
        if (!ReadScanByte(gif, length)) return false;
    }
    return true;
}

// Every other extension, plain text included, is its label followed by a chain of sub-blocks (the
// header block counts as the first). A comment is only marked: its text is read when pages are
// decoded with property lists.
bool ScanExtension(GifInterface &gif, GraphicControl &control)
{
    uint8_t label = 0;
    if (!ReadScanByte(gif, label)) return false;
    if (label == kGraphicControlLabel) return ScanGraphicControl(gif, control);
    uint32_t offset = gif.ScanPosition;
    uint8_t length = 0;
    if (!ReadScanByte(gif, length)) return false;
    // A later comment replaces an earlier one, and an empty one leaves none, as with PNG texts.
    if (label == kCommentLabel) control.CommentOffset = length ? offset : 0;
    if (label == kApplicationLabel) return ScanApplication(gif, length);
    return SkipSubBlocks(gif, length);
}

// The answer when the stream ends inside a page: an error for the first page, else the count.
uint32_t CutOffAnswer(const GifInterface &gif, bool pageRecorded)
{
    uint32_t pages = uint32_t(gif.Pages.Count);
    bool firstPage = pageRecorded ? pages == 1 : pages == 0;
    return firstPage ? FMT_ERR_FAILED : pages;
}

enum class PageScan { Next, Ended };

// Scans one image from the byte after its separator to the byte after its data, which lands in
// next. On PageScan::Ended, answer holds the scan's result.
PageScan ScanImage(GifInterface &gif, const GraphicControl &control, uint8_t &next, uint32_t &answer)
{
    GifPageRecord record{};
    record.Descriptor[0] = kImageSeparator;
    if (ReadScan(gif, record.Descriptor + 1, 9) != 9) {
        answer = CutOffAnswer(gif, false);
        return PageScan::Ended;
    }
    record.DataOffset = gif.ScanPosition;
    record.Disposal = control.Disposal;
    record.TransparentIndex = control.TransparentIndex;
    record.Transparent = control.Transparent;
    record.Delay = control.Delay;
    record.CommentOffset = control.CommentOffset;
    record.HasControl = control.Present;
    uint8_t flags = record.Descriptor[9];
    if (flags & kGifColourTable) SkipScan(gif, 3 * ColourTableSize(flags));
    uint8_t head[2] = {};  // minimum code size, first sub-block length
    uint32_t delivered = ReadScan(gif, head, 2);
    if (!AppendPage(gif.Pages, record)) {
        answer = FMT_ERR_FAILED;
        return PageScan::Ended;
    }
    answer = CutOffAnswer(gif, true);
    if (delivered != 2) return PageScan::Ended;
    for (uint8_t length = head[1]; length;) {
        SkipScan(gif, length);
        if (gif.ScanPosition >= gif.StreamLength || !ReadScanByte(gif, length)) return PageScan::Ended;
    }
    // The end of the stream right after the data is the end of the scan, with this page.
    answer = uint32_t(gif.Pages.Count);
    if (!ReadScanByte(gif, next)) return PageScan::Ended;
    if (next != kImageSeparator && next != kExtensionIntroducer && next != kTrailer) {
        answer = FMT_ERR_PARAMS;
        return PageScan::Ended;
    }
    return PageScan::Next;
}

// The block loop. The end of the stream outside image data ends the scan with the pages so far.
uint32_t ScanBlocks(GifInterface &gif)
{
    GraphicControl control{};
    uint8_t byte = 0;
    bool pending = false;  // byte already holds the next block's first byte
    for (;;) {
        if (!pending && !ReadScanByte(gif, byte)) return uint32_t(gif.Pages.Count);
        pending = false;
        switch (byte) {
        case 0x00:
            break;
        case kTrailer:
            gif.TrailerOffset = gif.ScanPosition - 1;
            return uint32_t(gif.Pages.Count);
        case kExtensionIntroducer:
            if (!ScanExtension(gif, control)) return uint32_t(gif.Pages.Count);
            break;
        case kImageSeparator: {
            uint32_t answer = 0;
            if (ScanImage(gif, control, byte, answer) == PageScan::Ended) return answer;
            control.Disposal = 0;
            control.Transparent = 0;
            control.Delay = 0;
            control.CommentOffset = 0;
            control.Present = 0;
            pending = true;
            break;
        }
        default:
            // A stray sub-block: its first byte is its length.
            if (!SkipSubBlocks(gif, byte)) return uint32_t(gif.Pages.Count);
            break;
        }
    }
}

}  // namespace

void *CreateGifHandle(uint32_t value, const HostFunctions *functions)
{
    auto *gif = static_cast<GifInterface *>(CreateFormatHandle(FMT_KIND_GIF, sizeof(GifInterface), value, functions));
    if (!gif) return nullptr;
    gif->Pages.Items = static_cast<GifPageRecord *>(AllocateBlock(kPageTableStart * sizeof(GifPageRecord)));
    if (!gif->Pages.Items) {
        FreeBlock(gif);
        return nullptr;
    }
    gif->Pages.Capacity = kPageTableStart;
    return gif;
}

void DestroyGifHandle(void *handle)
{
    auto *gif = static_cast<GifInterface *>(handle);
    FreeBlock(gif->Pages.Items);
    FreeBlock(gif->GlobalTable);
    ForgetAppends(*gif);
    gif->Pages.Items = nullptr;
    gif->GlobalTable = nullptr;
}

void ResetScan(GifInterface &gif)
{
    gif.ScanPosition = 0;
    gif.ScreenRead = 0;
    gif.Pages.Count = 0;
    gif.GlobalCount = 0;
    gif.HasLoop = 0;
    gif.LoopCount = 0;
    gif.TrailerOffset = 0;
    FreeBlock(gif.GlobalTable);
    gif.GlobalTable = nullptr;
}

uint32_t ScanGifPages(GifInterface &gif)
{
    const HostFunctions &functions = gif.Head.Functions;
    gif.StreamLength = HostSeek(functions, 0, SEEK_FROM_END);
    ResetScan(gif);
    gif.Scanned = 1;
    // Without a seek the bytes read would be the signature's, not the screen's.
    const bool atScreen = HostSeek(functions, 6, SEEK_FROM_START) == 6;
    gif.ScanPosition = 6;
    const bool whole = ReadScan(gif, gif.Screen, sizeof gif.Screen) == sizeof gif.Screen;
    gif.ScreenRead = atScreen && whole ? 1 : 0;
    gif.GlobalCount = uint16_t(ColourTableSize(gif.Screen[4]));
    if ((gif.Screen[4] & kGifColourTable) && !ReadGlobalTable(gif)) return FMT_ERR_FAILED;
    return ScanBlocks(gif);
}

uint32_t DescribeGifPage(GifInterface &gif, uint32_t, PageInfo *info)
{
    if (!gif.Scanned) ScanGifPages(gif);
    if (!gif.ScreenRead) return FMT_ERR_DATA;
    info->Width = ScreenWidth(gif);
    info->Height = ScreenHeight(gif);
    // Hosts that asked for alpha receive every page composed in true colour with its transparency.
    info->PixelKind = HasOption(gif.Head.Value, FMT_OPT_ALPHA) ? PIXEL_RGBA : PIXEL_INDEXED;
    return 0;
}

}  // namespace fmt
