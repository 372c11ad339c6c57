/*
 * Builds PNG files chunk by chunk and decodes them twice, with the module and with libpng, into
 * forms that can be compared. DecodeWithModule keeps the module's bitmap and palette, and
 * ModuleRgb flattens them to red, green, blue bytes, the layout DecodeWithLibpng gives its
 * reference. That reference takes untransformed samples from libpng and does the palette lookup,
 * the blending over white and the 16-bit reduction in its own arithmetic. DecodeExpanded instead
 * has libpng expand the samples to 16 bits and returns four values per pixel.
 */
#include "png_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "libpng_memory.h"

namespace pngtest {
namespace {

void PutBE32(Bytes &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

// compressBound gives the largest size the result can have, so the buffer cannot be too small.
// compress2 then overwrites size with the length used, and the rest is cut off.
Bytes Deflate(const Bytes &raw, int level)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), level) != Z_OK) throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// A builder starts with the eight-byte PNG signature, which is why ChunkBytes drops eight bytes
// and FindChunk starts at offset 8.
PngBuilder::PngBuilder() : bytes_{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A} {}

// The length counts the data alone, while the CRC covers type and data, so those two are joined
// first. The type is written as given, without a check that it has four characters.
PngBuilder &PngBuilder::Chunk(const std::string &type, const Bytes &data)
{
    PutBE32(bytes_, uint32_t(data.size()));
    Bytes typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    bytes_.insert(bytes_.end(), typed.begin(), typed.end());
    PutBE32(bytes_, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    return *this;
}

// The two zeros are the compression and filter methods, the only ones PNG defines. Sizes, depth
// and colour type are not checked, so invalid headers can be built too.
PngBuilder &PngBuilder::Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint8_t interlace)
{
    Bytes d;
    PutBE32(d, width);
    PutBE32(d, height);
    d.insert(d.end(), {bitDepth, colourType, 0, 0, interlace});
    return Chunk("IHDR", d);
}

PngBuilder &PngBuilder::Text(const std::string &keyword, const std::string &text)
{
    Bytes d(keyword.begin(), keyword.end());
    d.push_back(0);
    d.insert(d.end(), text.begin(), text.end());
    return Chunk("tEXt", d);
}

PngBuilder &PngBuilder::ZText(const std::string &keyword, const std::string &text)
{
    Bytes d(keyword.begin(), keyword.end());
    d.push_back(0);
    // The first zero ends the keyword; this one is the compression method, deflate.
    d.push_back(0);
    Bytes z = Deflate(Bytes(text.begin(), text.end()));
    d.insert(d.end(), z.begin(), z.end());
    return Chunk("zTXt", d);
}

PngBuilder &PngBuilder::Phys(uint32_t x, uint32_t y, uint8_t unit)
{
    Bytes d;
    PutBE32(d, x);
    PutBE32(d, y);
    d.push_back(unit);
    return Chunk("pHYs", d);
}

// Cuts the stream into IDATs of piece bytes, the last one shorter: 10 bytes with piece 4 give 4, 4
// and 2. The empty IDATs follow each piece, the last included. An empty stream writes no IDAT, and
// piece must not be 0 or the loop would not advance.
PngBuilder &PngBuilder::Idat(const Bytes &compressed, size_t piece, int emptyBetween)
{
    for (size_t at = 0; at < compressed.size(); at += piece) {
        size_t n = std::min(piece, compressed.size() - at);
        Chunk("IDAT", Bytes(compressed.begin() + long(at), compressed.begin() + long(at + n)));
        for (int i = 0; i < emptyBetween; ++i) Chunk("IDAT", {});
    }
    return *this;
}

PngBuilder &PngBuilder::Iend() { return Chunk("IEND", {}); }

