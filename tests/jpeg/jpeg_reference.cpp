/*
 * Produces expected results with libjpeg, hand-builds progressive streams, and drives the module
 * so that tests can compare the two. The two Run functions hold the libjpeg calls; their public
 * wrappers own the vectors and output buffers, because a libjpeg error leaves by longjmp and skips
 * destructors. ManyScanJpeg goes without the library and joins marker segments to entropy-coded
 * bits computed from the block count. DecodeWithModule asks for page information first, since that
 * sizes the bitmap the decode fills. Packed then strips the bitmap to the layout of
 * Reference::pixels.
 */
#include "jpeg_reference.h"

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace jpegtest {

using namespace testhost;

namespace {

// manager has to stay the first member: libjpeg hands back only the jpeg_error_mgr pointer, and
// Jump casts it to the Trap around it.
struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// error_exit must not return to libjpeg, and the default handler ends the process. The jump is
// valid only while the function that called setjmp is still running.
void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap *>(info->err)->jump, 1); }
// Messages are not printed; warnings are counted, as libjpeg's own handler does.
void Quiet(j_common_ptr info, int level)
{
    // Warnings come with a negative level; zero and above are trace messages, which are dropped.
    if (level < 0) ++info->err->num_warnings;
}

// Product of two 0..255 fractions, rounded to nearest: 200 and 100 give 20127 / 255 = 78, and 255
// and 255 give 255 again.
uint8_t Times(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

// The stored values are 255 - ink, with or without the Adobe marker.
void CmykToRgb(const uint8_t *cmyk, uint8_t *rgb, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *p = cmyk + x * 4;
        // With inverted inks, each factor is the light an ink lets through. No ink at all is 255 *
        // 255, so white; full black stores p[3] = 0 and makes all three channels 0.
        for (int i = 0; i < 3; ++i) rgb[x * 3 + i] = Times(p[i], p[3]);
    }
}

// Plain C-style body: nothing with a destructor lives across the setjmp.
// Finishes the decompression as djpeg does, reading up to the end marker: its failure there leaves
// the rows decoded, and counts as a warning.
bool RunReference(const std::vector<uint8_t> &bytes, uint32_t scaleDenominator, Reference *out,
                  std::vector<uint8_t> *cmykRow)
{
    jpeg_decompress_struct info;
    Trap trap;
    // The error manager goes in before jpeg_create_decompress, which can already report errors
    // through it.
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = Jump;
    trap.manager.emit_message = Quiet;
    // Changed between setjmp and longjmp, so without volatile its value after the jump would be
    // indeterminate.
    volatile bool rowsDone = false;
    if (setjmp(trap.jump)) {
        // The added 1 stands for the fatal error itself, which num_warnings does not include.
        out->warnings = uint32_t(trap.manager.num_warnings) + 1;
        jpeg_destroy_decompress(&info);
        return rowsDone;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK itself, so CmykToRgb serves both kinds of file.
    if (cmyk) info.out_color_space = JCS_CMYK;
    info.scale_num = 1;
    // The scale goes between jpeg_read_header, which resets it, and jpeg_start_decompress, which
    // works out the output size from it, rounding up: 227 x 149 at 1/8 becomes 29 x 19.
    info.scale_denom = scaleDenominator;
    jpeg_start_decompress(&info);
    out->width = info.output_width;
    out->height = info.output_height;
    out->components = cmyk ? 3 : uint32_t(info.output_components);
    out->sawJfif = info.saw_JFIF_marker;
    out->densityUnit = info.density_unit;
    out->densityX = info.X_density;
    out->densityY = info.Y_density;
    // Rows not reached before a fatal error stay zero.
    out->pixels.assign(size_t(out->width) * out->height * out->components, 0);
    cmykRow->assign(size_t(out->width) * 4, 0);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        uint8_t *target = out->pixels.data() + size_t(info.output_scanline) * out->width * out->components;
        JSAMPROW row = cmyk ? cmykRow->data() : target;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) CmykToRgb(cmykRow->data(), target, out->width);
    }
    // Set before the finish call, so an error raised there still returns true through the setjmp
    // branch.
    rowsDone = true;
    jpeg_finish_decompress(&info);
    out->warnings = uint32_t(trap.manager.num_warnings);
    jpeg_destroy_decompress(&info);
    return true;
}

