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

// What a benchmark needs of one test image: the compressed bytes for the decoders, and the pixels
// with their description for the encoders and for sizing bitmaps.
struct Picture {
    std::vector<uint8_t> file;
    PageInfo info{};
    Bitmap bitmap;  // the decoded page, the source of the encodes
};

// Decodes a file through the module on first use and caches it, so loading stays outside the timed
// part. The reference remains valid because map nodes do not move.
const Picture &Load(const std::string &name)
{
    static std::map<std::string, Picture> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    Picture &p = cache[name];
    p.file = ReadFile(BenchPath(name));
    MemoryStream stream(p.file);
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    // The page info has to come first, as the bitmap is sized from its width, height and pixel
    // kind. Any failure aborts, since no benchmark can run without its picture.
    if (fmt_GetPageInfo(handle.get(), 0, &p.info) != 0) std::abort();
    p.bitmap = Bitmap(p.info.Width, p.info.Height, BitsPerPixel(p.info.PixelKind));
    std::vector<uint8_t> palette(1024);
    uint32_t colours = 0, flags = 0;
    if (fmt_DecodePage(handle.get(), 0, p.bitmap.bits.data(), palette.data(), &colours, nullptr, &flags) != 0)
        std::abort();
    return p;
}

// value: the creation value, FMT_OPTIONS(FMT_OPT_SCALE_1_8) for thumbnails.
void LibjpegEncodeOnce(const Picture &p, std::vector<uint8_t> &out, int quality, bool progressive = false);

// The bench photo as a camera or web file has it: libjpeg-turbo's defaults (4:2:0) at quality 85,
// sequential or progressive.
const Picture &Reencoded(const std::string &name, bool progressive)
{
    // This cache is separate from Load's, so the plain name can stand for the sequential variant
    // here without clashing with the original file. The progressive one gets a suffix.
    static std::map<std::string, Picture> cache;
    auto found = cache.find(name + (progressive ? "/progressive" : ""));
    if (found != cache.end()) return found->second;
    const Picture &source = Load(name);
    Picture &p = cache[name + (progressive ? "/progressive" : "")];
    // Twice the source length is only a starting size; LibjpegEncodeOnce copes with a longer
    // result.
    std::vector<uint8_t> out(source.file.size() * 2);
    LibjpegEncodeOnce(source, out, 85, progressive);
    p.file = out;
    p.info = source.info;
    // These are the pixels of the source, not a decode of the new file. The thumbnail benchmarks
    // use only file and info.
    p.bitmap = source.bitmap;
    return p;
}

// The caller sizes bitmap for the output that value selects, so a 1/8 decode comes with a bitmap
// of an eighth of the width and height. Creating the handle is part of the measured time.
void ModuleDecodeOnce(LeanStream &stream, Bitmap &bitmap, uint32_t value = 0)
{
    // The stream is shared by all iterations and stands wherever the last decode left it, so it is
    // rewound first.
    stream.position = 0;
    Handle handle(FMT_KIND_JPEG, LeanFunctions(&stream), value);
    PageInfo info{};
    uint8_t palette[1024];
    uint32_t colours = 0, flags = 0;
    if (fmt_GetPageInfo(handle.get(), 0, &info) != 0 ||
        fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette, &colours, nullptr, &flags) != 0)
        std::abort();
}

void LibjpegDecodeOnce(const Picture &p, Bitmap &bitmap, unsigned int scaleDenominator = 1)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, p.file.data(), (unsigned long)p.file.size());
    jpeg_read_header(&info, TRUE);
    // The scale must be set between these two calls: jpeg_read_header resets it to 1/1 and
    // jpeg_start_decompress computes the output size from it.
    info.scale_denom = scaleDenominator;
    jpeg_start_decompress(&info);
    // output_height is the scaled height, so the same loop serves full and 1/8 decodes.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.row(info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

