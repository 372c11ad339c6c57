// One JPEG engine over one build of libjpeg-turbo, included once by jpeg_engine8.cpp and once by
// jpeg_engine12.cpp after that build's renamed libjpeg header; JSAMPLE is its sample type. The
// 8-bit build decodes rows straight into the host's bitmap; the 12-bit build decodes to its own
// row and scales the samples into the host's (and the other way when encoding).
//
// Every libjpeg call runs inside a Fenced* helper that holds the setjmp and has only plain locals,
// so error_exit's longjmp never crosses a C++ frame; the helper answers the error code and the
// owner takes the libjpeg object down on the normal path.
#pragma once
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/errors.h"
#include "api/limits.h"
#include "codec/jpeg/jpeg_core.h"
#include "codec/jpeg/jpeg_engine.h"
#include "codec/jpeg/jpeg_quality.h"
#include "codec/jpeg/jpeg_samples.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

constexpr bool kHostSamples = BITS_IN_JSAMPLE == 8;  ///< libjpeg's samples are the host's bytes
constexpr uint32_t kOutputSize = 128 * 1024;
constexpr uint32_t kDefaultDpi = 72;
const uint8_t kEndMarker[2] = {0xFF, JPEG_EOI};
// libjpeg-turbo's own tools turn away files of more than 500 scans: encoders write a dozen or so,
// and every scan is a pass over the whole image, so thousands of them on a large page cost minutes.
constexpr int kMaxScans = 500;

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    uint32_t failAnswer;  ///< what a fatal libjpeg error answers (memory aside)
    uint32_t answer;      ///< the answer of the last fatal error
};

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegErrorTrap trap;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    JPEG_Core *core;
    JpegInput *input;
    bool sourceEnded;  ///< the input ended; libjpeg now sees an inserted EOI
    bool dataRanOut;   ///< the entropy decoder needed bytes past the end of the data: later rows are not real
    JDIMENSION cutIMcuRow;  ///< with dataRanOut: the iMCU row the data ended in
    bool damaged;      ///< libjpeg warned that the data is corrupt or cut short, and went on
    bool betweenScans; ///< libjpeg reads the markers after a scan of a multi-scan file
    JSAMPLE *row;      ///< where libjpeg puts the row being decoded
    JSAMPLE *scratch;  ///< the engine's own row
    uint8_t *hostRow;  ///< 12-bit only: the host bytes of a row that is not decoded in place
};

struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegErrorTrap trap;
    jpeg_destination_mgr destination;
    JPEG_Core *core;
    JSAMPLE *samples;  ///< 12-bit only: the host's row scaled
    uint8_t output[kOutputSize];
};

JpegErrorTrap *TrapOf(j_common_ptr info)
{
    return reinterpret_cast<JpegErrorTrap *>(reinterpret_cast<char *>(info->err) - offsetof(JpegErrorTrap, manager));
}

// libjpeg asks for backing store when a decode needs more than its memory limit: memory, as when
// an allocation fails.
bool IsMemoryError(int code) { return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE; }

void ExitWithError(j_common_ptr info)
{
    JpegErrorTrap *trap = TrapOf(info);
    trap->answer = IsMemoryError(info->err->msg_code) ? FMT_ERR_FAILED : trap->failAnswer;
    std::longjmp(trap->jump, 1);
}

// libjpeg reports progress from inside its fenced calls, as it reads each scan: the jump lands in
// the same traps as its own errors.
void LimitScans(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans) return;
    JpegErrorTrap *trap = TrapOf(info);
    trap->answer = FMT_ERR_DATA;
    std::longjmp(trap->jump, 1);
}

// Called while libjpeg decodes the coefficients of a row group, before it writes the row out.
// Unless the core keeps the cut row, the row is turned away from the host's bitmap into the
// engine's buffer, which is then discarded.
void NoteDataRanOut(JpegDecodeState *s)
{
    if (!s->dataRanOut) s->cutIMcuRow = s->info.input_iMCU_row;
    s->dataRanOut = true;
    if (!s->core->KeepCutRow) s->row = s->scratch;
}

// The output rows of the iMCU rows above imcuRow.
uint32_t RowsAbove(const jpeg_decompress_struct &info, JDIMENSION imcuRow)
{
    const uint64_t rowsPerIMcu = uint64_t(info.max_v_samp_factor) * uint64_t(info.min_DCT_scaled_size);
    const uint64_t rows = uint64_t(imcuRow) * rowsPerIMcu;
    return rows < info.output_height ? uint32_t(rows) : info.output_height;
}

