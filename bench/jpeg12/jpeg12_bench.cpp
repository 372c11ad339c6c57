// 12-bit JPEG decode and encode of the bench photo through the module's entry points beside the
// 12-bit engine (the same libjpeg-turbo build) called directly, in the same run. The engine works
// on its own 12-bit samples; the module on the host's 8-bit ones, scaled on the way. Prints module
// time / engine time for each; the target is a ratio of at most 1.03.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmtjpeg12.h>

#include "lean_stream.h"
#include "paired_timing.h"
#include "test_host.h"

using namespace testhost;

namespace {

// The photo as the host has it (8-bit bitmap), as the engine has it (12-bit samples, scaled by
// the module's rule), and as a 12-bit file written by the module.
struct Photo {
    // Size and pixel kind as fmt_GetPageInfo reports them for photo.jpg; both encoders and the
    // output bitmap take their dimensions from here.
    PageInfo info{};
    Bitmap bitmap;
    // Red, green and blue interleaved, each 0 to 4095; EngineEncodeOnce steps through them at
    // Width * 3 per row, so the rows must lie end to end without padding.
    std::vector<JSAMPLE> samples;
    std::vector<uint8_t> file;
};

// Builds the photo on the first call and hands out the same object afterwards. An empty file marks
// it as not yet built, which is why file is filled last. The benchmark library may call Decode and
// Encode several times while it settles on an iteration count, and this keeps those calls from
// preparing the photo again.
const Photo &Load()
{
    static Photo p;
    if (!p.file.empty()) return p;
    std::vector<uint8_t> source = ReadFile(BenchPath("photo.jpg"));
    MemoryStream in(source);
    Handle reader(FMT_KIND_JPEG, Functions(&in));
    uint8_t palette[1024];
    uint32_t colours = 0, flags = 0;
    if (fmt_GetPageInfo(reader.get(), 0, &p.info) != 0 || p.info.PixelKind != PIXEL_RGB) std::abort();
    p.bitmap = Bitmap(p.info.Width, p.info.Height, 24);
    if (fmt_DecodePage(reader.get(), 0, p.bitmap.bits.data(), palette, &colours, nullptr, &flags) != 0) std::abort();
    const uint32_t rowBytes = p.bitmap.rowBytes();
    // Scales 0..255 to 0..4095, with 127 added so that the division rounds to nearest: 128 gives
    // (524160 + 127) / 255 = 2056, where the exact value is 2055.5, and 255 gives 4095.
    for (uint32_t y = 0; y < p.info.Height; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) p.samples.push_back(JSAMPLE((p.bitmap.row(y)[x] * 4095 + 127) / 255));
    MemoryStream out;
    Handle writer(FMT_KIND_JPEG, Functions(&out));
    Properties props;
    // 36 bits per pixel are three channels of 12 bits, so the file made here is one the 12-bit
    // engine can decode directly.
    props.SetInt(PROP_BPP, 36);
    if (fmt_EncodePage(writer.get(), props.get(), p.info.Width, p.info.Height, p.bitmap.bits.data(), nullptr, 0, 0) != 0)
        std::abort();
    p.file = out.data;
    return p;
}

// One whole decode, including making and dropping the handle, as the engine's side also creates
// and destroys its state each time. The stream is rewound first, since the previous run left its
// position after the bytes it read.
void ModuleDecodeOnce(LeanStream &stream, Bitmap &bitmap)
{
    stream.position = 0;
    Handle handle(FMT_KIND_JPEG, LeanFunctions(&stream));
    PageInfo info{};
    uint8_t palette[1024];
    uint32_t colours = 0, flags = 0;
    if (fmt_GetPageInfo(handle.get(), 0, &info) != 0 ||
        fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette, &colours, nullptr, &flags) != 0)
        std::abort();
}

// The same file through the plain libjpeg sequence. The samples vector must already hold the whole
// image, because rows are written straight into it. jpeg_std_error ends the process on a fatal
// error, so no result is checked.
void EngineDecodeOnce(const Photo &p, std::vector<JSAMPLE> &samples)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, p.file.data(), (unsigned long)p.file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t rowSamples = size_t(info.output_width) * info.output_components;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + info.output_scanline * rowSamples;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// Writes over the bytes of the run before. The output must be sized beforehand, as LeanWrite
// refuses a write that would pass its end instead of growing it, and the encode then aborts.
void ModuleEncodeOnce(const Photo &p, LeanStream &stream, PageProperties *properties)
{
    stream.position = 0;
    Handle handle(FMT_KIND_JPEG, LeanFunctions(&stream));
    if (fmt_EncodePage(handle.get(), properties, p.info.Width, p.info.Height, p.bitmap.bits.data(), nullptr, 0, 0) != 0)
        std::abort();
}

void EngineEncodeOnce(const Photo &p, std::vector<uint8_t> &out)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = out.data();
    unsigned long size = (unsigned long)out.size();
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.info.Width;
    info.image_height = p.info.Height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, since the defaults are derived from it; the quality
    // call has to follow, or the defaults would replace its tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t rowSamples = size_t(p.info.Width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE *>(p.samples.data() + info.next_scanline * rowSamples);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest starts with the memory given to it and moves to a larger malloc block when
    // that fills up, leaving buffer pointing there; only such a block is freed here, as the first
    // one belongs to the vector.
    if (buffer != out.data()) std::free(buffer);
}

void Decode(benchmark::State &state)
{
    const Photo &p = Load();
    LeanStream stream;
    stream.input = &p.file;
    Bitmap bitmap(p.info.Width, p.info.Height, 24);
    std::vector<JSAMPLE> samples(p.samples.size());
    Paired(state, "engine", [&] { ModuleDecodeOnce(stream, bitmap); }, [&] { EngineDecodeOnce(p, samples); });
}

void Encode(benchmark::State &state)
{
    const Photo &p = Load();
    Properties props;
    props.SetInt(PROP_BPP, 36);
    LeanStream stream;
    // Twice the size of the module's own file leaves room for either encoder, so neither has to
    // allocate output while it is timed.
    stream.output.resize(p.file.size() * 2);
    std::vector<uint8_t> out(p.file.size() * 2);
    Paired(state, "engine", [&] { ModuleEncodeOnce(p, stream, props.get()); }, [&] { EngineEncodeOnce(p, out); });
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Line {
        std::string name;
        double ratio, module, engine;
    };
    std::vector<Line> lines;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Keeps the counters that Paired stored for the table printed at the end; a run that
        // failed or carries no ratio is left out. The name engine_ms comes from the peer name
        // "engine" handed to Paired.
        for (const Run &run : runs)
            if (!run.error_occurred && run.counters.count("ratio"))
                lines.push_back({run.run_name.function_name, run.counters.at("ratio"), run.counters.at("module_ms"),
                                 run.counters.at("engine_ms")});
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Each iteration holds one module run and one engine run, so the three seconds are shared
    // between the two.
    benchmark::RegisterBenchmark("decode12/photo.jpg", Decode)->MinTime(3);
    benchmark::RegisterBenchmark("encode12/photo.jpg", Encode)->MinTime(3);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmodule time / 12-bit engine time, median of back-to-back pairs (target <= 1.03)\n");
    for (const RatioReporter::Line &line : reporter.lines)
        std::printf("  %-22s %.3f  (%.2f ms vs %.2f ms)\n", line.name.c_str(), line.ratio, line.module, line.engine);
    return 0;
}