void ModuleEncodeOnce(const Picture &p, LeanStream &stream, PageProperties *properties)
{
    // Starting at 0 makes each encode write over the previous one in the same stream.
    stream.position = 0;
    Handle handle(FMT_KIND_JPEG, LeanFunctions(&stream));
    // The null palette and zero colour count go with pixels that are stored directly, as RGB or
    // gray.
    if (fmt_EncodePage(handle.get(), properties, p.info.Width, p.info.Height, p.bitmap.bits.data(), nullptr, 0, 0) != 0)
        std::abort();
}

// out holds the file on return, resized to its length.
void LibjpegEncodeOnce(const Picture &p, std::vector<uint8_t> &out, int quality, bool progressive)
{
    // Anything other than RGB is encoded as a single gray component.
    bool colour = p.info.PixelKind == PIXEL_RGB;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // The library is offered the vector's own memory. If the file outgrows it, jpeg_mem_dest's
    // manager allocates a larger block and changes buffer, which the comparison at the end
    // detects.
    unsigned char *buffer = out.data();
    unsigned long size = (unsigned long)out.size();
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.info.Width;
    info.image_height = p.info.Height;
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set before. Quality and progression adjust
    // the defaults and therefore follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(p.bitmap.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Only a block allocated by the library is freed; the vector's memory remains its own. In the
    // other case the data is already in place and out is just cut to the length written.
    if (buffer != out.data()) {
        out.assign(buffer, buffer + size);
        std::free(buffer);
    } else {
        out.resize(size);
    }
}

void Decode(benchmark::State &state, const char *name)
{
    const Picture &p = Load(name);
    LeanStream stream;
    stream.input = &p.file;
    Bitmap bitmap(p.info.Width, p.info.Height, BitsPerPixel(p.info.PixelKind));
    // Both decoders write to the same bitmap, so neither has an advantage from the memory it is
    // given.
    Paired(state, "libjpeg", [&] { ModuleDecodeOnce(stream, bitmap); }, [&] { LibjpegDecodeOnce(p, bitmap); });
}

// A 1/8 thumbnail against the module's own full decode (target: at most 0.2), and against
// libjpeg-turbo's 1/8 decode (djpeg -scale 1/8) for the module's overhead.
// variant 0: the bench file; 1: re-encoded at quality 85; 2: the same, progressive.
const Picture &Variant(const char *name, int variant) { return variant ? Reencoded(name, variant == 2) : Load(name); }

void Thumbnail(benchmark::State &state, const char *name, int variant)
{
    const Picture &p = Variant(name, variant);
    LeanStream stream;
    stream.input = &p.file;
    Bitmap full(p.info.Width, p.info.Height, BitsPerPixel(p.info.PixelKind));
    // Sizes are rounded up, as libjpeg-turbo does when scaling: a width of 1000 gives 125 and 1001
    // gives 126. Rounding down would leave no room for the last partial column or row.
    Bitmap eighth((p.info.Width + 7) / 8, (p.info.Height + 7) / 8, BitsPerPixel(p.info.PixelKind));
    const uint32_t scaled = FMT_OPTIONS(FMT_OPT_SCALE_1_8);
    // The module is its own peer here, and both decodes share one stream because each rewinds it.
    Paired(state, "full-decode", [&] { ModuleDecodeOnce(stream, eighth, scaled); }, [&] { ModuleDecodeOnce(stream, full); });
}

void ThumbnailOverhead(benchmark::State &state, const char *name, int variant)
{
    const Picture &p = Variant(name, variant);
    LeanStream stream;
    stream.input = &p.file;
    Bitmap eighth((p.info.Width + 7) / 8, (p.info.Height + 7) / 8, BitsPerPixel(p.info.PixelKind));
    const uint32_t scaled = FMT_OPTIONS(FMT_OPT_SCALE_1_8);
    // The denominator 8 asks libjpeg-turbo for the same scale as the module's option, so both fill
    // eighth completely.
    Paired(state, "libjpeg", [&] { ModuleDecodeOnce(stream, eighth, scaled); }, [&] { LibjpegDecodeOnce(p, eighth, 8); });
}

