// PNG encoding speed: the module through its entry points beside libpng writing the same pixels into
// memory at the same deflate level with every filter (palette images: filter None, as both choose),
// with output sizes, at the default level, at CLEV 4 (deflate 3), 2 (the fast deflater), 1 (stored) and
// 10 (deflate 9); the fast level beside fpnge (default and fastest settings) and libspng (its defaults).
// Then the share of the module's time spent choosing filters (vector and plain loops), and the memory
// one encode holds as the image grows taller.
#include <benchmark/benchmark.h>
#include <fpnge.h>
#include <png.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libpng_memory.h"
#include "median_reporter.h"
#include "png/png_writer.h"
#include "resident_memory.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A bench picture as the module's host hands it over, and as libpng is given it.
struct Source {
    std::string file;
    uint32_t bpp = 0, grey = 0;   // the save description
    uint32_t width = 0, height = 0;
    // One of PIXEL_RGB, PIXEL_INDEXED or PIXEL_GRAY, set by ReadPicture; the peers derive their
    // channel count from it.
    uint32_t pixelKind = 0;
    Bytes bits;                   // host rows, padded to 4 bytes
    uint32_t stride = 0;
    Bytes palette;                // host entries (blue, green, red, 0)
    // Palette entries in use; 0 when the file has no palette.
    uint32_t colours = 0;
    int colourType = 0;           // what libpng writes
    bool addAlpha = false;        // the module adds an opaque alpha channel
    Bytes rgba;                   // libpng is given that channel ready made, so it has less to do
};

// Both 8-bit pictures have the same bpp, so grey tells them apart: 8 with grey 0 means a palette
// here, a test main repeats to leave out benchmarks that do not apply.
const struct {
    const char *file;
    uint32_t bpp, grey;
} kSources[] = {{"photo_rgb8.png", 24, 0}, {"photo_rgba8.png", 32, 0}, {"photo_gray8.png", 8, 1}, {"photo_pal8.png", 8, 0}};

// libpng's 8-bit decode: colour as RGB (alpha dropped: the module writes it opaque), grey and
// palette as bytes.
bool ReadPicture(const Bytes &file, Source *s)
{
    // Fills in the size, the rows and the palette of *s from the file; SourceFor works out the
    // remaining fields from these.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_packing(png);
    // Has to come after the transforms, so that the channel count below is that of the rows
    // delivered: 3 for colour even where the file has alpha.
    png_read_update_info(png, info);
    s->width = png_get_image_width(png, info);
    s->height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    // A single channel may be grey or palette indices, so there the file's colour type decides.
    s->pixelKind = channels == 3 ? PIXEL_RGB : png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE ? PIXEL_INDEXED : PIXEL_GRAY;
    // Rows are padded to 4 bytes: at 3 channels a width of 1001 takes 3003 bytes and gets a stride
    // of 3004. The buffer is cleared first, which leaves the padding zero.
    s->stride = FmtStride(s->width, channels * 8);
    s->bits.assign(size_t(s->stride) * s->height, 0);
    std::vector<png_bytep> rows(s->height);
    for (uint32_t y = 0; y < s->height; ++y) rows[y] = s->bits.data() + size_t(y) * s->stride;
    png_read_image(png, rows.data());
    png_colorp plte;
    int count = 0;
    s->palette.assign(1024, 0);
    if (png_get_PLTE(png, info, &plte, &count)) {
        for (int i = 0; i < count; ++i) {
            // libpng lists red first, the host blue first; the fourth byte keeps the 0 from
            // assign.
            s->palette[4 * i] = plte[i].blue;
            s->palette[4 * i + 1] = plte[i].green;
            s->palette[4 * i + 2] = plte[i].red;
        }
    }
    s->colours = uint32_t(count);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Reads each picture once and keeps it for the benchmarks that share it, so decoding and preparing
// it stay outside the timed loops. References into the map remain valid as more pictures are
// added.
const Source &SourceFor(const std::string &file)
{
    static std::map<std::string, Source> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return it->second;
    Source s;
    for (const auto &k : kSources)
        if (file == k.file) s.file = k.file, s.bpp = k.bpp, s.grey = k.grey;
    if (!ReadPicture(testhost::ReadFile(testhost::BenchPath(file)), &s)) std::printf("cannot read %s\n", file.c_str());
    // Palette and grey follow from the pixels read, while for colour the save description decides:
    // 32 bits per pixel means RGB with alpha, although the alpha of the file itself was dropped.
    s.colourType = s.pixelKind == PIXEL_INDEXED ? PNG_COLOR_TYPE_PALETTE
                   : s.pixelKind == PIXEL_GRAY  ? PNG_COLOR_TYPE_GRAY
                   : s.bpp == 32                ? PNG_COLOR_TYPE_RGB_ALPHA
                                                : PNG_COLOR_TYPE_RGB;
    s.addAlpha = s.bpp == 32;
    if (s.addAlpha) {
        s.rgba.reserve(size_t(s.width) * s.height * 4);
        for (uint32_t y = 0; y < s.height; ++y) {
            const uint8_t *row = s.bits.data() + size_t(y) * s.stride;
            // Copies three bytes and adds a full alpha, leaving out the row padding: 10, 20, 30
            // becomes 10, 20, 30, 255. The rows of rgba are therefore width * 4 bytes apart, not
            // stride.
            for (uint32_t x = 0; x < s.width; ++x) s.rgba.insert(s.rgba.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0xFF});
        }
    }
    return cache.emplace(file, std::move(s)).first->second;
}

