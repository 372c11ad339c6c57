#include "memory_need.h"

#include <algorithm>
#include <cstdio>

#include "module_memory.h"

namespace {

constexpr uint64_t kNoRoom = ~uint64_t(0);
constexpr uint64_t kMiB = uint64_t(1) << 20;
// A described page before its bitmap: its record and its palette of 256 four-byte entries.
constexpr uint64_t kPageRecord = sizeof(DecodedPage) + 256 * 4;

uint64_t AddBytes(uint64_t a, uint64_t b) { return a > kNoRoom - b ? kNoRoom : a + b; }

uint64_t MulBytes(uint64_t a, uint64_t b) { return a && b > kNoRoom / a ? kNoRoom : a * b; }

uint64_t Pixels(const PageInfo &page) { return uint64_t(page.Width) * page.Height; }

uint64_t BitmapOf(const PageInfo &page, uint32_t pixelKind) { return BitmapBytes({page.Width, page.Height, pixelKind}); }

// "1.5 GiB": the largest binary unit that leaves at least 1.
std::string SizeText(uint64_t bytes)
{
    const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double size = double(bytes);
    size_t unit = 0;
    for (; size >= 1024 && unit + 1 < sizeof units / sizeof *units; ++unit) size /= 1024;
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", size, units[unit]);
    return text;
}

std::string Over(uint32_t maxMiB) { return "), more than --max-memory " + std::to_string(maxMiB) + " MiB"; }

std::string SizeOf(const PageInfo &page) { return std::to_string(page.Width) + " x " + std::to_string(page.Height); }

// libimagequant, as measured on noise (the most colours): a histogram of up to 128 bytes a pixel,
// which stops growing at 2^19 pixels, and up to 2^22 pixels the image as floats, 16 bytes a pixel
// (a larger one is converted a row at a time).
uint64_t QuantizerNeed(const PageInfo &page)
{
    uint64_t pixels = Pixels(page);
    uint64_t histogram = MulBytes(std::min<uint64_t>(pixels, 1u << 19), 128);
    return AddBytes(histogram, pixels <= (1u << 22) ? MulBytes(pixels, 16) : 0);
}

// Writing one page allocates, for the length of its conversion: the page expanded to RGB, the target
// pixels and, when quantized, the quantizer's buffers. An upper estimate.
uint64_t ConversionNeed(const PageInfo &page, PageOutput output)
{
    uint64_t rgb = MulBytes(Pixels(page), 3);
    bool indexed = page.PixelKind == PIXEL_INDEXED || page.PixelKind == PIXEL_BILEVEL;
    switch (output) {
    case PageOutput::Netpbm: return AddBytes(rgb, rgb);  // the RGB rows and the PPM bytes made from them
    case PageOutput::Module: return AddBytes(rgb, BitmapOf(page, PIXEL_RGB));
    case PageOutput::ModuleQuantized:
        if (indexed) return BitmapOf(page, PIXEL_INDEXED);  // its own palette kept
        // RGBA for the quantizer, the indices it answers and its own buffers
        return AddBytes(AddBytes(rgb, BitmapOf(page, PIXEL_INDEXED)),
                        AddBytes(MulBytes(Pixels(page), 5), QuantizerNeed(page)));
    }
    return kNoRoom;
}

// A compressed page is about as large as its pixels at worst (stored deflate blocks, JPEG of noise),
// but GIF's codes may take 12 bits for an 8-bit index.
uint64_t EncodedOf(const PageInfo &page, uint32_t pixelKind, uint32_t bitsPerPixel, uint32_t format)
{
    uint64_t pixels = std::max(BitmapOf(page, pixelKind), MulBytes(Pixels(page), bitsPerPixel) / 8);
    uint64_t margin = format == FMT_FOURCC('G', 'I', 'F', ' ') ? pixels / 2 : pixels / 8;
    return AddBytes(pixels, margin);
}

// The page's share of the encoded file, kept until the file is written.
uint64_t EncodedNeed(const PageInfo &page, const WrittenPages &written)
{
    switch (written.output) {
    case PageOutput::Netpbm: return 0;  // written as soon as it is made, counted with the conversion
    case PageOutput::Module: return EncodedOf(page, PIXEL_RGB, written.bitsPerPixel, written.format);
    case PageOutput::ModuleQuantized: return EncodedOf(page, PIXEL_INDEXED, written.bitsPerPixel, written.format);
    }
    return kNoRoom;
}

// What the module's encoder holds while it writes the page.
uint64_t EncoderNeed(const PageInfo &page, const WrittenPages &written)
{
    if (written.output == PageOutput::Netpbm) return 0;
    uint32_t bits = written.bitsPerPixel ? written.bitsPerPixel
                    : written.output == PageOutput::ModuleQuantized ? 8
                                                                     : BitsPerPixelOf(page.PixelKind);
    return ModuleEncodeMemory(written.format, page.Width, page.Height, bits);
}

// "2000 pages of 65535 x 65535", or "3 pages, the largest 640 x 480" when their sizes differ.
std::string PagesText(const std::vector<DecodedPage> &pages)
{
    if (pages.empty()) return "no pages";
    const PageInfo *largest = &pages.front().info;
    bool sameSize = true;
    for (const DecodedPage &page : pages) {
        sameSize = sameSize && page.info.Width == largest->Width && page.info.Height == largest->Height;
        if (Pixels(page.info) > Pixels(*largest)) largest = &page.info;
    }
    std::string count = std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages");
    return count + (sameSize ? " of " : ", the largest ") + SizeOf(*largest);
}

}  // namespace