void Encode(benchmark::State &state, const char *name)
{
    const Picture &p = Load(name);
    bool colour = p.info.PixelKind == PIXEL_RGB;
    Properties props;
    // The properties tell the module the layout of the pixels, 24-bit colour or 8-bit gray, just
    // as LibjpegEncodeOnce derives it from PixelKind.
    props.SetInt(PROP_BPP, colour ? 24 : 8);
    props.SetInt(PROP_GRAY, colour ? 0 : 1);
    LeanStream stream;
    // Both outputs get their room before timing starts: twice the length of the original file.
    stream.output.resize(p.file.size() * 2);
    std::vector<uint8_t> out(p.file.size() * 2);
    Paired(state, "libjpeg", [&] { ModuleEncodeOnce(p, stream, props.get()); }, [&] {
        // The previous call cut out down to the length of its file, so it is grown again and every
        // encode starts with the same room.
        out.resize(p.file.size() * 2);
        LibjpegEncodeOnce(p, out, 75);
    });
}

// The console table, and the ratios kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // One summary row: ratio is the figure of interest, and module and engine are the times in
    // milliseconds of the module and its peer.
    struct Line {
        std::string name;
        double ratio, module, engine;
    };
    std::vector<Line> lines;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Runs without a ratio have nothing to add to the summary, but they still appear in
            // the table printed below.
            if (run.error_occurred || !run.counters.count("ratio")) continue;
            double peer = 0;
            // The peer's counter is named after the peer, so it is found by its ending: any
            // counter but module_ms that ends in "_ms". In "libjpeg_ms", 10 characters long, the
            // comparison starts at 7. The length test keeps that start from going below zero.
            // Without a match peer stays 0.
            for (const auto &counter : run.counters)
                if (counter.first != "module_ms" && counter.first.size() > 3 &&
                    counter.first.compare(counter.first.size() - 3, 3, "_ms") == 0)
                    peer = counter.second;
            lines.push_back({run.run_name.function_name, run.counters.at("ratio"), run.counters.at("module_ms"), peer});
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    for (const char *file : {"photo.jpg", "photo_gray.jpg"}) {
        benchmark::RegisterBenchmark((std::string("decode/") + file).c_str(), Decode, file)->MinTime(3);
        benchmark::RegisterBenchmark((std::string("encode/") + file).c_str(), Encode, file)->MinTime(3);
        // The numbers are the variants that Variant understands and also index suffix, so the two
        // must stay in the same order.
        for (int variant : {0, 1, 2}) {
            const char *suffix[] = {"", "@q85", "@q85-progressive"};
            std::string which = std::string(file) + suffix[variant];
            // The name is a temporary, which is fine because the library stores its own copy. file
            // is passed on as a pointer and stays valid since it refers to a string literal.
            benchmark::RegisterBenchmark(("thumbnail-vs-full/" + which).c_str(), Thumbnail, file, variant)->MinTime(3);
            benchmark::RegisterBenchmark(("thumbnail-vs-libjpeg/" + which).c_str(), ThumbnailOverhead, file, variant)
                ->MinTime(3);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmodule time / peer time, median of back-to-back pairs (target <= 1.03 against libjpeg-turbo;\n"
                "a 1/8 thumbnail <= 0.2 of the full decode)\n");
    // A ratio below 1 means the module's side was faster. For the thumbnail-vs-full rows the
    // second time is the module's full decode: 2 ms against 20 ms would show as 0.100.
    for (const RatioReporter::Line &line : reporter.lines)
        std::printf("  %-22s %.3f  (%.2f ms vs %.2f ms)\n", line.name.c_str(), line.ratio, line.module, line.engine);
    return 0;
}
