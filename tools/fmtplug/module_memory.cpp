#include "module_memory.h"

#include <algorithm>

#include "jpeg_frame.h"

namespace {

constexpr uint32_t kGif = FMT_FOURCC('G', 'I', 'F', ' ');
constexpr uint32_t kPng = FMT_FOURCC('P', 'N', 'G', ' ');
constexpr uint32_t kJng = FMT_FOURCC('J', 'N', 'G', ' ');
constexpr uint32_t kJpeg = FMT_FOURCC('J', 'P', 'G', ' ');

// A GIF page's record and colour table while all pages are composed.
constexpr uint64_t kGifPageBytes = 1024 + 128;
// libjpeg's row buffers: context rows of up to four components, 12-bit samples taking two bytes.
constexpr uint64_t kJpegRowBytesPerColumn = 256;
// The PNG reader's two row blocks, or the writer's rows, of up to 8 bytes a pixel.
constexpr uint64_t kPngRowBytesPerColumn = 16;
// The PNG writer compresses image data up to this size in one piece, holding it and its output.
constexpr uint64_t kPngWholeDeflateLimit = uint64_t(64) << 20;
// How far into a JNG's JPEG data its frame and first scan header are looked for.
constexpr size_t kJngHeaderSearch = size_t(1) << 20;

uint64_t Stride4(uint32_t width) { return (uint64_t(width) + 3) & ~uint64_t(3); }

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The composition: the screen; room for the largest page; for several pages, two bytes a screen
// pixel naming the colour table each pixel shows, and the area under a page with disposal 3 kept
// with those owners. 3 bytes a screen pixel for one page, 7 for more.
uint64_t GifDecodeMemory(const std::vector<DecodedPage> &pages)
{
    if (pages.empty()) return 0;
    const PageInfo &screen = pages.front().info;
    uint64_t screenBytes = Stride4(screen.Width) * screen.Height;
    return screenBytes * (pages.size() == 1 ? 3 : 7) + pages.size() * kGifPageBytes;
}

// A JPEG stream's coefficient buffers and row buffers; for a stream whose headers cannot be read,
// coefficients for four full-size components.
uint64_t JpegStreamMemory(const uint8_t *data, size_t size, uint32_t width, uint32_t height)
{
    JpegFrame frame;
    uint64_t coefficients = ReadJpegFrame(data, size, &frame)
                                ? JpegCoefficientBytes(frame)
                                : (uint64_t(width) + 15) / 8 * ((uint64_t(height) + 15) / 8) * 128 * 4;
    return coefficients + (uint64_t(width) + 16) * kJpegRowBytesPerColumn;
}

// The first bytes of the data of every chunk of the type, joined, up to kJngHeaderSearch.
std::vector<uint8_t> JngChunkData(const std::vector<uint8_t> &bytes, const char *type)
{
    std::vector<uint8_t> data;
    for (size_t at = 8; at + 12 <= bytes.size() && data.size() < kJngHeaderSearch;) {
        uint32_t length = Be32(&bytes[at]);
        if (length > bytes.size() - at - 12) length = uint32_t(bytes.size() - at - 12);
        if (std::equal(type, type + 4, &bytes[at + 4])) {
            size_t take = std::min<size_t>(length, kJngHeaderSearch - data.size());
            data.insert(data.end(), &bytes[at + 8], &bytes[at + 8] + take);
        }
        at += size_t(length) + 12;
    }
    return data;
}

// The colour stream; for a page with alpha, a plane of a byte a pixel and the alpha stream, JPEG
// (JDAA) or PNG rows.
uint64_t JngDecodeMemory(const std::vector<uint8_t> &bytes, const PageInfo &page)
{
    std::vector<uint8_t> colour = JngChunkData(bytes, "JDAT");
    uint64_t need = JpegStreamMemory(colour.data(), colour.size(), page.Width, page.Height);
    const uint8_t *jhdr = bytes.data() + 16;  // the chunk after the signature
    bool header = bytes.size() >= 32 && std::equal(jhdr - 4, jhdr, "JHDR");
    bool alpha = header && (jhdr[8] == 12 || jhdr[8] == 14 || jhdr[8] == 129);  // the colour types with alpha
    if (!alpha) return need;
    need += Stride4(page.Width) * page.Height;
    std::vector<uint8_t> jpegAlpha = JngChunkData(bytes, "JDAA");
    if (jpegAlpha.empty()) return need + (uint64_t(page.Width) + 16) * kPngRowBytesPerColumn;
    return need + JpegStreamMemory(jpegAlpha.data(), jpegAlpha.size(), page.Width, page.Height);
}

}  // namespace

uint64_t ModuleDecodeMemory(uint32_t fourCC, const std::vector<uint8_t> &bytes, const std::vector<DecodedPage> &pages)
{
    if (fourCC == kGif) return GifDecodeMemory(pages);
    uint64_t need = 0;  // the formats of one page a file
    for (const DecodedPage &page : pages) {
        const PageInfo &info = page.info;
        if (fourCC == kJpeg) need += JpegStreamMemory(bytes.data(), bytes.size(), info.Width, info.Height);
        if (fourCC == kJng) need += JngDecodeMemory(bytes, info);
        if (fourCC == kPng) need += (uint64_t(info.Width) + 16) * kPngRowBytesPerColumn;
    }
    return need;
}

uint64_t ModuleEncodeMemory(uint32_t fourCC, uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    uint64_t rows = uint64_t(width) + 16;
    if (fourCC == kJpeg || fourCC == kJng) return rows * kJpegRowBytesPerColumn;
    if (fourCC != kPng) return 0;  // GIF writes a page through fixed code tables
    uint64_t filtered = ((uint64_t(width) * bitsPerPixel + 7) / 8 + 1) * height;
    return rows * kPngRowBytesPerColumn + 2 * std::min(filtered, kPngWholeDeflateLimit);
}