// The rows a decode whose data ran out hands out: those above the iMCU row the data ended in, or
// with KeepCutRow that row too, as libjpeg decodes it (the blocks past the end mid-grey).
uint32_t RowsWithData(const JpegDecodeState *s)
{
    return RowsAbove(s->info, s->cutIMcuRow + (s->core->KeepCutRow ? 1 : 0));
}

// How far a row loop decodes. In a single-scan file whose data ran out, the cut row is kept by
// stopping after it (without KeepCutRow, the row being decoded was turned away already, and the
// loop stops at it); a multi-scan file's rows were settled when its scans were read.
uint32_t RowsToDecode(const JpegDecodeState *s, uint32_t rows, bool singleScan)
{
    if (!singleScan || !s->dataRanOut || !s->core->KeepCutRow) return rows;
    const uint32_t reached = RowsWithData(s);
    return reached < rows ? reached : rows;
}

// A single-scan row turned away when the data ran out (without KeepCutRow).
bool RowTurnedAway(const JpegDecodeState *s, bool singleScan)
{
    return singleScan && s->dataRanOut && !s->core->KeepCutRow;
}

// Warnings that the pixels are not what the file meant: corrupt or missing entropy data, a
// broken progression. The rest (an unknown JFIF revision, a bad ICC marker) leave the pixels alone.
bool IsDataWarning(int code) { return code != JWRN_JFIF_MAJOR && code != JWRN_BOGUS_ICC; }

bool IsRestartMarker(int marker) { return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7; }

// The module writes no log: messages are dropped. Damage is remembered, as djpeg and viewers
// report it, and so is a scan whose entropy data ended early: at the end of the input (where an EOI
// is inserted) or at a marker other than a restart marker, after which libjpeg decodes no more of
// the scan. (After a restart marker out of place it picks up again at the next interval.)
void NoteMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;
    ++info->err->num_warnings;
    if (!info->is_decompressor) return;
    auto *state = static_cast<JpegDecodeState *>(info->client_data);
    const int code = info->err->msg_code;
    if (IsDataWarning(code)) state->damaged = true;
    if (code != JWRN_HIT_MARKER) return;
    if (state->sourceEnded || !IsRestartMarker(reinterpret_cast<j_decompress_ptr>(info)->unread_marker))
        NoteDataRanOut(state);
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

void InitSource(j_decompress_ptr info)
{
    info->src->next_input_byte = nullptr;
    info->src->bytes_in_buffer = 0;
    DecodeStateOf(info)->core->d_src_init_src();
}

boolean FillInput(j_decompress_ptr info)
{
    JpegDecodeState *s = DecodeStateOf(info);
    const uint8_t *data = nullptr;
    uint32_t n = 0;
    if (!FillJpegInput(*s->input, *s->core, &data, &n)) ERREXIT(info, JERR_OUT_OF_MEMORY);
    if (n == 0) {
        if (!s->sourceEnded) WARNMS(info, JWRN_JPEG_EOF);
        s->sourceEnded = true;
        // Between the scans of a multi-scan file libjpeg is told to wait instead: an EOI read inside
        // a marker segment cut short would make it fail, losing the scans read. FencedReadScans
        // ends the image there.
        if (s->betweenScans) return FALSE;
        // Like libjpeg's own sources: end the data with an EOI so the decoder stops cleanly.
        // The arithmetic decoder pads with zeros and says nothing: treat its data as cut off.
        if (info->arith_code) NoteDataRanOut(s);
        data = kEndMarker;
        n = 2;
    }
    s->source.next_input_byte = data;
    s->source.bytes_in_buffer = n;
    return TRUE;
}

