// libjpeg-turbo behind JPEG_Core. Every libjpeg call runs inside a Fenced* helper that holds the
// setjmp and has only plain locals, so error_exit's longjmp never crosses a C++ frame; the helper
// answers the error code and the owner takes the libjpeg object down on the normal path.
#include "common/jpeg_core.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "api/errors.h"
#include "runtime/alloc.h"

namespace fmt {

namespace {

// libjpeg-turbo's Huffman coders take their fast path only while several kilobytes of a block
// group fit in the buffer (3 KB for 4:2:0 colour); large buffers keep the slow tail rare. The
// states holding them come from the heap kind, which reuses warm memory from one call to the next
// where fresh mappings would cost a page fault per 4 KB.
constexpr uint32_t kInputSize = 128 * 1024;
constexpr uint32_t kOutputSize = 128 * 1024;
constexpr uint32_t kDefaultDpi = 72;

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    uint32_t failAnswer;  ///< what a fatal libjpeg error answers (memory aside)
    uint32_t answer;      ///< the answer of the last fatal error
};

}  // namespace

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    jpeg_source_mgr source;
    JPEG_Core *core;
    bool sourceEnded;  ///< ReadCompressed answered 0; libjpeg now sees an inserted EOI
    bool dataRanOut;   ///< the entropy decoder needed bytes past the end: later rows are not real
    uint8_t *row;      ///< where libjpeg puts the row being decoded
    uint8_t *scratch;  ///< the engine's own row buffer
    uint8_t input[kInputSize];
};

struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegErrorTrap trap;
    jpeg_destination_mgr destination;
    JPEG_Core *core;
    uint8_t output[kOutputSize];
};

namespace {

JpegErrorTrap *TrapOf(j_common_ptr info)
{
    return reinterpret_cast<JpegErrorTrap *>(reinterpret_cast<char *>(info->err) - offsetof(JpegErrorTrap, manager));
}

void ExitWithError(j_common_ptr info)
{
    JpegErrorTrap *trap = TrapOf(info);
    trap->answer = info->err->msg_code == JERR_OUT_OF_MEMORY ? FMT_ERR_FAILED : trap->failAnswer;
    std::longjmp(trap->jump, 1);
}

// Called while libjpeg decodes the coefficients of a row group, before it writes the row out: the
// row is turned away from the host's bitmap into the engine's buffer, which is then discarded.
void NoteDataRanOut(JpegDecodeState *s)
{
    s->dataRanOut = true;
    s->row = s->scratch;
}

// The module writes no log: messages are dropped. A cut-off entropy segment is remembered.
void NoteMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;
    ++info->err->num_warnings;
    if (info->is_decompressor && info->err->msg_code == JWRN_HIT_MARKER) {
        auto *state = static_cast<JpegDecodeState *>(info->client_data);
        if (state->sourceEnded) NoteDataRanOut(state);
    }
}

void DropMessage(j_common_ptr) {}

void InstallTrap(JpegErrorTrap &trap, uint32_t failAnswer)
{
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = ExitWithError;
    trap.manager.emit_message = NoteMessage;
    trap.manager.output_message = DropMessage;
    trap.failAnswer = failAnswer;
}

JpegDecodeState *DecodeStateOf(j_decompress_ptr info) { return static_cast<JpegDecodeState *>(info->client_data); }
JpegEncodeState *EncodeStateOf(j_compress_ptr info) { return static_cast<JpegEncodeState *>(info->client_data); }

void InitSource(j_decompress_ptr info) { DecodeStateOf(info)->core->d_src_init_src(); }

boolean FillInput(j_decompress_ptr info)
{
    JpegDecodeState *s = DecodeStateOf(info);
    uint32_t n = s->core->ReadCompressed(s->input, kInputSize);
    if (n > kInputSize) n = kInputSize;
    if (n == 0) {
        // Like libjpeg's own sources: end the data with an EOI so the decoder stops cleanly.
        s->sourceEnded = true;
        // The arithmetic decoder pads with zeros and says nothing: treat its data as cut off.
        if (info->arith_code) NoteDataRanOut(s);
        s->input[0] = 0xFF;
        s->input[1] = JPEG_EOI;
        n = 2;
    }
    s->source.next_input_byte = s->input;
    s->source.bytes_in_buffer = n;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    if (count <= 0) return;
    while (size_t(count) > source->bytes_in_buffer) {
        count -= long(source->bytes_in_buffer);
        FillInput(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr info) { EncodeStateOf(info)->core->d_dst_init_dst(); }

boolean EmptyOutput(j_compress_ptr info)
{
    JpegEncodeState *s = EncodeStateOf(info);
    if (s->core->WriteCompressed(s->output, kOutputSize) != kOutputSize) ERREXIT(info, JERR_FILE_WRITE);
    s->destination.next_output_byte = s->output;
    s->destination.free_in_buffer = kOutputSize;
    return TRUE;
}

void TermDestination(j_compress_ptr info)
{
    JpegEncodeState *s = EncodeStateOf(info);
    uint32_t pending = kOutputSize - uint32_t(s->destination.free_in_buffer);
    if (pending && s->core->WriteCompressed(s->output, pending) != pending) ERREXIT(info, JERR_FILE_WRITE);
}

uint32_t FencedReadHeader(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_create_decompress(&s->info);
    s->info.client_data = s;
    s->info.src = &s->source;
    jpeg_read_header(&s->info, TRUE);
    return 0;
}

uint32_t FencedStartDecompress(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_start_decompress(&s->info);
    return 0;
}

// Decodes one row to s->row; libjpeg reads that pointer only when it writes the row out.
uint32_t FencedReadRow(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_read_scanlines(&s->info, &s->row, 1);
    return 0;
}

uint32_t FencedStartCompress(JpegEncodeState *s, uint32_t colour, uint32_t width, uint32_t height, int quality)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_create_compress(&s->info);
    s->info.client_data = s;
    s->info.dest = &s->destination;
    s->info.image_width = width;
    s->info.image_height = height;
    s->info.input_components = colour ? 3 : 1;
    s->info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, quality, TRUE);
    jpeg_start_compress(&s->info, TRUE);
    return 0;
}