// components 1, 3 or 4 (CMYK, with the Adobe marker when adobe is set).
bool RunEncode(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height, int components, bool adobe,
               int quality, bool progressive, unsigned char **buffer, unsigned long *size)
{
    jpeg_compress_struct info;
    Trap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = Jump;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // Given a null buffer and size 0, libjpeg allocates the memory and enlarges it as needed; the
    // caller frees it.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Picks the file's colour space from in_color_space, so that is set first. The Adobe flag and
    // the progression come later because this call would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (components == 4) info.write_Adobe_marker = adobe;
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    uint32_t rowBytes = width * uint32_t(components);
    while (info.next_scanline < info.image_height) {
        // The cast only satisfies libjpeg's non-const row type. packed must hold height * rowBytes
        // bytes, which is not checked.
        JSAMPROW row = const_cast<uint8_t *>(packed.data()) + size_t(info.next_scanline) * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Entropy-coded bits, with the 0x00 that follows every 0xFF byte.
class BitWriter {
public:
    // Appends the low bits of value, highest first: Put(5, 3) adds 1, 0, 1. The stuffed zero keeps
    // a decoder from reading a data byte 0xFF as the start of a marker.
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = uint8_t(byte_ << 1 | (value >> i & 1));
            if (++filled_ < 8) continue;
            out_.push_back(byte_);
            if (byte_ == 0xFF) out_.push_back(0);
            byte_ = 0;
            filled_ = 0;
        }
    }
    // Pads the last byte with ones, as JPEG wants.
    std::vector<uint8_t> Finish()
    {
        while (filled_ != 0) Put(1, 1);
        // The padding loop stops when Put completes the byte and resets filled_, so data ending on
        // a byte boundary gets no padding.
        return out_;
    }

private:
    std::vector<uint8_t> out_;
    uint8_t byte_ = 0;
    int filled_ = 0;
};

// The length is big-endian and counts its own two bytes but not the marker: an 18-byte Huffman
// table body gives 0x00 0x14. A body can have at most 65533 bytes.
void AppendSegment(std::vector<uint8_t> &out, uint8_t marker, const std::vector<uint8_t> &body)
{
    const size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), body.begin(), body.end());
}

// A DC scan's data: one "0" (no difference) for each of count blocks.
std::vector<uint8_t> ZeroDifferences(uint64_t count)
{
    std::vector<uint8_t> bytes(size_t(count / 8), 0);
    // Ten blocks give 0x00 and then 0xFF >> 2 = 0x3F. The last byte is at most 0x7F, so no zero
    // needs stuffing.
    if (count % 8) bytes.push_back(uint8_t(0xFF >> (count % 8)));  // padded with ones
    return bytes;
}

// An AC scan's data: end-of-band runs over every block. The only AC code, "0", is symbol 0xE0, a run
// of 2^14 blocks plus the next 14 bits; a run past the last block ends with the scan.
std::vector<uint8_t> EndOfBandRuns(uint64_t blocks)
{
    constexpr uint32_t kShortest = 1u << 14, kLongest = (1u << 15) - 1;
    BitWriter bits;
    for (uint64_t left = blocks; left > 0;) {
        // 40000 blocks take a run of 32767, leaving 7233, which is raised to the shortest run,
        // 16384. The min on the subtraction below keeps left from wrapping there.
        const uint32_t run = uint32_t(std::min<uint64_t>(std::max<uint64_t>(left, kShortest), kLongest));
        bits.Put(0, 1);
        bits.Put(run - kShortest, 14);
        left -= std::min<uint64_t>(run, left);
    }
    return bits.Finish();
}

}  // namespace