// A segment cut off by the end of the input is skipped up to there: the EOI then supplied (or the
// wait between scans) comes next.
void SkipInput(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    if (count <= 0) return;
    while (size_t(count) > source->bytes_in_buffer) {
        count -= long(source->bytes_in_buffer);
        source->bytes_in_buffer = 0;
        if (!FillInput(info) || DecodeStateOf(info)->sourceEnded) return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr info)
{
    JpegEncodeState *s = EncodeStateOf(info);
    s->destination.next_output_byte = s->output;
    s->destination.free_in_buffer = kOutputSize;
    s->core->d_dst_init_dst();
}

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
    s->info.progress = &s->progress;
    const uint64_t limit = JpegDecodeMemoryLimit();  // clamped where long has 32 bits
    s->info.mem->max_memory_to_use = long(limit < uint64_t(LONG_MAX) ? limit : LONG_MAX);
    if (s->core->KeepMarkers) {
        jpeg_save_markers(&s->info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&s->info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&s->info, JPEG_COM, 0xFFFF);
    }
    jpeg_read_header(&s->info, TRUE);
    return 0;
}

// The profile the APP2 chunks make, joined in their order; *profile stays null when they make none.
uint32_t FencedReadIcc(JpegDecodeState *s, JOCTET **profile, unsigned int *length)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    if (!jpeg_read_icc_profile(&s->info, profile, length)) *profile = nullptr;
    return 0;
}

void HandOverMarkers(JpegDecodeState *s)
{
    for (jpeg_saved_marker_ptr m = s->info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 || m->marker == JPEG_COM)
            s->core->TakeMarker(m->marker, m->data, m->data_length);
    JOCTET *profile = nullptr;
    unsigned int length = 0;
    if (IsError(FencedReadIcc(s, &profile, &length)) || !profile) return;
    s->core->TakeMarker(kJpegIccMarker, profile, length);
    free(profile);  // libjpeg hands the joined profile over from malloc
}

// What the file says beyond the frame: coding, sampling, the unit and the quality its tables suggest.
void ReadCodingDetails(const jpeg_decompress_struct &info, JpegHeader &header)
{
    header.Progressive = info.progressive_mode ? 1 : 0;
    header.Sampling = uint32_t(info.comp_info[0].h_samp_factor) << 4 | uint32_t(info.comp_info[0].v_samp_factor);
    header.DensityUnit = info.saw_JFIF_marker ? info.density_unit : 0;
    // The frame header's table number is checked by libjpeg only when decoding starts.
    const int number = info.comp_info[0].quant_tbl_no;
    const JQUANT_TBL *table = number >= 0 && number < NUM_QUANT_TBLS ? info.quant_tbl_ptrs[number] : nullptr;
    if (table) header.Quality = EstimateJpegQuality(table->quantval);
}

// A frame larger than its container's page gets no more memory than a frame of that page would.
void LimitMemoryToPage(jpeg_decompress_struct &info, uint64_t pagePixels)
{
    uint64_t page = pagePixels * kJpegDecodeBytesPerPixel;
    if (page < kMinJpegPageMemory) page = kMinJpegPageMemory;
    if (page < uint64_t(info.mem->max_memory_to_use)) info.mem->max_memory_to_use = long(page);
}

// The output size at the core's scale; rows are then decoded at that size.
uint32_t FencedScaleOutput(JpegDecodeState *s, uint32_t denominator)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    s->info.scale_num = 1;
    s->info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&s->info);
    return 0;
}

// Zigzag positions of the coefficients in natural (row-major) order.
const uint8_t kZigzagOfNatural[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                      3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                      10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                      21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// A scaled IDCT of size n reads only the coefficients of the top-left n x n corner. A progressive
// file whose later scans only refine other coefficients need not be read past the scans that
// complete those: a 1/8 thumbnail needs the DC scans alone.
bool ScaledCoefficientsComplete(const jpeg_decompress_struct &info)
{
    for (int c = 0; c < info.num_components; ++c) {
        const int size = info.comp_info[c].DCT_scaled_size;
        for (int u = 0; u < size; ++u)
            for (int v = 0; v < size; ++v)
                if (info.coef_bits[c][kZigzagOfNatural[u * 8 + v]] != 0) return false;
    }
    return true;
}

bool ReadsPartOfTheScans(const jpeg_decompress_struct &info)
{
    if (!info.progressive_mode) return false;
    for (int c = 0; c < info.num_components; ++c)
        if (info.comp_info[c].DCT_scaled_size >= DCTSIZE) return false;
    return true;
}

uint32_t FencedStartDecompress(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_start_decompress(&s->info);
    return 0;
}

// Reads the scans of a multi-scan file into libjpeg's whole-image buffers, up to the end of the
// image, or with partial up to the scan that completes the coefficients the scaled output needs;
// *rows: the rows the data reaches. A first scan whose data ends early leaves the rows below
// without any coefficient, and every later scan would cost a pass over the whole frame: reading
// stops there, with the rows above, so a small file claiming a huge frame costs what its data
// covers. Data that ends in a later scan leaves every row with its earlier scans; the rest of the
// input is read as libjpeg reads it, with nothing more to decode.
uint32_t FencedReadScans(JpegDecodeState *s, bool partial, uint32_t *rows)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    for (;;) {
        const int status = jpeg_consume_input(&s->info);
        s->betweenScans = status == JPEG_SCAN_COMPLETED;
        if (status == JPEG_REACHED_EOI) break;
        if (partial && status == JPEG_SCAN_COMPLETED && ScaledCoefficientsComplete(s->info)) break;
        // The input ended between scans (the source waits there): every scan read is whole, and
        // the image ends as if the next marker were EOI.
        if (status == JPEG_SUSPENDED) s->info.unread_marker = JPEG_EOI;
        if (s->info.input_scan_number > kMaxScans) return FMT_ERR_DATA;
        if (!s->dataRanOut || s->info.input_scan_number > 1) continue;
        const uint32_t reached = RowsWithData(s);
        if (reached < *rows) *rows = reached;
        break;
    }
    s->betweenScans = false;
    return 0;
}