// Puts the filter byte before each row but does no filtering: for a type other than 0 the rows
// must already hold filtered bytes.
Bytes FilteredRows(const std::vector<Bytes> &rows, uint8_t filterType)
{
    Bytes out;
    for (const Bytes &row : rows) {
        out.push_back(filterType);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes ChunkBytes(const std::string &type, const Bytes &data)
{
    Bytes b = PngBuilder().Chunk(type, data).bytes();
    return Bytes(b.begin() + 8, b.end());
}

// A xorshift generator, so a seed gives the same bytes on every run. Zero would stay zero for
// ever, hence the + 1, which starts seed 0 at 1.
Bytes NoiseBytes(size_t n, uint32_t seed)
{
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 7);
    }
    return out;
}

// Returns the offset of the chunk's length field, four bytes before its type, or SIZE_MAX if there
// is none. The type is compared before the length is used, so a chunk whose data runs past the end
// is still found.
size_t FindChunk(const Bytes &file, const char *type)
{
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t length = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
        at += 12 + size_t(length);
    }
    return SIZE_MAX;
}

// The order matters: the page info sizes the bitmap that the decode writes into. The decode is
// called even after the info failed, so that its own answer can be tested.
ModuleResult DecodeWithModule(const Bytes &file, const DecodeOptions &options)
{
    ModuleResult r;
    testhost::MemoryStream stream(file);
    stream.readChunk = options.readChunk;
    stream.readLimit = options.readLimit;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream, options.progress), options.value);
    if (!handle) throw std::runtime_error("no PNG handle");
    if (options.countPages) r.pages = fmt_GetPagesCount(handle.get());
    r.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &r.info);
    // Drops whatever a failed call left in the info, so that it cannot size the bitmap.
    if (FMT_IS_ERROR(r.infoAnswer)) r.info = PageInfo{};
    r.bitmap = testhost::Bitmap(r.info.Width, r.info.Height, testhost::BitsPerPixel(r.info.PixelKind), options.padding);
    // A non-zero fill marks the row bytes beforehand, so a test can tell which ones the decode
    // left alone.
    if (options.fill)
        for (uint32_t y = 0; y < r.bitmap.height; ++y) std::memset(r.bitmap.row(y), options.fill, r.bitmap.rowBytes());
    r.decodeAnswer = fmt_DecodePage(handle.get(), 0, r.bitmap.bits.empty() ? nullptr : r.bitmap.bits.data(), r.palette,
                                    &r.colourCount, options.properties ? options.properties->get() : nullptr, &r.flags);
    return r;
}

// RGB rows are copied as they are. The other kinds go through the palette, grey included, whose
// entries are stored blue first and are turned round here.
Bytes ModuleRgb(const ModuleResult &result)
{
    const testhost::Bitmap &b = result.bitmap;
    Bytes rgb;
    rgb.reserve(size_t(b.width) * b.height * 3);
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint8_t *row = b.row(y);
        for (uint32_t x = 0; x < b.width; ++x) {
            uint32_t index;
            switch (result.info.PixelKind) {
            case PIXEL_RGB:
                rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3);
                // Goes on to the next pixel, past the palette lookup below.
                continue;
            case PIXEL_BILEVEL:
                index = (row[x / 8] >> (7 - x % 8)) & 1;
                break;
            default:
                index = row[x];
                break;
            }
            const uint8_t *entry = result.palette + 4 * index;
            rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    return rgb;
}