uint32_t FencedWriteRow(JpegEncodeState *s, const uint8_t *row)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    JSAMPROW rows[1] = {const_cast<uint8_t *>(row)};  // libjpeg only reads its input rows
    jpeg_write_scanlines(&s->info, rows, 1);
    return 0;
}

uint32_t FencedFinishCompress(JpegEncodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_finish_compress(&s->info);
    return 0;
}

// The output colour space for the file's, or JCS_UNKNOWN when the engine cannot deliver it.
J_COLOR_SPACE OutputSpaceFor(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE:
        return JCS_GRAYSCALE;
    case JCS_YCbCr:
    case JCS_RGB:
        return JCS_RGB;
    case JCS_CMYK:
    case JCS_YCCK:
        return JCS_CMYK;  // libjpeg turns YCCK into CMYK; CmykRowToRgb does the rest
    default:
        return JCS_UNKNOWN;
    }
}

uint32_t DotsPerInch(uint8_t unit, uint16_t density)
{
    if (density == 0) return kDefaultDpi;
    if (unit == 1) return density;
    if (unit == 2) return (uint32_t(density) * 254 + 50) / 100;
    return kDefaultDpi;
}

uint8_t Multiply255(uint32_t a, uint32_t b) { return uint8_t((a * b + 127) / 255); }

// In place, left to right: pixel x's three bytes never overtake pixel x's four.
void CmykRowToRgb(uint8_t *row, uint32_t width, bool adobeInverted)
{
    const uint8_t *in = row;
    uint8_t *out = row;
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        uint32_t k = adobeInverted ? in[3] : 255u - in[3];
        uint32_t c = adobeInverted ? in[0] : 255u - in[0];
        uint32_t m = adobeInverted ? in[1] : 255u - in[1];
        uint32_t y = adobeInverted ? in[2] : 255u - in[2];
        out[0] = Multiply255(c, k);
        out[1] = Multiply255(m, k);
        out[2] = Multiply255(y, k);
    }
}

uint32_t DecodeRows(JpegDecodeState *s, JPEG_Core &core)
{
    uint32_t answer = FencedStartDecompress(s);
    if (IsError(answer)) return answer;
    if (s->dataRanOut) return FMT_ERR_DATA;  // a multi-scan file cut off inside a scan
    jpeg_decompress_struct &info = s->info;
    bool cmyk = info.out_color_space == JCS_CMYK;  // four bytes a pixel: never decoded into the target
    uint32_t rowBytes = info.output_width * (cmyk ? 3u : uint32_t(info.output_components));
    s->scratch = static_cast<uint8_t *>(AllocateBlock(info.output_width * uint32_t(info.output_components)));
    if (!s->scratch) return FMT_ERR_FAILED;
    while (info.output_scanline < info.output_height) {
        uint8_t *target = cmyk ? nullptr : core.RowTarget(rowBytes);
        s->row = target ? target : s->scratch;
        answer = FencedReadRow(s);
        if (IsError(answer)) break;
        if (s->dataRanOut) {
            answer = FMT_ERR_DATA;  // this row and the rest would be made up from missing data
            break;
        }
        if (cmyk) CmykRowToRgb(s->row, info.output_width, info.saw_Adobe_marker);
        core.WritePixels(s->row, rowBytes);
    }
    FreeBlock(s->scratch);
    s->scratch = nullptr;
    return answer;
}