// Reads the rest of the input up to the end marker, as djpeg does, for the warnings it may bring
// (bytes between the data and the marker).
uint32_t FencedFinish(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    if (s->info.buffered_image) jpeg_finish_output(&s->info);
    jpeg_finish_decompress(&s->info);
    return 0;
}

uint32_t FencedStartOutput(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_start_output(&s->info, s->info.input_scan_number);
    return 0;
}

// Decodes one row to s->row; libjpeg reads that pointer only when it writes the row out.
uint32_t FencedReadRow(JpegDecodeState *s)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_read_scanlines(&s->info, &s->row, 1);
    return 0;
}

bool IsSamplingFactor(uint32_t f) { return f == 1 || f == 2 || f == 4; }

void ApplySettings(jpeg_compress_struct &info, const JpegEncodeSettings &settings)
{
    jpeg_set_quality(&info, settings.Quality, TRUE);
    const uint32_t h = settings.Sampling >> 4, v = settings.Sampling & 0xF;
    if (settings.Colour && IsSamplingFactor(h) && IsSamplingFactor(v)) {
        info.comp_info[0].h_samp_factor = int(h);
        info.comp_info[0].v_samp_factor = int(v);
    }
    if (settings.Progressive) jpeg_simple_progression(&info);
    if (settings.WriteDensity) {
        info.density_unit = UINT8(settings.DensityUnit);
        info.X_density = UINT16(settings.DensityX);
        info.Y_density = UINT16(settings.DensityY);
    }
}

void WriteMarkers(JpegEncodeState *s)
{
    JpegMarkerOut m{};
    for (uint32_t i = 0; s->core->MarkerToWrite(i, m); ++i) {
        if (m.Code == kJpegIccMarker) {
            jpeg_write_icc_profile(&s->info, m.Data, m.Length);
            continue;
        }
        jpeg_write_m_header(&s->info, int(m.Code), m.PrefixLength + m.Length);
        for (uint32_t k = 0; k < m.PrefixLength; ++k) jpeg_write_m_byte(&s->info, m.Prefix[k]);
        for (uint32_t k = 0; k < m.Length; ++k) jpeg_write_m_byte(&s->info, m.Data[k]);
    }
}

uint32_t FencedStartCompress(JpegEncodeState *s, const JpegEncodeSettings &settings)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    jpeg_create_compress(&s->info);
    s->info.client_data = s;
    s->info.dest = &s->destination;
    s->info.image_width = settings.Width;
    s->info.image_height = settings.Height;
    s->info.input_components = settings.Colour ? 3 : 1;
    s->info.in_color_space = settings.Colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s->info);
    ApplySettings(s->info, settings);
    jpeg_start_compress(&s->info, TRUE);
    WriteMarkers(s);
    return 0;
}

