// JPEG decode and encode through the module's entry points beside libjpeg-turbo used directly, on
// the same files in the same run. Prints module time / libjpeg-turbo time for each; the module's
// overhead target is a ratio of at most 1.03.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <jpeglib.h>

#include "lean_stream.h"
#include "paired_timing.h"
#include "test_host.h"

using namespace testhost;

namespace {

struct Picture {
    std::vector<uint8_t> file;
    PageInfo info{};
    Bitmap bitmap;  // the decoded page, the source of the encodes
};

const Picture &Load(const std::string &name)
{
    static std::map<std::string, Picture> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    Picture &p = cache[name];
    p.file = ReadFile(BenchPath(name));
    MemoryStream stream(p.file);
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    if (fmt_GetPageInfo(handle.get(), 0, &p.info) != 0) std::abort();
    p.bitmap = Bitmap(p.info.Width, p.info.Height, BitsPerPixel(p.info.PixelKind));
    std::vector<uint8_t> palette(1024);
    uint32_t colours = 0, flags = 0;
    if (fmt_DecodePage(handle.get(), 0, p.bitmap.bits.data(), palette.data(), &colours, nullptr, &flags) != 0)
        std::abort();
    return p;
}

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

void LibjpegDecodeOnce(const Picture &p, Bitmap &bitmap)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, p.file.data(), (unsigned long)p.file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.row(info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void ModuleEncodeOnce(const Picture &p, LeanStream &stream, PageProperties *properties)
{
    stream.position = 0;
    Handle handle(FMT_KIND_JPEG, LeanFunctions(&stream));
    if (fmt_EncodePage(handle.get(), properties, p.info.Width, p.info.Height, p.bitmap.bits.data(), nullptr, 0, 0) != 0)
        std::abort();
}

void LibjpegEncodeOnce(const Picture &p, std::vector<uint8_t> &out)
{
    bool colour = p.info.PixelKind == PIXEL_RGB;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = out.data();
    unsigned long size = (unsigned long)out.size();
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.info.Width;
    info.image_height = p.info.Height;
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(p.bitmap.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (buffer != out.data()) std::free(buffer);
}

void Decode(benchmark::State &state, const char *name)
{
    const Picture &p = Load(name);
    LeanStream stream;
    stream.input = &p.file;
    Bitmap bitmap(p.info.Width, p.info.Height, BitsPerPixel(p.info.PixelKind));
    Paired(state, "libjpeg", [&] { ModuleDecodeOnce(stream, bitmap); }, [&] { LibjpegDecodeOnce(p, bitmap); });
}

void Encode(benchmark::State &state, const char *name)
{
    const Picture &p = Load(name);
    bool colour = p.info.PixelKind == PIXEL_RGB;
    Properties props;
    props.SetInt(PROP_BPP, colour ? 24 : 8);
    props.SetInt(PROP_GRAY, colour ? 0 : 1);
    LeanStream stream;
    stream.output.resize(p.file.size() * 2);
    std::vector<uint8_t> out(p.file.size() * 2);
    Paired(state, "libjpeg", [&] { ModuleEncodeOnce(p, stream, props.get()); }, [&] { LibjpegEncodeOnce(p, out); });
}

// The console table, and the ratios kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Line {
        std::string name;
        double ratio, module, engine;
    };
    std::vector<Line> lines;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.counters.count("ratio"))
                lines.push_back({run.run_name.function_name, run.counters.at("ratio"), run.counters.at("module_ms"),
                                 run.counters.at("libjpeg_ms")});
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    for (const char *file : {"photo.jpg", "photo_gray.jpg"}) {
        benchmark::RegisterBenchmark((std::string("decode/") + file).c_str(), Decode, file)->MinTime(3);
        benchmark::RegisterBenchmark((std::string("encode/") + file).c_str(), Encode, file)->MinTime(3);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmodule time / libjpeg-turbo time, median of back-to-back pairs (target <= 1.03)\n");
    for (const RatioReporter::Line &line : reporter.lines)
        std::printf("  %-22s %.3f  (%.2f ms vs %.2f ms)\n", line.name.c_str(), line.ratio, line.module, line.engine);
    return 0;
}