// Computes (255 * (255 - alpha) + colour * alpha) / 255, rounded to nearest, with shifts instead
// of a division. Colour 100 at alpha 128 gives t = 45313, then (45313 + 177) >> 8 = 177.
uint8_t ComposeOverWhite(uint32_t colour, uint32_t alpha)
{
    if (alpha == 255) return uint8_t(colour);
    if (alpha == 0) return 255;
    uint32_t t = 255 * (255 - alpha) + colour * alpha + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// Takes the high byte, plus one if the low byte exceeds it by more than 128: 0x0080 gives 0,
// 0x0081 gives 1. A high byte of 255 cannot overflow, since no low byte exceeds it.
uint8_t Reduce16(uint32_t sample)
{
    int high = int(sample >> 8), low = int(sample & 0xFF);
    return uint8_t(low - high > 128 ? high + 1 : high);
}

namespace {

// The libpng call sequence with plain locals only around its setjmp.
bool ReadRaw(const Bytes &file, Reference *ref, Bytes *rows, size_t *rowBytes, png_color *plte, int *plteCount,
             Bytes *alphas, png_color_16 *key, bool *hasKey)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);  // the module ignores CRCs
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, ct, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &ct, &interlace, nullptr, nullptr);
    ref->width = w;
    ref->height = h;
    ref->bitDepth = depth;
    ref->colourType = ct;
    ref->interlace = interlace;
    png_colorp palette;
    // Without a PLTE libpng leaves the count alone, so it is set to 0 here. The entries are copied
    // because libpng's own array goes away with the info struct.
    if (png_get_PLTE(png, info, &palette, plteCount) == 0) *plteCount = 0;
    for (int i = 0; i < *plteCount; ++i) plte[i] = palette[i];
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    if (png_get_tRNS(png, info, &trans, &transCount, &transColour)) {
        // For palette images tRNS is a list of alphas; for grey and RGB it is a single key colour.
        // DecodeWithLibpng uses the key for grey alone.
        if (ct == PNG_COLOR_TYPE_PALETTE) alphas->assign(trans, trans + transCount);
        if (transColour) {
            *key = *transColour;
            *hasKey = true;
        }
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    rows->assign(*rowBytes * h, 0);
    std::vector<png_bytep> pointers(h);
    for (png_uint_32 y = 0; y < h; ++y) pointers[y] = rows->data() + *rowBytes * y;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Sub-byte samples lie leftmost in the high bits: at depth 2, index 5 is bit 10, so byte 1 shifted
// right by 4.
uint32_t SampleAt(const uint8_t *row, uint32_t index, int depth)
{
    if (depth == 16) return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
    if (depth == 8) return row[index];
    uint32_t bit = index * uint32_t(depth);
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A grey sample as the module's 8-bit level.
uint32_t GreyLevel(uint32_t sample, int depth)
{
    // The factors stretch the largest sample to 255: 3 * 85 and 15 * 17.
    switch (depth) {
    case 1: return sample ? 255 : 0;
    case 2: return sample * 85;
    case 4: return sample * 17;
    case 16: return Reduce16(sample);
    default: return sample;
    }
}

// Used for colour types 2, 4 and 6, which PNG allows only at depths 8 and 16, so no sub-byte
// scaling is needed.
uint32_t To8(uint32_t sample, int depth) { return depth == 16 ? Reduce16(sample) : sample; }

}  // namespace

// A file libpng refuses comes back with ok false and error set, not as an exception.
Reference DecodeWithLibpng(const Bytes &file)
{
    Reference ref;
    Bytes rows, alphas;
    size_t rowBytes = 0;
    png_color plte[256];
    int plteCount = 0;
    png_color_16 key{};
    bool hasKey = false;
    if (!ReadRaw(file, &ref, &rows, &rowBytes, plte, &plteCount, &alphas, &key, &hasKey)) {
        ref.error = "libpng refused the file";
        return ref;
    }
    const int d = ref.bitDepth;
    const int ct = ref.colourType;
    // Depth 1 is bilevel for both grey and palette images. Grey with alpha counts as plain grey,
    // because the alpha is blended away below.
    ref.pixelKind = ct == 0 || ct == 3 ? (d == 1 ? PIXEL_BILEVEL : ct == 0 ? PIXEL_GRAY : PIXEL_INDEXED)
                                       : ct == 4 ? PIXEL_GRAY : PIXEL_RGB;
    // Grey tRNS: the palette entry of the key's level turns white, so every pixel of that level does.
    const int transparentLevel = ct == 0 && hasKey ? int(GreyLevel(key.gray, d) & 0xFF) : -1;
    for (uint32_t y = 0; y < ref.height; ++y) {
        const uint8_t *row = rows.data() + rowBytes * y;
        for (uint32_t x = 0; x < ref.width; ++x) {
            uint32_t r, g, b;
            switch (ct) {
            case 0: {
                r = g = b = GreyLevel(SampleAt(row, x, d), d);
                // Levels are compared after the reduction, so 16-bit samples that differ from the
                // key can match too: with key 0x0700, sample 0x0710 also has level 7 and turns
                // white. Without a key the level is -1, which matches nothing.
                if (int(r) == transparentLevel) r = g = b = 255;
                break;
            }
            // A tRNS key has no effect on RGB pixels here.
            case 2:
                r = To8(SampleAt(row, 3 * x, d), d);
                g = To8(SampleAt(row, 3 * x + 1, d), d);
                b = To8(SampleAt(row, 3 * x + 2, d), d);
                break;
            case 3: {
                uint32_t i = SampleAt(row, x, d);
                ref.indices.push_back(uint8_t(i));
                // tRNS may be shorter than the palette; entries beyond it are opaque.
                uint32_t a = i < alphas.size() ? alphas[i] : 255;
                r = ComposeOverWhite(plte[i].red, a);
                g = ComposeOverWhite(plte[i].green, a);
                b = ComposeOverWhite(plte[i].blue, a);
                break;
            }
            case 4:
                r = g = b = ComposeOverWhite(To8(SampleAt(row, 2 * x, d), d), To8(SampleAt(row, 2 * x + 1, d), d));
                break;
            // Colour type 6. Colour and alpha are both reduced to 8 bits before blending; blending
            // at 16 bits first could round differently.
            default: {
                uint32_t a = To8(SampleAt(row, 4 * x + 3, d), d);
                r = ComposeOverWhite(To8(SampleAt(row, 4 * x, d), d), a);
                g = ComposeOverWhite(To8(SampleAt(row, 4 * x + 1, d), d), a);
                b = ComposeOverWhite(To8(SampleAt(row, 4 * x + 2, d), d), a);
                break;
            }
            }
            ref.rgb.insert(ref.rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
        }
    }
    ref.ok = true;
    return ref;
}

Expanded DecodeExpanded(const Bytes &file)
{
    Expanded e;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    Bytes rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return e;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    // The file's own type and depth have to be read now, as png_read_update_info replaces them
    // with those of the expanded output. Bit 4 of the colour type means an alpha channel.
    e.colourType = png_get_color_type(png, info);
    e.bitDepth = png_get_bit_depth(png, info);
    e.transparent = (e.colourType & 4) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_tRNS_to_alpha(png);
    // With every sample widened to 16 bits, a pixel takes channels * 2 bytes, which the offsets
    // below rely on.
    png_set_expand_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    rows.assign(rowBytes * h, 0);
    std::vector<png_bytep> pointers(h);
    for (png_uint_32 y = 0; y < h; ++y) pointers[y] = rows.data() + rowBytes * y;
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // Pixel i is in row i / w, column i % w: with w = 3, pixel 7 is row 2, column 1.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t *p = rows.data() + (i / w) * rowBytes + (i % w) * channels * 2;
        uint16_t s[4];
        for (int k = 0; k < channels; ++k) s[k] = uint16_t(p[2 * k] << 8 | p[2 * k + 1]);
        const bool grey = channels <= 2;
        const uint16_t alpha = channels == 2 || channels == 4 ? s[channels - 1] : 65535;
        // Grey is repeated into all three colours, and pixels without an alpha channel get 65535,
        // so each pixel adds four values whatever the file's type.
        e.pixels.insert(e.pixels.end(), {s[0], grey ? s[0] : s[1], grey ? s[0] : s[2], alpha});
    }
    e.ok = true;
    return e;
}


}  // namespace pngtest