// Output size in bytes by benchmark name, such as module/photo_rgb8.png/7. The encode benchmarks
// store it after their loops and PrintRatios reads it; a repeated run replaces the earlier entry.
std::map<std::string, size_t> gSizes;

// One encode through the entry points; the stream keeps its memory between runs, as a host's file would.
size_t EncodeModuleOnce(const Source &s, uint32_t level, testhost::MemoryStream &stream)
{
    // Rewinding makes this encode write over the last one. The data may be longer than what is
    // written now, so the final position, not the length of the data, gives the size returned
    // below.
    stream.position = 0;
    testhost::Properties p;
    p.SetInt(PROP_BPP, s.bpp);
    p.SetInt(PROP_GRAY, s.grey);
    p.SetInt(PROP_CLEV, level);
    HostFunctions f = testhost::Functions(&stream);
    FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &f);
    uint32_t kind, colours, flags;
    fmt_VerifySaveFMT(h, p.get(), &kind, &colours, &flags);
    uint32_t answer = fmt_EncodePage(h, p.get(), s.width, s.height, s.bits.data(), s.palette.data(), s.colours, 0);
    fmt_DestroyInterface(h);
    // 0 stands for a failed encode, which a real file cannot be confused with, as it is never
    // empty.
    return answer == 0 ? stream.position : 0;
}

void EncodeModule(benchmark::State &state, const std::string &file, uint32_t level)
{
    const Source &s = SourceFor(file);
    testhost::MemoryStream stream;
    size_t size = 0;
    for (auto _ : state) {
        size = EncodeModuleOnce(s, level, stream);
        if (!size) state.SkipWithError("module encode failed");
    }
    gSizes["module/" + file + "/" + std::to_string(level)] = size;
}

// Collects what libpng writes; LibpngWrite finds it again through the io pointer given to
// png_set_write_fn.
struct LibpngSink {
    Bytes data;
};

void LibpngWrite(png_structp png, png_bytep bytes, png_size_t length)
{
    auto *sink = static_cast<LibpngSink *>(png_get_io_ptr(png));
    sink->data.insert(sink->data.end(), bytes, bytes + length);
}

// Does nothing, yet has to be passed: without a flush function libpng falls back to its own, which
// treats the io pointer as a stdio file.
void LibpngFlush(png_structp) {}

