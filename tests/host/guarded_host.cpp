/*
 * Builds byte-exact PNG and JNG test files and decodes images through the fmt_ interface into
 * buffers fenced by guard bytes. The chunk helpers feed one another: each chunk is assembled with
 * its CRC, then joined behind a signature into a whole file. Decoding wraps the file in a memory
 * stream, asks for page count and info, sizes the buffers from that answer and only then decodes.
 * The results keep answers, buffers and palettes together, so a test can compare pixels and check
 * the guards afterwards.
 */
#include "guarded_host.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace guarded {

using testhost::BitsPerPixel;

Guarded::Guarded(size_t size, uint8_t fill) : bytes_(size + 2 * kGuard, kGuardByte), size_(size)
{
    std::fill_n(data(), size, fill);
}

bool Guarded::GuardsIntact() const
{
    auto guard = [](uint8_t v) { return v == kGuardByte; };
    return std::all_of(bytes_.begin(), bytes_.begin() + kGuard, guard) &&
           std::all_of(bytes_.end() - kGuard, bytes_.end(), guard);
}

void Append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

void StoreBE32(uint8_t *to, uint32_t v)
{
    for (int i = 0; i < 4; ++i) to[i] = uint8_t(v >> (24 - 8 * i));
}

// The length field is written as given while the CRC covers the type and the real data, so a chunk
// can lie about its length and still carry a matching CRC. With 13 data bytes the chunk is 25
// bytes and the CRC starts at offset 21.
Bytes RawChunk(const char *type, const Bytes &data, uint32_t lengthField)
{
    Bytes chunk(12 + data.size());
    StoreBE32(chunk.data(), lengthField);
    std::memcpy(chunk.data() + 4, type, 4);
    if (!data.empty()) std::memcpy(chunk.data() + 8, data.data(), data.size());
    StoreBE32(chunk.data() + 8 + data.size(), uint32_t(crc32(0, chunk.data() + 4, uInt(data.size() + 4))));
    return chunk;
}
Bytes RawChunk(const char *type, const Bytes &data) { return RawChunk(type, data, uint32_t(data.size())); }

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kJngSignature = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Bytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace)
{
    Bytes d(13, 0);
    StoreBE32(d.data(), width);
    StoreBE32(d.data() + 4, height);
    d[8] = depth;
    d[9] = colourType;
    d[12] = interlace;
    return d;
}

Bytes Chunks(const Bytes &signature, const std::vector<Bytes> &chunks)
{
    Bytes file = signature;
    for (const Bytes &c : chunks) Append(file, c);
    return file;
}

Bytes Page::Row(uint32_t y) const
{
    const uint8_t *row = bitmap.data() + size_t(y) * Stride();
    const size_t bits = size_t(info.Width) * BitsPerPixel(info.PixelKind);
    Bytes pixels(row, row + (bits + 7) / 8);
    // Clears the unused low bits of the last byte so rows compare equal whatever the padding
    // holds. With 5 bits left over, 0xFF00 >> 5 ends in 0xF8, which keeps the top five.
    if (bits % 8) pixels.back() &= uint8_t(0xFF00 >> (bits % 8));
    return pixels;
}

Page DecodeSingle(uint32_t kind, const Bytes &file, uint8_t fill)
{
    Page p;
    testhost::MemoryStream stream(file);
    testhost::Handle handle(kind, testhost::Functions(&stream));
    p.pages = fmt_GetPagesCount(handle.get());
    p.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &p.info);
    // Zeroed info makes the size 0, so the decode call below still runs, on an empty bitmap.
    if (FMT_IS_ERROR(p.infoAnswer)) p.info = PageInfo{};
    // The product is taken in 64 bits, so large dimensions reach the limit check unwrapped, before
    // anything is allocated.
    const uint64_t size = uint64_t(FmtStride(p.info.Width, BitsPerPixel(p.info.PixelKind))) * p.info.Height;
    if (size > kLargestBitmap) {
        ADD_FAILURE() << "a page of " << p.info.Width << " x " << p.info.Height << " is described";
        p.answer = kNotDecoded;
        return p;
    }
    p.bitmap = Guarded(size_t(size), fill);
    p.answer = fmt_DecodePage(handle.get(), 0, p.bitmap.data(), p.palette.data(), &p.colourCount, nullptr, &p.flags);
    return p;
}

bool GifPages::Intact() const
{
    for (const Guarded &g : bitmaps)
        if (!g.GuardsIntact()) return false;
    for (const Guarded &g : palettes)
        if (!g.GuardsIntact()) return false;
    return true;
}

GifPages DecodeGif(const Bytes &file, uint8_t fill)
{
    GifPages g;
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    g.pages = fmt_GetPagesCount(handle.get());
    fmt_GetPageInfo(handle.get(), 0, &g.info);
    if (FMT_IS_ERROR(g.pages) || g.pages == 0) return g;
    std::vector<uint8_t *> bitmaps, palettes;
    std::vector<uint32_t *> counts;
    std::vector<uint32_t> flags(g.pages);
    g.counts.assign(g.pages, 0xC0C0);
    for (uint32_t i = 0; i < g.pages; ++i) {
        g.bitmaps.emplace_back(size_t(g.Stride()) * g.info.Height, fill);
        g.palettes.emplace_back(1024, 0xEE);
    }
    // Pointers are collected only once the vectors have stopped growing, because growth may
    // relocate their elements.
    for (uint32_t i = 0; i < g.pages; ++i) {
        bitmaps.push_back(g.bitmaps[i].data());
        palettes.push_back(g.palettes[i].data());
        counts.push_back(&g.counts[i]);
    }
    g.answer = fmt_DecodeAllPages(handle.get(), g.pages, bitmaps.data(), palettes.data(), counts.data(), nullptr,
                                  flags.data());
    return g;
}

Bytes GifPixels(const GifPages &g, uint32_t page)
{
    Bytes pixels;
    for (uint32_t y = 0; y < g.info.Height; ++y)
        for (uint32_t x = 0; x < g.info.Width; ++x) pixels.push_back(g.At(page, x, y));
    return pixels;
}

}  // namespace guarded