uint64_t RowBytes(uint32_t width, uint32_t pixelKind)
{
    return FmtStride(width, BitsPerPixelOf(pixelKind));
}

uint64_t BitmapBytes(const PageInfo &info) { return MulBytes(RowBytes(info.Width, info.PixelKind), info.Height); }

uint64_t DecodeNeed(const std::vector<DecodedPage> &pages)
{
    uint64_t need = 0;
    for (const DecodedPage &page : pages) need = AddBytes(need, AddBytes(BitmapBytes(page.info), kPageRecord));
    return need;
}

uint64_t DecodeWork(const FormatEntry &format, const std::vector<uint8_t> &bytes, const std::vector<DecodedPage> &pages)
{
    return AddBytes(bytes.size(), ModuleDecodeMemory(format.info.FourCC, bytes, pages));
}

std::string PageCountRefusal(uint32_t count, uint32_t maxMiB)
{
    uint64_t need = MulBytes(count, kPageRecord);
    if (need <= MulBytes(maxMiB, kMiB)) return "";
    return "decoding needs " + SizeText(need) + " (" + std::to_string(count) + " pages" + Over(maxMiB);
}

std::string MemoryRefusal(const std::vector<DecodedPage> &pages, uint64_t decodeWork, const WrittenPages &written,
                          uint32_t maxMiB)
{
    uint64_t bound = MulBytes(maxMiB, kMiB), decoded = DecodeNeed(pages);
    std::string over = Over(maxMiB);
    uint64_t decoding = AddBytes(decoded, decodeWork);
    if (decoding > bound) return "decoding needs " + SizeText(decoding) + " (" + PagesText(pages) + over;
    uint64_t conversion = 0, encoded = 0;
    for (size_t i = written.first; i < written.end && i < pages.size(); ++i) {
        const PageInfo &page = pages[i].info;
        conversion = std::max(conversion, AddBytes(ConversionNeed(page, written.output), EncoderNeed(page, written)));
        uint64_t bytes = EncodedNeed(page, written);
        encoded = written.together ? AddBytes(encoded, bytes) : std::max(encoded, bytes);
    }
    uint64_t need = std::max(decoding, AddBytes(decoded, AddBytes(conversion, encoded)));
    if (need <= bound) return "";
    return "decoding and writing " + written.target + " needs " + SizeText(need) + " (" + PagesText(pages) + over;
}

uint64_t EncodedBytes(const std::vector<const DecodedPage *> &pages, uint32_t pixelKind, uint32_t bitsPerPixel,
                      uint32_t format)
{
    uint64_t bytes = 0;
    for (const DecodedPage *page : pages)
        bytes = AddBytes(bytes, EncodedOf(page->info, pixelKind, bitsPerPixel, format));
    return bytes;
}