bool LibpngEncodeOnce(const Source &s, int zlibLevel, LibpngSink *sink, std::vector<png_bytep> *rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors in the calls below jump back here. The sink and the rows belong to the caller, so the
    // jump leaves them intact.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, LibpngWrite, LibpngFlush);
    png_set_IHDR(png, info, s.width, s.height, 8, s.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlibLevel);
    // Indices have no numeric closeness for a filter to exploit, so palette rows go out
    // unfiltered; the others let libpng weigh the five filters for each row.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.colourType == PNG_COLOR_TYPE_PALETTE ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    png_color plte[256];
    // Turns the host's blue, green, red order back into libpng's red, green, blue. The palette
    // must be set before png_write_info, which writes the chunks that precede the pixels.
    for (uint32_t i = 0; i < s.colours; ++i) plte[i] = {s.palette[4 * i + 2], s.palette[4 * i + 1], s.palette[4 * i]};
    if (s.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, plte, int(s.colours));
    png_write_info(png, info);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void EncodeLibpng(benchmark::State &state, const std::string &file, uint32_t level)
{
    const Source &s = SourceFor(file);
    std::vector<png_bytep> rows(s.height);
    // The two layouts step differently: the prepared RGBA rows are packed at width * 4, the host
    // rows lie stride bytes apart.
    for (uint32_t y = 0; y < s.height; ++y)
        rows[y] = s.addAlpha ? const_cast<uint8_t *>(s.rgba.data()) + size_t(y) * s.width * 4
                             : const_cast<uint8_t *>(s.bits.data()) + size_t(y) * s.stride;
    LibpngSink sink;
    for (auto _ : state) {
        // Clearing keeps the capacity, so after the first pass the sink seldom has to grow within
        // the timing.
        sink.data.clear();
        // The module's CLEV runs one above the deflate level: 7 is compared with 6, 4 with 3, 2
        // with 1, 10 with 9, and 1 with 0, which stores without compressing.
        if (!LibpngEncodeOnce(s, int(level) - 1, &sink, &rows)) state.SkipWithError("libpng encode failed");
    }
    gSizes["libpng/" + file + "/" + std::to_string(level)] = sink.data.size();
}

// fpnge at one of its levels (0 its default), from the same rows libpng is given.
void EncodeFpnge(benchmark::State &state, const std::string &file, int level)
{
    // Takes 1, 3 or 4 channels of one byte each. The stride is passed along, so padded host rows
    // need no repacking, unlike for libspng.
    const Source &s = SourceFor(file);
    if (s.pixelKind == PIXEL_INDEXED) {
        state.SkipWithError("fpnge writes no palette images");
        return;
    }
    const size_t channels = s.pixelKind == PIXEL_GRAY ? 1 : s.addAlpha ? 4 : 3;
    const uint8_t *data = s.addAlpha ? s.rgba.data() : s.bits.data();
    const size_t stride = s.addAlpha ? size_t(s.width) * 4 : s.stride;
    FPNGEOptions options;
    FPNGEFillOptions(&options, level, FPNGE_CICP_NONE);
    // Sized by the library for the given dimensions and allocated once, so the loop times encoding
    // without allocating this buffer.
    Bytes out(FPNGEOutputAllocSize(1, channels, s.width, s.height));
    size_t size = 0;
    for (auto _ : state) {
        size = FPNGEEncode(1, channels, data, s.width, stride, s.height, out.data(), &options);
        if (!size) state.SkipWithError("fpnge encode failed");
    }
    gSizes["fpnge/" + file + "/" + std::to_string(level)] = size;
}

// libspng with its default compression and filter choice, into its own buffer.
void EncodeSpng(benchmark::State &state, const std::string &file)
{
    const Source &s = SourceFor(file);
    const uint8_t channels = s.pixelKind == PIXEL_RGB ? (s.addAlpha ? 4 : 3) : 1;
    Bytes image;
    // libspng takes the image as one block without row padding, so the rows are packed here, ahead
    // of the timed loop.
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t *row = s.addAlpha ? s.rgba.data() + size_t(y) * s.width * 4 : s.bits.data() + size_t(y) * s.stride;
        image.insert(image.end(), row, row + size_t(s.width) * channels);
    }
    size_t size = 0;
    for (auto _ : state) {
        spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        // Makes the context collect the file in memory of its own; it has to be chosen before
        // encoding starts.
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr = {s.width, s.height, 8, uint8_t(s.colourType), 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
            spng_plte plte = {};
            plte.n_entries = s.colours;
            for (uint32_t i = 0; i < s.colours; ++i)
                plte.entries[i] = {s.palette[4 * i + 2], s.palette[4 * i + 1], s.palette[4 * i], 0};
            spng_set_plte(ctx, &plte);
        }
        // SPNG_FMT_PNG says the pixels already have the layout described by the header, so nothing
        // is converted. SPNG_ENCODE_FINALIZE also writes the closing chunk, which completes the
        // file.
        int error = spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        // Taking the buffer passes its ownership to the caller, hence the free below, which is
        // harmless when the encode failed and png is null.
        void *png = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
        if (!png) state.SkipWithError("libspng encode failed");
        std::free(png);
        spng_ctx_free(ctx);
    }
    gSizes["spng/" + file] = size;
}