uint32_t EncodeRows(JpegEncodeState *s, JPEG_Core &core, uint32_t colour, uint32_t width, uint32_t height,
                    int quality)
{
    uint32_t answer = FencedStartCompress(s, colour, width, height, quality);
    if (IsError(answer)) return answer;
    // The engine has checked the size against JPEG's limit, so this product fits.
    uint32_t rowBytes = width * (colour ? 3u : 1u);
    auto *row = static_cast<uint8_t *>(AllocateBlock(rowBytes));
    if (!row) return FMT_ERR_FAILED;
    for (uint32_t y = 0; y < height && !IsError(answer); ++y) answer = FencedWriteRow(s, core.ReadPixels(row, rowBytes));
    FreeBlock(row);
    return IsError(answer) ? answer : FencedFinishCompress(s);
}

}  // namespace

JPEG_Core::~JPEG_Core() { DiscardDecoder(); }

void JPEG_Core::DiscardDecoder()
{
    if (!decoder_) return;
    jpeg_destroy_decompress(&decoder_->info);
    FreeBlock(decoder_);
    decoder_ = nullptr;
}

uint32_t JPEG_Core::ReadPageInfo(uint32_t *width, uint32_t *height, uint32_t *components)
{
    DiscardDecoder();
    auto *s = static_cast<JpegDecodeState *>(AllocateBlock(sizeof(JpegDecodeState), ALLOC_HEAP));
    if (!s) return FMT_ERR_FAILED;
    decoder_ = s;
    s->core = this;
    s->source.init_source = InitSource;
    s->source.fill_input_buffer = FillInput;
    s->source.skip_input_data = SkipInput;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = TermSource;
    InstallTrap(s->trap, FMT_ERR_DATA);
    s->info.err = &s->trap.manager;

    uint32_t answer = FencedReadHeader(s);
    J_COLOR_SPACE output = IsError(answer) ? JCS_UNKNOWN : OutputSpaceFor(s->info.jpeg_color_space);
    if (output == JCS_UNKNOWN || s->sourceEnded) {
        DiscardDecoder();
        return IsError(answer) ? answer : FMT_ERR_DATA;
    }
    jpeg_decompress_struct &info = s->info;
    info.out_color_space = output;
    Colour = output == JCS_GRAYSCALE ? 0 : 1;
    Width = info.image_width;
    Height = info.image_height;
    Components = uint32_t(info.num_components);
    Precision = uint32_t(info.data_precision);
    bool physical = info.saw_JFIF_marker && info.density_unit != 0;
    ResolutionX = physical ? DotsPerInch(info.density_unit, info.X_density) : kDefaultDpi;
    ResolutionY = physical ? DotsPerInch(info.density_unit, info.Y_density) : kDefaultDpi;
    if (width) *width = Width;
    if (height) *height = Height;
    if (components) *components = Components;
    return 0;
}

uint32_t JPEG_Core::Decode(int)
{
    InputEnded = 0;
    if (!decoder_) {
        uint32_t answer = ReadPageInfo(nullptr, nullptr, nullptr);
        if (IsError(answer)) return answer;
    }
    uint32_t answer = DecodeRows(decoder_, *this);
    InputEnded = decoder_->sourceEnded ? 1 : 0;
    DiscardDecoder();
    return answer;
}

uint32_t JPEG_Core::Encode(uint32_t colour, uint32_t width, uint32_t height, int quality)
{
    if (Precision != 8) return FMT_ERR_FAILED;  // no 12-bit engine: refuse rather than write 8-bit data
    auto *s = static_cast<JpegEncodeState *>(AllocateBlock(sizeof(JpegEncodeState), ALLOC_HEAP));
    if (!s) return FMT_ERR_FAILED;
    s->core = this;
    s->destination.init_destination = InitDestination;
    s->destination.empty_output_buffer = EmptyOutput;
    s->destination.term_destination = TermDestination;
    InstallTrap(s->trap, FMT_ERR_FAILED);
    s->info.err = &s->trap.manager;
    encoder_ = s;
    uint32_t answer = EncodeRows(s, *this, colour, width, height, quality);
    encoder_ = nullptr;
    jpeg_destroy_compress(&s->info);
    FreeBlock(s);
    return answer;
}

uint32_t JPEG_Core::WriteCompressed(const uint8_t *, uint32_t) { return 0; }

const uint8_t *JPEG_Core::ReadPixels(uint8_t *buffer, uint32_t) { return buffer; }

uint32_t JPEG_Core::ReadCompressed(uint8_t *, uint32_t) { return 0; }

uint8_t *JPEG_Core::RowTarget(uint32_t) { return nullptr; }

void JPEG_Core::WritePixels(const uint8_t *, uint32_t) {}

void JPEG_Core::d_src_init_src()
{
    decoder_->source.next_input_byte = decoder_->input;
    decoder_->source.bytes_in_buffer = 0;
}

void JPEG_Core::d_dst_init_dst()
{
    encoder_->destination.next_output_byte = encoder_->output;
    encoder_->destination.free_in_buffer = kOutputSize;
}

}  // namespace fmt
