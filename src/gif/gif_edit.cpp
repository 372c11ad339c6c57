// Page editing: the stream is scanned, every page decoded as a whole composed logical screen, and
// the stream written again from offset 0 with the pages in their new order. Nothing is written until
// the indexes and the screen size are known good, all memory is in hand and every page has been
// decoded.
#include "api/errors.h"
#include "api/host_io.h"
#include "gif/gif_writer.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

constexpr uint32_t kPaletteBytes = 256 * 4;
// Editing holds every page as a whole screen at once: beyond this many bytes of them (about the
// pixel count image libraries refuse as a decompression bomb) the edit is refused before anything
// is allocated, read or written.
constexpr uint64_t kEditBudget = 128ull << 20;

// One bitmap, palette and colour count a page; entry i of the three arrays always travel together.
struct WorkingPages {
    uint32_t Count = 0;
    uint8_t **Bitmaps = nullptr;
    uint8_t **Palettes = nullptr;
    uint32_t **ColourCounts = nullptr;
    uint32_t *Counts = nullptr;  // what ColourCounts point at

    ~WorkingPages()
    {
        for (uint32_t i = 0; i < Count; ++i) {
            if (Bitmaps) FreeBlock(Bitmaps[i]);
            if (Palettes) FreeBlock(Palettes[i]);
        }
        FreeBlock(Bitmaps);
        FreeBlock(Palettes);
        FreeBlock(ColourCounts);
        FreeBlock(Counts);
    }

    bool Allocate(uint32_t count, uint64_t bitmapBytes)
    {
        // Arrays of at least one entry, so that a stream without pages still has them to point into.
        uint64_t entries = count ? count : 1, pointers = entries * sizeof(void *);
        if (pointers > UINT32_MAX || (count && (bitmapBytes > UINT32_MAX || bitmapBytes == 0))) return false;
        if (bitmapBytes * count > kEditBudget) return false;
        Bitmaps = static_cast<uint8_t **>(AllocateBlock(uint32_t(pointers)));
        Palettes = static_cast<uint8_t **>(AllocateBlock(uint32_t(pointers)));
        ColourCounts = static_cast<uint32_t **>(AllocateBlock(uint32_t(pointers)));
        Counts = static_cast<uint32_t *>(AllocateBlock(uint32_t(entries * 4)));
        if (!Bitmaps || !Palettes || !ColourCounts || !Counts) return false;
        Count = count;
        for (uint32_t i = 0; i < count; ++i) {
            Bitmaps[i] = static_cast<uint8_t *>(AllocateBlock(uint32_t(bitmapBytes)));
            Palettes[i] = static_cast<uint8_t *>(AllocateBlock(kPaletteBytes));
            ColourCounts[i] = &Counts[i];
            if (!Bitmaps[i] || !Palettes[i]) return false;
        }
        return true;
    }

    // Entry from goes to index to, the entries between shifting by one to make room.
    void MoveEntry(uint32_t from, uint32_t to)
    {
        uint8_t *bitmap = Bitmaps[from], *palette = Palettes[from];
        uint32_t *colourCount = ColourCounts[from];
        for (; from < to; ++from) Set(from, from + 1);
        for (; from > to; --from) Set(from, from - 1);
        Bitmaps[to] = bitmap;
        Palettes[to] = palette;
        ColourCounts[to] = colourCount;
    }

    void Set(uint32_t i, uint32_t source)
    {
        Bitmaps[i] = Bitmaps[source];
        Palettes[i] = Palettes[source];
        ColourCounts[i] = ColourCounts[source];
    }
};

bool IndexesFit(const EditRequest &request, uint32_t pages)
{
    switch (request.Op) {
    case EditRequest::Insert:
        return request.Position <= pages;
    case EditRequest::Delete:
        return request.Page < pages;
    case EditRequest::Move:
        return request.Page < pages && request.Position <= pages;
    default:
        return false;
    }
}

}  // namespace

uint32_t EditGifPages(GifInterface &gif, const EditRequest &request)
{
    const HostFunctions &functions = gif.Head.Functions;
    ResetScan(gif);
    uint32_t pages = ScanGifPages(gif);
    if (IsError(pages)) return pages;
    if (!IndexesFit(request, pages) || !ScreenAllowed(gif)) return FMT_ERR_FAILED;
    if (request.Op == EditRequest::Insert &&
        ((request.Width && request.Height && !request.Bits) || (request.ColourCount && !request.Palette)))
        return FMT_ERR_PARAMS;

    uint32_t screenWidth = ScreenWidth(gif), screenHeight = ScreenHeight(gif);
    WorkingPages work;
    GifPageWriter writer(gif);
    if (!work.Allocate(pages, uint64_t(RowStride(screenWidth, 8)) * screenHeight) || !writer.Reserve())
        return FMT_ERR_FAILED;
    // Indexed pages whatever the host asked for: the rewrite writes them with their palettes.
    uint32_t decoded = DecodeGifPages(gif, pages, work.Bitmaps, work.Palettes, work.ColourCounts, nullptr, nullptr, false);
    if (IsError(decoded)) return decoded;

    HostSeek(functions, 0, SEEK_FROM_START);
    writer.WriteHeader(screenWidth, screenHeight);
    switch (request.Op) {
    case EditRequest::Insert:
        writer.WritePages(request.Position, work.Bitmaps, work.Palettes, work.ColourCounts);
        writer.WritePage(request.Width, request.Height, request.Bits, request.Palette, request.ColourCount);
        writer.WritePages(pages - request.Position, work.Bitmaps + request.Position, work.Palettes + request.Position,
                          work.ColourCounts + request.Position);
        break;
    case EditRequest::Delete: {
        uint32_t after = request.Page + 1;
        writer.WritePages(request.Page, work.Bitmaps, work.Palettes, work.ColourCounts);
        writer.WritePages(pages - after, work.Bitmaps + after, work.Palettes + after, work.ColourCounts + after);
        break;
    }
    case EditRequest::Move:
        // To names the gap before the page that now has that index: behind the moved page it is one less.
        work.MoveEntry(request.Page, request.Page < request.Position ? request.Position - 1 : request.Position);
        writer.WritePages(pages, work.Bitmaps, work.Palettes, work.ColourCounts);
        break;
    }
    writer.WriteTrailer();
    return writer.Answer();
}

}  // namespace fmt