// Filter choice alone over the picture's rows in the PNG layout, through the writer's own routine.
void ChooseFilters(benchmark::State &state, const std::string &file, bool vector)
{
    const Source &s = SourceFor(file);
    if (s.pixelKind == PIXEL_INDEXED) {
        state.SkipWithError("palette rows are not filtered");
        return;
    }
    const uint32_t channels = s.pixelKind == PIXEL_RGB ? (s.addAlpha ? 4 : 3) : 1;
    const uint32_t rowBytes = s.width * channels;
    // The rows as the writer sees them, with the opaque alpha it adds.
    std::vector<Bytes> rows(s.height, Bytes(rowBytes + 1, 0));
    // Byte 0 of each row is left for the filter type, so pixel x starts at 1 + x * channels. With
    // 4 channels, pixel 2 fills bytes 9 to 12: three from host bytes 6 to 8, then 0xFF.
    for (uint32_t y = 0; y < s.height; ++y) {
        const uint8_t *from = s.bits.data() + size_t(y) * s.stride;
        for (uint32_t x = 0; x < s.width; ++x)
            for (uint32_t c = 0; c < channels; ++c) rows[y][1 + x * channels + c] = c < 3 || channels == 1 ? from[x * (channels == 1 ? 1 : 3) + c] : 0xFF;
    }
    // Stands in for the row above the first, which PNG filters take to be all zero.
    Bytes zero(rowBytes + 1, 0);
    std::vector<Bytes> filtered(4, Bytes(rowBytes + 1, 0));
    fmt::PngWriterState w{};
    w.FilterMask = fmt::FILTER_ALL;
    // The channel count gives PNG's colour type (4 gives 6, 3 gives 2, 1 gives 0), and at 8 bits a
    // channel it also gives the pixel size: 32, 24 or 8 bits.
    w.Row = fmt::RowInfo{s.width, rowBytes, uint8_t(channels == 4 ? 6 : channels == 3 ? 2 : 0), 8, uint8_t(channels), uint8_t(8 * channels)};
    for (int i = 0; i < 4; ++i) w.FilteredRows[i] = filtered[i].data();
    // The mask has to be in force while SelectFilterRoutines picks and is lifted directly
    // afterwards. The choice stays in w.Filters for the whole loop, and benchmarks that run later
    // see the full set of features again.
    if (!vector) fmt::MaskCpuFeatures(fmt::CPU_SSE2);
    w.Filters = fmt::SelectFilterRoutines();
    fmt::RestoreCpuFeatures();
    for (auto _ : state) {
        // One iteration covers the rows of the whole picture, so its time can be set against that
        // of one complete encode. Both pointers move to the next row before each choice, as
        // filters compare a row with the one above.
        for (uint32_t y = 0; y < s.height; ++y) {
            w.RowBuffer = rows[y].data();
            w.PreviousRow = y ? rows[y - 1].data() : zero.data();
            benchmark::DoNotOptimize(fmt::ChooseFilter(w));
        }
    }
}

