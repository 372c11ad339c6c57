// The harness behind every fuzz target: an in-memory host that creates a handle, asks for the pages,
// allocates bitmaps by the stride rule, decodes, and saves the decoded page through a second handle.
#include "fuzz_harness.h"

#include <cstring>
#include <vector>

#include "fmtplug/fmtplug.h"
#include "test_host.h"

namespace fuzz {
namespace {

// The harness allocates no bitmap set above this: larger pages are skipped, not reported as host OOM.
constexpr uint64_t kBitmapBudget = 64ull << 20;
constexpr uint32_t kPaletteBytes = 1024;
// Read sizes the host may deliver at most; UINT32_MAX delivers all that is asked.
constexpr uint32_t kReadChunks[4] = {UINT32_MAX, 1, 3, 509};

// What the input's last byte asks of the host.
struct HostOptions {
    uint32_t readChunk;   // largest delivery of one read
    bool withProperties;  // decode with a property list rather than null
    bool withProgress;    // install a progress callback
    uint32_t quality;     // CLEV for the save, 0 for none
    bool decodeTwice;     // decode again through the same handle, as a host showing the file twice
    uint32_t value;       // the creation value of every handle: no options, or every option on
};

// Bits 0-1 read size, 2 no properties, 3 progress, 4-5 quality, 6 second decode. The byte stays part
// of the file: decoders pass over trailing bytes, so seeds keep decoding. Bit 7 (ExtendedToo) asks
// for the whole pass again with every option of the tagged creation value.
HostOptions ReadOptions(const uint8_t *data, size_t size)
{
    uint8_t b = size ? data[size - 1] : 0;
    return HostOptions{kReadChunks[b & 3], (b & 4) == 0, (b & 8) != 0, uint32_t((b >> 4) & 3) * 30, (b & 64) != 0, 0};
}

bool ExtendedToo(const uint8_t *data, size_t size) { return size && (data[size - 1] & 128); }

uint32_t CountProgress(uint32_t, uint32_t, void *context)
{
    ++*static_cast<uint64_t *>(context);
    return 1;
}

// A page's bitmap, palette and the answers decoding fills in.
struct PageBuffers {
    PageInfo info{};
    uint32_t bitsPerPixel = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> palette = std::vector<uint8_t>(kPaletteBytes);
    uint32_t colourCount = 0;
    uint32_t flags = 0;
};

uint64_t BitmapBytes(const PageInfo &info)
{
    return uint64_t(FmtStride(info.Width, testhost::BitsPerPixel(info.PixelKind))) * info.Height;
}

// Fills page with the page's description and a zeroed bitmap; false when it is refused or too large.
bool PreparePage(FmtHandle handle, uint32_t page, PageBuffers &buffers, uint64_t &budget)
{
    if (fmt_GetPageInfo(handle, page, &buffers.info) != 0) return false;
    if (FmtPixelBits(buffers.info.PixelKind) == 0) return false;
    uint64_t bytes = BitmapBytes(buffers.info);
    if (bytes > budget) return false;
    budget -= bytes;
    buffers.bitsPerPixel = testhost::BitsPerPixel(buffers.info.PixelKind);
    buffers.bits.assign(size_t(bytes), 0);
    return true;
}

HostFunctions MakeFunctions(testhost::MemoryStream &stream, const HostOptions &options, uint64_t &progressCalls)
{
    HostFunctions functions = testhost::Functions(&stream);
    stream.readChunk = options.readChunk;
    if (options.withProgress) {
        functions.Progress = CountProgress;
        functions.ProgressContext = &progressCalls;
    }
    return functions;
}

// Saves a decoded page through a fresh handle of the kind, with the properties decoding produced or,
// without them, the bits per pixel of the page.
void SavePage(uint32_t kind, const PageBuffers &page, testhost::Properties &decoded, bool decodedHasList,
              const HostOptions &options)
{
    testhost::MemoryStream out;
    uint64_t progressCalls = 0;
    HostFunctions functions = MakeFunctions(out, options, progressCalls);
    testhost::Handle handle(kind, functions, options.value);
    if (!handle) return;
    testhost::Properties fallback;
    testhost::Properties &properties = decodedHasList ? decoded : fallback;
    if (!decodedHasList) {
        properties.SetInt(PROP_BPP, page.bitsPerPixel);
        if (page.info.PixelKind == PIXEL_GRAY) properties.SetInt(PROP_GRAY, 1);
    }
    if (options.quality) properties.SetInt(PROP_CLEV, options.quality);
    uint32_t pixelKind = 0, colourCount = 0, flags = 0;
    if (fmt_VerifySaveFMT(handle.get(), properties.get(), &pixelKind, &colourCount, &flags) != 0) return;
    // The harness converts no pixels: a save that wants another kind is not attempted.
    if (pixelKind != page.info.PixelKind) return;
    fmt_EncodePage(handle.get(), properties.get(), page.info.Width, page.info.Height, page.bits.data(),
                   page.palette.data(), page.colourCount, 0);
}

void RunSinglePages(FmtHandle handle, uint32_t kind, uint32_t pages, const HostOptions &options)
{
    uint64_t budget = kBitmapBudget;
    // These kinds hold one page: a larger count is not trusted beyond a few.
    for (uint32_t page = 0; page < pages && page < 4; ++page) {
        PageBuffers buffers;
        if (!PreparePage(handle, page, buffers, budget)) continue;
        testhost::Properties properties;
        uint32_t answer = fmt_DecodePage(handle, page, buffers.bits.data(), buffers.palette.data(),
                                         &buffers.colourCount, options.withProperties ? properties.get() : nullptr,
                                         &buffers.flags);
        if (answer == 0 && page == 0) SavePage(kind, buffers, properties, options.withProperties, options);
    }
}

void RunAllPages(FmtHandle handle, uint32_t kind, uint32_t pages, const HostOptions &options)
{
    uint64_t budget = kBitmapBudget;
    std::vector<PageBuffers> buffers;
    for (uint32_t page = 0; page < pages; ++page) {
        buffers.emplace_back();
        if (!PreparePage(handle, page, buffers.back(), budget)) {
            buffers.pop_back();
            break;
        }
    }
    if (buffers.empty()) return;
    std::vector<uint8_t *> bitmaps, palettes;
    std::vector<uint32_t *> counts;
    std::vector<uint32_t> flags(buffers.size());
    for (PageBuffers &b : buffers) {
        bitmaps.push_back(b.bits.data());
        palettes.push_back(b.palette.data());
        counts.push_back(&b.colourCount);
    }
    uint32_t answer = fmt_DecodeAllPages(handle, uint32_t(buffers.size()), bitmaps.data(), palettes.data(),
                                         counts.data(), nullptr, flags.data());
    testhost::Properties none;
    if (answer == 0) SavePage(kind, buffers[0], none, false, options);
}

void RunPass(uint32_t kind, const uint8_t *data, size_t size, uint32_t value)
{
    HostOptions options = ReadOptions(data, size);
    options.value = value;
    testhost::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    uint64_t progressCalls = 0;
    testhost::Handle handle(kind, MakeFunctions(stream, options, progressCalls), options.value);
    if (!handle) return;
    uint32_t pages = fmt_GetPagesCount(handle.get());
    if (FMT_IS_ERROR(pages) || pages == 0) return;
    for (int pass = options.decodeTwice ? 2 : 1; pass > 0; --pass) {
        if (kind == FMT_KIND_GIF)
            RunAllPages(handle.get(), kind, pages, options);
        else
            RunSinglePages(handle.get(), kind, pages, options);
        // Animated PNG frames are composed together as well as one at a time; a PNG that is no
        // animation refuses even no pages, before bitmaps are made for it.
        if (kind == FMT_KIND_PNG && fmt_DecodeAllPages(handle.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr) == 0)
            RunAllPages(handle.get(), kind, pages, options);
    }
}

}  // namespace

void RunHarness(uint32_t kind, const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX / 2) return;
    RunPass(kind, data, size, 0);
    if (!ExtendedToo(data, size)) return;
    // Every option at full size, then once more at a thumbnail's scale, which reads JPEG scans
    // differently.
    RunPass(kind, data, size, FMT_OPTIONS(0xFFFFu & ~FMT_OPT_SCALE_MASK));
    RunPass(kind, data, size, FMT_OPTIONS(0xFFFFu));
}

}  // namespace fuzz
