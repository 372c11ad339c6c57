/*
 * Takes JNG files apart into chunks and joins chunks into files again, decodes files through the
 * module, and works out the expected pixels with other decoders. Parsing drops the stored lengths
 * and CRCs and writing computes them anew, so a test can reorder, cut or swap chunks and still get
 * matching framing. The reference path joins the JDAT data, decodes it, and blends in alpha from
 * the JDAA and JdAA chunks or, when those hold no data, from the IDAT chunks wrapped as a PNG.
 */
#include "jng_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

#include "jpeg_reference.h"
#include "libpng_memory.h"

namespace jngtest {

using namespace testhost;

namespace {

const uint8_t kJngSignature[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t Load32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void Put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void PutChunk(Bytes &out, const Chunk &c)
{
    Put32(out, uint32_t(c.data.size()));
    // The CRC covers the type and the data but not the length, so its start is marked here. The
    // type must have four characters, which nothing here checks.
    size_t typeAt = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    Put32(out, uint32_t(crc32(0, out.data() + typeAt, uInt(out.size() - typeAt))));
}

// Plain C-style body: nothing with a destructor lives across libpng's longjmp.
bool RunLibpng(const Bytes *file, Bytes *out, uint32_t width, uint32_t height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{file, 0};
    // No error callbacks were given, so libpng's errors jump back here and a bad stream ends as
    // false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_read_info(png, info);
    png_set_expand_gray_1_2_4_to_8(png);
    // Has to follow the expansion request: the row size and bit depth read below are the ones
    // after it, one byte a sample for depths up to 8.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> row(rowBytes);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    for (uint32_t y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        // As an example, 0x10FF gives 17, since 255 - 16 is above 128, while 0x8000 stays 128. The
        // added one cannot wrap, because a high byte of 127 or more leaves no such difference.
        for (uint32_t x = 0; x < width; ++x) {
            // 16-bit samples by the module's documented rule: the high byte, plus one when the low
            // byte exceeds it by more than 128.
            int high = sixteen ? row[2 * x] : row[x], low = sixteen ? row[2 * x + 1] : 0;
            (*out)[size_t(y) * width + x] = uint8_t(sixteen && low - high > 128 ? high + 1 : high);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::vector<Chunk> ParseChunks(const Bytes &file)
{
    std::vector<Chunk> chunks;
    // The signature is skipped without being compared, and a file under 20 bytes gives an empty
    // list.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = Load32(file.data() + at);
        // The 12 bytes are the length, type and CRC. The loop condition keeps this subtraction
        // from going below zero, and a huge length is compared before it is added to anything.
        if (length > file.size() - at - 12) break;
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

Bytes BuildJng(const std::vector<Chunk> &chunks)
{
    Bytes out(kJngSignature, kJngSignature + 8);
    for (const Chunk &c : chunks) PutChunk(out, c);
    return out;
}

Bytes Concatenated(const std::vector<Chunk> &chunks, const std::vector<std::string> &types)
{
    Bytes out;
    for (const Chunk &c : chunks)
        for (const std::string &t : types)
            if (c.type == t) out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

std::vector<Chunk> Split(const std::string &type, const Bytes &data, size_t piece)
{
    std::vector<Chunk> out;
    // 2500 bytes in pieces of 1000 give chunks of 1000, 1000 and 500. Empty data gives no chunk at
    // all, and piece must not be zero or the loop would not end.
    for (size_t at = 0; at < data.size(); at += piece)
        out.push_back({type, Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + piece))});
    return out;
}

Bytes JhdrData(uint32_t width, uint32_t height, uint8_t colourType, uint8_t depth, uint8_t alphaDepth,
               uint8_t alphaCompression)
{
    Bytes out;
    Put32(out, width);
    Put32(out, height);
    // Brings the data to 16 bytes, with the colour type at offset 8 and the alpha depth at 12,
    // where DecodeReference reads them.
    out.insert(out.end(), {colourType, depth, 8, 0, alphaDepth, alphaCompression, 0, 0});
    return out;
}

Bytes Corpus(const std::string &name) { return ReadFile(CorpusPath("jng/" + name)); }

Bytes ModuleDecode::Pixels() const { return jpegtest::Packed(bitmap); }

ModuleDecode DecodeWithModule(const Bytes &file, const DecodeOptions &options)
{
    ModuleDecode out;
    MemoryStream stream(file);
    stream.readChunk = options.readChunk;
    stream.readLimit = options.readLimit;
    stream.failSeeks = options.failSeeks;
    Handle handle(FMT_KIND_JNG, Functions(&stream, options.progress), options.value);
    out.pages = fmt_GetPagesCount(handle.get());
    out.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &out.info);
    // Without page information there is no size for a bitmap, so it stays empty and answer keeps
    // its 0xDEAD mark.
    if (out.infoAnswer != 0) return out;
    out.bitmap = Bitmap(out.info.Width, out.info.Height, BitsPerPixel(out.info.PixelKind), kPadding);
    // Filled row by row so that the padding keeps its own pattern and a write past a row's end
    // shows.
    for (uint32_t y = 0; y < out.bitmap.height; ++y) std::memset(out.bitmap.row(y), options.fill, out.bitmap.rowBytes());
    out.answer = fmt_DecodePage(handle.get(), 0, out.bitmap.bits.data(), out.palette.data(), &out.colourCount,
                                options.properties ? options.properties->get() : nullptr, &out.flags);
    return out;
}

uint8_t OverWhite(uint32_t sample, uint32_t alpha)
{
    // Rounded division by 255 done with shifts. Sample 0 at alpha 128 gives t = 32385 + 128 =
    // 32513, then (32513 + 127) >> 8 = 127.
    uint32_t t = sample * alpha + 255 * (255 - alpha) + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

Bytes DecodeGreyWithLibpng(const Bytes &idat, uint32_t width, uint32_t height, uint8_t depth)
{
    Bytes png(kPngSignature, kPngSignature + 8);
    Bytes ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    // The zero after the depth is PNG's grey colour type. A depth that PNG does not allow makes
    // libpng fail, and the caller gets an empty result.
    ihdr.insert(ihdr.end(), {depth, 0, 0, 0, 0});
    PutChunk(png, {"IHDR", ihdr});
    PutChunk(png, {"IDAT", idat});
    PutChunk(png, {"IEND", {}});
    Bytes out(size_t(width) * height);
    return RunLibpng(&png, &out, width, height) ? out : Bytes();
}

Reference DecodeReference(const Bytes &file)
{
    Reference ref;
    std::vector<Chunk> chunks = ParseChunks(file);
    if (chunks.empty() || chunks[0].type != "JHDR" || chunks[0].data.size() != 16) return ref;
    const Bytes &jhdr = chunks[0].data;
    const uint8_t colourType = jhdr[8] == 129 ? 14 : jhdr[8];
    jpegtest::Reference colour = jpegtest::DecodeReference(Concatenated(chunks, {"JDAT"}));
    if (!colour.ok) return ref;
    // The size is the JPEG stream's, not the JHDR's, and the alpha has to match it.
    ref.width = colour.width;
    ref.height = colour.height;
    ref.channels = colour.components;
    ref.pixels = colour.pixels;
    ref.colour = colour.pixels;
    if (colourType != 12 && colourType != 14) {
        ref.ok = true;
        return ref;
    }
    Bytes alpha;
    Bytes jpegAlpha = Concatenated(chunks, {"JDAA", "JdAA"});
    if (!jpegAlpha.empty()) {
        jpegtest::Reference a = jpegtest::DecodeReference(jpegAlpha);
        // Returns with ok false although the colour fields are already filled, so callers must
        // test ok first.
        if (!a.ok || a.width != ref.width || a.height != ref.height || a.components != 1) return ref;
        alpha = a.pixels;
    } else {
        alpha = DecodeGreyWithLibpng(Concatenated(chunks, {"IDAT"}), ref.width, ref.height, jhdr[12]);
        if (alpha.empty()) return ref;
    }
    // One alpha value serves all channels of a pixel: with three channels, bytes 3 to 5 use
    // alpha[1].
    for (size_t i = 0; i < ref.pixels.size(); ++i) ref.pixels[i] = OverWhite(ref.pixels[i], alpha[i / ref.channels]);
    ref.alpha = alpha;
    ref.ok = true;
    return ref;
}

}  // namespace jngtest