void PrintRatios(const std::map<std::string, double> &medians)
{
    auto get = [&](const std::string &name) {
        auto it = medians.find(name);
        return it == medians.end() ? 0.0 : it->second;
    };
    auto size = [&](const std::string &name) {
        auto it = gSizes.find(name);
        return it == gSizes.end() ? 0.0 : double(it->second);
    };
    std::printf("\nmedian encode times (module / libpng below 1.00: the module is faster), output sizes\n");
    std::printf("%-18s %5s %10s %10s %8s %12s %12s %8s\n", "file", "CLEV", "module ms", "libpng ms", "ratio",
                "module B", "libpng B", "size");
    for (const auto &k : kSources) {
        // The same levels as in main, since the names are rebuilt from them; a level missing there
        // would have no median and its line would be skipped.
        for (uint32_t level : {7u, 4u, 2u, 1u, 10u}) {
            const std::string suffix = std::string(k.file) + "/" + std::to_string(level);
            double m = get("module/" + suffix), l = get("libpng/" + suffix);
            double ms = size("module/" + suffix), ls = size("libpng/" + suffix);
            if (m == 0) continue;
            // The size column is the module's excess over libpng: 1020000 bytes against 1000000
            // prints +2.00%, and a negative figure means a smaller file.
            std::printf("%-18s %5u %10.1f %10.1f %8.2f %12.0f %12.0f %+7.2f%%\n", k.file, level, m, l, l ? m / l : 0, ms,
                        ls, ls ? 100.0 * (ms - ls) / ls : 0);
        }
    }
    std::printf("\nthe fast level (CLEV 2) beside fpnge (default level 4, fastest level 1) and libspng (defaults)\n");
    std::printf("%-18s %9s %9s %9s %9s %7s %7s %11s %11s %11s %11s\n", "file", "CLEV2 ms", "fpnge ms", "fpnge1 ms",
                "spng ms", "/fpnge", "/spng", "CLEV2 B", "fpnge B", "fpnge1 B", "spng B");
    for (const auto &k : kSources) {
        const std::string f = k.file;
        // The number after fpnge names its own level, 0 for the default, and is unrelated to CLEV.
        // The palette picture has no fpnge benchmark, so those columns show 0.
        double m = get("module/" + f + "/2"), fp = get("fpnge/" + f + "/0"), f1 = get("fpnge/" + f + "/1"),
               sp = get("spng/" + f);
        std::printf("%-18s %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %11.0f %11.0f %11.0f %11.0f\n", k.file, m, fp, f1, sp,
                    fp ? m / fp : 0, sp ? m / sp : 0, size("module/" + f + "/2"), size("fpnge/" + f + "/0"),
                    size("fpnge/" + f + "/1"), size("spng/" + f));
    }
    std::printf("\nfilter choice per encode at CLEV 7: time and share of the module's encode time\n");
    for (const auto &k : kSources) {
        // The filter loops carry no level, so their time is set against the CLEV 7 encode: 30 ms
        // of 120 ms is a share of 25%. The palette picture has no filter benchmark and drops out
        // through simd == 0.
        double total = get(std::string("module/") + k.file + "/7");
        double simd = get(std::string("filters-vector/") + k.file), plain = get(std::string("filters-plain/") + k.file);
        if (total == 0 || simd == 0) continue;
        std::printf("%-18s vector %7.1f ms (%4.1f%%)   plain %7.1f ms (%4.1f%%)\n", k.file, simd, 100 * simd / total, plain,
                    100 * plain / total);
    }
}

struct PeakProbe {
    size_t peak = 0;
};

// Called by the module at its progress reports during EncodePeak; keeps the highest resident size
// seen. Memory touched and given back between two reports is missed.
uint32_t SampleHeap(uint32_t, uint32_t, void *context)
{
    auto *probe = static_cast<PeakProbe *>(context);
    size_t used = ResidentBytes();
    if (used > probe->peak) probe->peak = used;
    return 1;
}