uint32_t FencedWriteRow(JpegEncodeState *s, const JSAMPLE *row)
{
    if (setjmp(s->trap.jump)) return s->trap.answer;
    JSAMPROW rows[1] = {const_cast<JSAMPLE *>(row)};  // libjpeg only reads its input rows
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

JpegDecodeState *StateOf(JpegDecoder *decoder) { return reinterpret_cast<JpegDecodeState *>(decoder); }

void DestroyDecoder(JpegDecoder *decoder)
{
    JpegDecodeState *s = StateOf(decoder);
    if (!s) return;
    jpeg_destroy_decompress(&s->info);
    FreeBlock(s);
}

uint32_t ReadHeader(JPEG_Core &core, JpegInput &input, JpegDecoder **decoder, JpegHeader &header)
{
    header = JpegHeader{};
    auto *s = static_cast<JpegDecodeState *>(AllocateBlock(sizeof(JpegDecodeState)));
    *decoder = reinterpret_cast<JpegDecoder *>(s);
    if (!s) return FMT_ERR_FAILED;
    s->core = &core;
    s->input = &input;
    s->source.init_source = InitSource;
    s->source.fill_input_buffer = FillInput;
    s->source.skip_input_data = SkipInput;
    s->source.resync_to_restart = jpeg_resync_to_restart;
    s->source.term_source = TermSource;
    s->progress.progress_monitor = LimitScans;
    InstallTrap(s->trap, FMT_ERR_DATA);
    s->info.err = &s->trap.manager;

    uint32_t answer = FencedReadHeader(s);
    jpeg_decompress_struct &info = s->info;
    header.Precision = uint32_t(info.data_precision);
    if (IsError(answer)) return answer;
    J_COLOR_SPACE output = OutputSpaceFor(info.jpeg_color_space);
    if (output == JCS_UNKNOWN || s->sourceEnded) return FMT_ERR_DATA;
    // Refused before jpeg_start_decompress sizes its buffers by the frame.
    if (!PageSizeAllowed(info.image_width, info.image_height)) return FMT_ERR_DATA;
    if (core.PagePixels) LimitMemoryToPage(info, core.PagePixels);
    info.out_color_space = output;
    answer = FencedScaleOutput(s, core.ScaleDenominator);
    if (IsError(answer)) return answer;
    header.Colour = output == JCS_GRAYSCALE ? 0 : 1;
    header.Width = info.output_width;
    header.Height = info.output_height;
    header.Components = uint32_t(info.num_components);
    bool physical = info.saw_JFIF_marker && info.density_unit != 0;
    header.ResolutionX = physical ? DotsPerInch(info.density_unit, info.X_density) : kDefaultDpi;
    header.ResolutionY = physical ? DotsPerInch(info.density_unit, info.Y_density) : kDefaultDpi;
    ReadCodingDetails(info, header);
    if (core.KeepMarkers) HandOverMarkers(s);
    return 0;
}

// The host bytes of the row just decoded: in place for 8 bits, scaled into target (or the engine's
// host row) for 12. A template, so that only the branch of this engine's sample type is compiled.
template <typename Sample>
uint8_t *HostBytesOfRow(Sample *row, uint8_t *target, uint8_t *own, uint32_t count, TwelveToHostRow scale)
{
    if constexpr (sizeof(Sample) == 1) {
        return row;
    } else {
        uint8_t *out = target ? target : own;
        scale(row, out, count);
        return out;
    }
}

// Multi-scan files are read in libjpeg's buffered-image mode, so that the engine, not libjpeg,
// decides how much of the input to read before the rows are made.
uint32_t StartRows(JpegDecodeState *s, uint32_t *rows)
{
    const bool multiScan = jpeg_has_multiple_scans(&s->info);
    const bool partial = ReadsPartOfTheScans(s->info);
    s->info.buffered_image = multiScan ? TRUE : FALSE;
    // Without smoothing, the output from complete coefficients is the output from all scans.
    if (partial) s->info.do_block_smoothing = FALSE;
    uint32_t answer = FencedStartDecompress(s);
    *rows = s->info.output_height;
    if (IsError(answer) || !multiScan) return answer;
    answer = FencedReadScans(s, partial, rows);
    if (IsError(answer)) return answer;
    return FencedStartOutput(s);
}

// The row just decoded as host-order uint16 samples of 0 to 4095 in out: 12-bit samples as they
// are, 8-bit ones scaled; CMYK becomes RGB in 12 bits, the stored values being the inverted inks
// (jpeg_samples.h), so each channel is the product of the stored channel and K.
template <typename Sample>
void WideSamplesOfRow(const Sample *row, uint16_t *out, uint32_t width, uint32_t components, bool cmyk)
{
    auto wide = [](Sample v) -> uint32_t {
        if constexpr (sizeof(Sample) == 1) return uint32_t(EightToTwelve(v));
        return uint32_t(v);
    };
    if (!cmyk) {
        for (uint32_t i = 0; i < width * components; ++i) out[i] = uint16_t(wide(row[i]));
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const Sample *p = row + 4 * x;
        const uint32_t k = wide(p[3]);
        for (uint32_t c = 0; c < 3; ++c) out[3 * x + c] = uint16_t(wide(p[c]) * k / kTwelveBitMax);
    }
}

// The rows the data reaches for WideSamples: each through the engine's own row, then widened into
// the target.
uint32_t DecodeWideRows(JpegDecodeState *s, JPEG_Core &core, uint32_t rows, bool singleScan)
{
    jpeg_decompress_struct &info = s->info;
    const bool cmyk = info.out_color_space == JCS_CMYK;
    const uint32_t components = cmyk ? 3u : uint32_t(info.output_components);
    const uint32_t samples = info.output_width * uint32_t(info.output_components);
    const uint32_t rowBytes = info.output_width * components * 2;
    s->scratch = static_cast<JSAMPLE *>(AllocateBlock(samples * uint32_t(sizeof(JSAMPLE))));
    // Twice the row: the widened samples, then the host's copy when it gives no target.
    s->hostRow = static_cast<uint8_t *>(AllocateBlock(2 * rowBytes));
    if (!s->scratch || !s->hostRow) return FMT_ERR_FAILED;
    uint16_t *wide = reinterpret_cast<uint16_t *>(s->hostRow);
    uint8_t *copy = s->hostRow + rowBytes;
    uint32_t answer = 0;
    while (info.output_scanline < RowsToDecode(s, rows, singleScan)) {
        s->row = s->scratch;
        answer = FencedReadRow(s);
        if (IsError(answer)) break;
        if (RowTurnedAway(s, singleScan)) {
            answer = FMT_ERR_DATA;
            break;
        }
        WideSamplesOfRow(s->row, wide, info.output_width, components, cmyk);
        uint8_t *target = core.RowTarget(rowBytes);
        uint8_t *out = target ? target : copy;
        std::memcpy(out, wide, rowBytes);
        core.WritePixels(out, rowBytes);
    }
    return answer;
}

// After the rows: a page the data did not reach to its end, and what follows the data.
uint32_t FinishRows(JpegDecodeState *s, uint32_t answer, uint32_t rows)
{
    jpeg_decompress_struct &info = s->info;
    if (IsError(answer)) return answer;
    if (rows < info.output_height) return FMT_ERR_DATA;  // the rest has no data
    // Every row is there: what follows the data can only make the page damaged. A scaled decode
    // that needed only some of the scans leaves the rest unread.
    if (info.buffered_image && !jpeg_input_complete(&info)) return 0;
    if (IsError(FencedFinish(s))) s->damaged = true;
    return 0;
}

uint32_t DecodeRowsWith(JpegDecodeState *s, JPEG_Core &core)
{
    uint32_t rows = 0;  // the rows the data reaches
    uint32_t answer = StartRows(s, &rows);
    if (IsError(answer)) return answer;
    if (rows == 0) return FMT_ERR_DATA;
    jpeg_decompress_struct &info = s->info;
    // In a multi-scan file every scan has been read: running out of data there was dealt with.
    const bool singleScan = !info.buffered_image;
    if (core.WideSamples) {
        answer = DecodeWideRows(s, core, rows, singleScan);
        return FinishRows(s, answer, RowsToDecode(s, rows, singleScan));
    }
    bool cmyk = info.out_color_space == JCS_CMYK;  // four bytes a pixel: never decoded into the target
    const uint32_t samples = info.output_width * uint32_t(info.output_components);
    const uint32_t rowBytes = info.output_width * (cmyk ? 3u : uint32_t(info.output_components));
    s->scratch = static_cast<JSAMPLE *>(AllocateBlock(samples * uint32_t(sizeof(JSAMPLE))));
    if (!s->scratch) return FMT_ERR_FAILED;
    if constexpr (!kHostSamples) {
        s->hostRow = static_cast<uint8_t *>(AllocateBlock(samples));
        if (!s->hostRow) return FMT_ERR_FAILED;
    }
    const TwelveToHostRow scale = TwelveToHostRoutine();
    while (info.output_scanline < RowsToDecode(s, rows, singleScan)) {
        uint8_t *target = cmyk ? nullptr : core.RowTarget(rowBytes);
        if constexpr (kHostSamples)
            s->row = target ? reinterpret_cast<JSAMPLE *>(target) : s->scratch;
        else
            s->row = s->scratch;
        answer = FencedReadRow(s);
        if (IsError(answer)) break;
        if (RowTurnedAway(s, singleScan)) {
            answer = FMT_ERR_DATA;  // this row and the rest would be made up from missing data
            break;
        }
        uint8_t *row = HostBytesOfRow(s->row, target, s->hostRow, samples, scale);
        if (cmyk) CmykRowToRgb(row, info.output_width);
        core.WritePixels(row, rowBytes);
    }
    return FinishRows(s, answer, RowsToDecode(s, rows, singleScan));
}

uint32_t DecodeRows(JpegDecoder *decoder, JpegDecodeReport *report)
{
    JpegDecodeState *s = StateOf(decoder);
    uint32_t answer = DecodeRowsWith(s, *s->core);
    FreeBlock(s->scratch);
    FreeBlock(s->hostRow);
    s->scratch = nullptr;
    s->hostRow = nullptr;
    report->InputEnded = s->sourceEnded;
    report->Damaged = s->damaged || s->sourceEnded;
    return answer;
}

// The host's row as libjpeg's samples: where it lies for 8 bits, scaled into own for 12, or for
// wide rows (host-order uint16 samples of 0 to 4095) taken as they are, clamped to 12 bits.
template <typename Sample>
const Sample *SamplesOfRow(const uint8_t *row, Sample *own, uint32_t count, HostToTwelveRow scale, bool wide)
{
    if constexpr (sizeof(Sample) == 1) {
        return row;
    } else {
        if (!wide) {
            scale(row, own, count);
            return own;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);  // a host row need not be 2-byte aligned
            own[i] = Sample(v > kTwelveBitMax ? kTwelveBitMax : v);
        }
        return own;
    }
}

