/*
 * Encodes bitmaps through the module and examines the files it writes by means that do not depend
 * on it. EncodeWithModule gives the file's bytes, which the libpng reader, the chunk walk and
 * pngcheck each take whole. ReadRawImage fills a RawImage with rows still packed as in the file,
 * and Sample picks single values out of them. ChunkTypes and ImageData both build on Chunks, so
 * they see just what that walk accepts.
 */
#include "png_encode_fixtures.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "libpng_memory.h"

namespace pngtest {

// The save check and the encode run on the same handle, and the encode runs whatever the check
// answered. Both answers go back to the caller to test; only a missing handle throws here.
Encoded EncodeWithModule(testhost::Properties &properties, const testhost::Bitmap &bitmap, const uint8_t *palette,
                         uint32_t colourCount, testhost::ProgressRecorder *progress, uint32_t value)
{
    Encoded e;
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream, progress), value);
    if (!handle) throw std::runtime_error("no PNG handle");
    e.verifyAnswer = fmt_VerifySaveFMT(handle.get(), properties.get(), &e.pixelKind, &e.colourCount, &e.flags);
    e.answer = fmt_EncodePage(handle.get(), properties.get(), bitmap.width, bitmap.height,
                              bitmap.bits.empty() ? nullptr : bitmap.bits.data(), palette, colourCount, 0);
    e.file = stream.data;
    return e;
}

// Noise is copied through row(y), so the bitmap may lay out its rows as it likes. The same size,
// kind and seed give the same pixels.
testhost::Bitmap NoiseBitmap(uint32_t width, uint32_t height, uint32_t pixelKind, uint32_t seed)
{
    testhost::Bitmap b(width, height, testhost::BitsPerPixel(pixelKind));
    Bytes noise = NoiseBytes(size_t(b.rowBytes()) * height, seed);
    for (uint32_t y = 0; y < height; ++y)
        std::copy(noise.begin() + size_t(y) * b.rowBytes(), noise.begin() + size_t(y + 1) * b.rowBytes(), b.row(y));
    return b;
}

// Samples of all channels are numbered along the row, leftmost in the high bits. With depth 4 and
// one channel, x = 3 is bit 12: byte 1, shift 0, the low nibble. Nothing is range-checked.
uint32_t RawImage::Sample(uint32_t x, uint32_t y, uint32_t channel) const
{
    const uint8_t *row = rows.data() + rowBytes * y;
    const uint32_t index = x * uint32_t(channels) + channel;
    if (bitDepth == 16) return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
    const uint32_t bit = index * uint32_t(bitDepth);
    return (row[bit / 8] >> (8 - bitDepth - bit % 8)) & ((1u << bitDepth) - 1);
}

namespace {

// The libpng call sequence with plain locals only around its setjmp.
bool ReadRawImage(const Bytes &file, RawImage *image, Bytes *rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    // libpng reports errors by jumping back here, so a refused file ends in false with the fields
    // read so far left in *image.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, ct, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &ct, &interlace, nullptr, nullptr);
    image->width = w;
    image->height = h;
    image->bitDepth = depth;
    image->colourType = ct;
    image->interlace = interlace;
    image->channels = png_get_channels(png, info);
    png_colorp palette;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count))
        for (int i = 0; i < count; ++i) image->plte.insert(image->plte.end(), {palette[i].red, palette[i].green, palette[i].blue});
    // Makes png_read_image run all Adam7 passes. It must come before png_read_update_info, which
    // settles the row size asked for next.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image->rowBytes = png_get_rowbytes(png, info);
    rows->assign(image->rowBytes * h, 0);
    std::vector<png_bytep> pointers(h);
    for (png_uint_32 y = 0; y < h; ++y) pointers[y] = rows->data() + image->rowBytes * y;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

RawImage DecodeRawWithLibpng(const Bytes &file)
{
    RawImage image;
    image.ok = ReadRawImage(file, &image, &image.rows);
    return image;
}

// Each chunk takes 12 bytes besides its data: length, type and CRC. An IHDR of 13 bytes at offset
// 8 puts the next chunk at 33. The signature and CRCs are not checked, and a chunk running past
// the end stops the walk without an error.
std::vector<Chunk> Chunks(const Bytes &file)
{
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
        if (at + 12 + length > file.size()) break;
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

std::vector<std::string> ChunkTypes(const Bytes &file)
{
    std::vector<std::string> types;
    for (const Chunk &c : Chunks(file)) types.push_back(c.type);
    return types;
}

Bytes ImageData(const Bytes &file)
{
    Bytes data;
    for (const Chunk &c : Chunks(file))
        if (c.type == "IDAT") data.insert(data.end(), c.data.begin(), c.data.end());
    return data;
}

std::vector<std::string> SuiteFileNames()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(testhost::CorpusPath("png")))
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes it repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Scales 0..255 down to 0..max, rounding down: at depth 2, level 170 becomes 170 * 3 / 255 = 2.
void LevelsToSamples(testhost::Bitmap &b, uint32_t bitDepth)
{
    const uint32_t max = (1u << bitDepth) - 1;
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x) b.row(y)[x] = uint8_t(b.row(y)[x] * max / 255);
}

bool PngcheckAccepts(const Bytes &file, std::string *report)
{
    char path[] = FMT_TEMP_DIR "/fmt_pngcheck_XXXXXX";
    // mkstemp fills in the name in place and creates the file; the descriptor is not needed, as
    // WriteFile opens the path itself.
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("no temporary file");
    close(fd);
    testhost::WriteFile(path, file);
    std::string command = std::string("pngcheck ") + path + " 2>&1";
    std::FILE *p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run pngcheck");
    char buffer[512];
    report->clear();
    while (std::fgets(buffer, sizeof buffer, p)) *report += buffer;
    int status = pclose(p);
    std::remove(path);
    // If the shell cannot find pngcheck, its non-zero status also gives false, with the shell's
    // message in the report.
    return status == 0;
}

}  // namespace pngtest