// Memory the module holds during one encode of a grey picture, above what the host had.
size_t EncodePeak(uint32_t width, uint32_t height, uint32_t level)
{
    Bytes bits(size_t(FmtStride(width, 8)) * height);
    // Writing each byte brings the pages into memory before the baseline is taken. The values
    // climb by 7 and shift by one more after every 4093 bytes, so the picture is neither flat nor
    // an exact repeat: byte 1 is 7, byte 4093 is 236.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 7 + i / 4093);
    testhost::MemoryStream stream;
    // An eighth more than the pixels plus 64 KiB leaves room for data that does not compress:
    // 2144000 bytes of pixels get 2477536. An output that had to grow during the encode would be
    // counted as the module's memory.
    stream.data.assign(bits.size() + bits.size() / 8 + 65536, 0);  // touched now: the file is the host's memory
    testhost::Properties p;
    p.SetInt(PROP_BPP, 8);
    p.SetInt(PROP_GRAY, 1);
    p.SetInt(PROP_CLEV, level);
    PeakProbe probe;
    HostFunctions f = testhost::Functions(&stream);
    f.Progress = SampleHeap;
    f.ProgressContext = &probe;
    // Comes after the host's buffers are filled and before the handle exists, so the difference
    // covers the module's own state from its creation on.
    const size_t baseline = ResidentBytes();
    FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &f);
    uint32_t answer = fmt_EncodePage(h, p.get(), width, height, bits.data(), nullptr, 0, 0);
    fmt_DestroyInterface(h);
    if (answer != 0) std::printf("tall encode failed\n");
    // The resident size can also fall while the encode runs, as the system may take pages back;
    // answering 0 then avoids wrapping around to a huge unsigned number.
    return probe.peak > baseline ? probe.peak - baseline : 0;
}

void PrintMemory()
{
    std::printf("\nresident memory added by one encode (grey, 2000 pixels wide), at every progress report\n");
    // About 15 times as many rows separate the two heights, so at each level the pair of lines
    // shows whether memory follows the height.
    for (uint32_t level : {7u, 4u, 2u})
        for (uint32_t height : {1072u, 16384u})
            std::printf("  CLEV %2u, height %6u: %9zu bytes\n", level, height, EncodePeak(2000, height, level));
}

}  // namespace

int main(int argc, char **argv)
{
    for (const auto &k : kSources) {
        const std::string file = k.file;
        for (uint32_t level : {7u, 4u, 2u, 1u, 10u}) {
            const std::string suffix = file + "/" + std::to_string(level);
            benchmark::RegisterBenchmark(("module/" + suffix).c_str(), EncodeModule, file, level)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("libpng/" + suffix).c_str(), EncodeLibpng, file, level)->Unit(benchmark::kMillisecond);
        }
        // The two levels are the ones PrintRatios looks up. The palette picture is left out here,
        // and by the continue further down, because EncodeFpnge and ChooseFilters would merely
        // report an error for it.
        for (int level : {0, 1})
            if (!(k.bpp == 8 && !k.grey))
                benchmark::RegisterBenchmark(("fpnge/" + file + "/" + std::to_string(level)).c_str(), EncodeFpnge, file, level)
                    ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("spng/" + file).c_str(), EncodeSpng, file)->Unit(benchmark::kMillisecond);
        if (k.bpp == 8 && !k.grey) continue;
        benchmark::RegisterBenchmark(("filters-vector/" + file).c_str(), ChooseFilters, file, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("filters-plain/" + file).c_str(), ChooseFilters, file, false)->Unit(benchmark::kMillisecond);
    }
    // The medians have to be collected before they are printed, and the same run fills gSizes.
    // Memory is measured last, when the timed work is done.
    PrintRatios(RunForMedians(argc, argv, 5));
    PrintMemory();
    benchmark::Shutdown();
    return 0;
}