uint32_t EncodeRows(JpegEncodeState *s, JPEG_Core &core, const JpegEncodeSettings &settings)
{
    uint32_t answer = FencedStartCompress(s, settings);
    if (IsError(answer)) return answer;
    const uint32_t height = settings.Height;
    // The engine has checked the size against JPEG's limit, so these products fit.
    const uint32_t rowBytes = settings.Width * (settings.Colour ? 3u : 1u);
    const bool wide = !kHostSamples && core.WideSamples;
    const uint32_t hostRowBytes = rowBytes * (wide ? 2u : 1u);
    auto *row = static_cast<uint8_t *>(AllocateBlock(hostRowBytes));
    if (!row) return FMT_ERR_FAILED;
    if constexpr (!kHostSamples) {
        s->samples = static_cast<JSAMPLE *>(AllocateBlock(rowBytes * uint32_t(sizeof(JSAMPLE))));
        if (!s->samples) answer = FMT_ERR_FAILED;
    }
    const HostToTwelveRow scale = HostToTwelveRoutine();
    for (uint32_t y = 0; y < height && !IsError(answer); ++y)
        answer = FencedWriteRow(s, SamplesOfRow(core.ReadPixels(row, hostRowBytes), s->samples, rowBytes, scale, wide));
    FreeBlock(row);
    FreeBlock(s->samples);
    s->samples = nullptr;
    return IsError(answer) ? answer : FencedFinishCompress(s);
}

uint32_t Encode(JPEG_Core &core, const JpegEncodeSettings &settings)
{
    auto *s = static_cast<JpegEncodeState *>(AllocateBlock(sizeof(JpegEncodeState), ALLOC_HEAP));
    if (!s) return FMT_ERR_FAILED;
    s->core = &core;
    s->destination.init_destination = InitDestination;
    s->destination.empty_output_buffer = EmptyOutput;
    s->destination.term_destination = TermDestination;
    InstallTrap(s->trap, FMT_ERR_FAILED);
    s->info.err = &s->trap.manager;
    uint32_t answer = EncodeRows(s, core, settings);
    jpeg_destroy_compress(&s->info);
    FreeBlock(s);
    return answer;
}

const JpegEngine kEngine = {BITS_IN_JSAMPLE, ReadHeader, DecodeRows, DestroyDecoder, Encode};

}  // namespace
}  // namespace fmt