// Width and height must fit 16 bits, and components must not be 0, as the AC loop divides by it.
// With scans 0 or 1 only the DC scan is written.
std::vector<uint8_t> ManyScanJpeg(uint32_t width, uint32_t height, uint32_t scans, uint32_t components,
                                  uint32_t precision)
{
    std::vector<uint8_t> out = {0xFF, 0xD8};
    // The high nibble selects 16-bit entries for 12-bit precision, which is why each 1 then gets a
    // leading zero byte.
    std::vector<uint8_t> quant = {uint8_t(precision == 12 ? 0x10 : 0x00)};
    for (int i = 0; i < 64; ++i) {
        if (precision == 12) quant.push_back(0);
        quant.push_back(1);
    }
    AppendSegment(out, 0xDB, quant);
    std::vector<uint8_t> frame = {uint8_t(precision), uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                                  uint8_t(width), uint8_t(components)};
    // 0x11 is 1 x 1 sampling, so every component has the same number of blocks and one AC run
    // string fits them all.
    for (uint32_t c = 1; c <= components; ++c) frame.insert(frame.end(), {uint8_t(c), 0x11, 0});
    AppendSegment(out, 0xC2, frame);
    // Table 0 of each class has one code, "0": DC difference category 0, AC end-of-band run 0xE0.
    for (uint8_t tableClass : {0x00, 0x10}) {
        // Sixteen counts follow the class byte, one for each code length: one code of length 1,
        // then fifteen zeros.
        std::vector<uint8_t> table = {tableClass, 1};
        table.resize(table.size() + 15, 0);
        table.push_back(tableClass ? 0xE0 : 0x00);
        AppendSegment(out, 0xC4, table);
    }
    // Partial blocks count as whole ones: 17 x 9 gives 3 * 2 = 6.
    const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
    std::vector<uint8_t> dcScan = {uint8_t(components)};
    for (uint32_t c = 1; c <= components; ++c) dcScan.insert(dcScan.end(), {uint8_t(c), 0x00});
    dcScan.insert(dcScan.end(), {0, 0, 0});
    AppendSegment(out, 0xDA, dcScan);
    const std::vector<uint8_t> dc = ZeroDifferences(blocks * components);
    out.insert(out.end(), dc.begin(), dc.end());
    const std::vector<uint8_t> ac = EndOfBandRuns(blocks);
    for (uint32_t scan = 1; scan < scans; ++scan) {
        // Progressive AC scans may hold only one component. With three components the scans go 1,
        // 2, 3, 1 and so on, each covering coefficients 1 to 63.
        AppendSegment(out, 0xDA, {1, uint8_t((scan - 1) % components + 1), 0x00, 1, 63, 0});
        out.insert(out.end(), ac.begin(), ac.end());
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Reference DecodeReference(const std::vector<uint8_t> &bytes, uint32_t scaleDenominator)
{
    Reference out;
    // Lives here rather than in RunReference, so a longjmp cannot skip its destructor.
    std::vector<uint8_t> cmykRow;
    out.ok = RunReference(bytes, scaleDenominator, &out, &cmykRow);
    return out;
}

std::vector<uint8_t> EncodeReference(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height,
                                     bool colour, int quality, bool progressive)
{
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (RunEncode(packed, width, height, colour ? 3 : 1, false, quality, progressive, &buffer, &size))
        out.assign(buffer, buffer + size);
    // libjpeg allocates with malloc, hence free. A failed encode shows as an empty vector.
    std::free(buffer);
    return out;
}

std::vector<uint8_t> EncodeReferenceCmyk(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height,
                                         bool adobeMarker)
{
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    // Quality 100 brings every quantiser step down to 1, leaving little more than rounding loss.
    if (RunEncode(packed, width, height, 4, adobeMarker, 100, false, &buffer, &size)) out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

uint32_t ModuleDecode::RowsDelivered() const
{
    uint32_t rows = 0;
    for (const ProgressEvent &e : progress) rows += e.phase == PROGRESS_STEP;
    return rows;
}

ModuleDecode DecodeWithModule(MemoryStream &stream, PageProperties *properties, uint32_t value)
{
    ModuleDecode out;
    ProgressRecorder recorder;
    // Declared after recorder, so the handle is destroyed while the recorder it was given still
    // exists.
    Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder), value);
    out.infoAnswer = fmt_GetPageInfo(handle.get(), 0, &out.info);
    // answer is still 0 on this path, so callers must check infoAnswer first.
    if (out.infoAnswer != 0) return out;
    out.bitmap = Bitmap(out.info.Width, out.info.Height, BitsPerPixel(out.info.PixelKind), kPadding);
    out.answer = fmt_DecodePage(handle.get(), 0, out.bitmap.bits.data(), out.palette.data(), &out.colourCount,
                                properties, &out.flags);
    out.progress = recorder.events;
    return out;
}

ModuleDecode DecodeWithModule(const std::vector<uint8_t> &bytes, PageProperties *properties, uint32_t value)
{
    MemoryStream stream(bytes);
    return DecodeWithModule(stream, properties, value);
}

std::vector<uint8_t> Packed(const Bitmap &bitmap)
{
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < bitmap.height; ++y)
        out.insert(out.end(), bitmap.row(y), bitmap.row(y) + bitmap.rowBytes());
    return out;
}

// b must be at least as long as a. Equal arrays, empty ones too, give 99 instead of a division by
// zero; a difference of 1 in every sample gives about 48.1.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Values wrap at 256, so larger pictures have sharp edges: in a 16 x 16 colour one the last sample
// is 225 + 105 + 120 = 450, stored as 194.
std::vector<uint8_t> Gradient(uint32_t width, uint32_t height, bool colour)
{
    uint32_t components = colour ? 3 : 1;
    std::vector<uint8_t> out(size_t(width) * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                out[(size_t(y) * width + x) * components + c] = uint8_t((x * 255 / (width + 1) + y * 7 + c * 60) & 0xFF);
    return out;
}

std::vector<uint8_t> SmallJpeg(bool colour)
{
    return EncodeReference(Gradient(kSmallJpegSide, kSmallJpegSide, colour), kSmallJpegSide, kSmallJpegSide, colour,
                           90);
}

}  // namespace jpegtest
