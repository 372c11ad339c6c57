// Decoding photo.gif and anim.gif through the module's entry points beside giflib's DGifSlurp from
// memory; encoding their composed pages through fmt_EncodePage beside giflib's EGifPutLine into
// memory; and a page move and a page deletion on anim.gif beside decoding plus encoding alone. One process; the ratios
// of the throughputs and the output sizes are printed at the end.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "test_host.h"
#include "giflib_memory.h"

namespace {

// Reads a file from disk on its first request and answers from the static map after that. The
// benchmark library calls each benchmark function several times while it settles the iteration
// count, so the cache spares repeated reads. std::map never moves its nodes, so the returned
// reference stays valid when other names are added.
const std::vector<uint8_t> &FileBytes(const std::string &name)
{
    static std::map<std::string, std::vector<uint8_t>> files;
    auto found = files.find(name);
    if (found == files.end()) found = files.emplace(name, testhost::ReadFile(testhost::BenchPath(name))).first;
    return found->second;
}

// Host memory for every page, made once: the host owns it across decodes.
struct HostPages {
    // A palette is 1024 bytes: 256 entries of four bytes.
    std::vector<std::vector<uint8_t>> bitmaps, palettes;
    std::vector<uint32_t> counts, flags;
    // These point into the vectors above, which must therefore keep their size after construction.
    // A copied HostPages would still point at the original's memory.
    std::vector<uint8_t *> bitmapPointers, palettePointers;
    std::vector<uint32_t *> countPointers;

    // Every bitmap gets the size of the one PageInfo passed in, at 8 bits per pixel with the
    // host's stride, so that info has to describe all the pages.
    HostPages(uint32_t pages, const PageInfo &info)
        : bitmaps(pages, std::vector<uint8_t>(size_t(FmtStride(info.Width, 8)) * info.Height)),
          palettes(pages, std::vector<uint8_t>(1024)),
          counts(pages),
          flags(pages)
    {
        // The addresses are taken only now, when all the vectors have their final size.
        for (uint32_t i = 0; i < pages; ++i) {
            bitmapPointers.push_back(bitmaps[i].data());
            palettePointers.push_back(palettes[i].data());
            countPointers.push_back(&counts[i]);
        }
    }
};

void ModuleDecode(benchmark::State &state, const std::string &name)
{
    // Stream, handle and host memory are made once, before the loop, so opening and allocating on
    // the host's side stay out of the figure.
    const std::vector<uint8_t> &bytes = FileBytes(name);
    testhost::MemoryStream stream(bytes);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    uint32_t pages = fmt_GetPagesCount(handle.get());
    PageInfo info{};
    fmt_GetPageInfo(handle.get(), 0, &info);
    HostPages host(pages, info);
    for (auto _ : state) {
        // The count is asked again inside the loop, so its cost is part of the decode time.
        uint32_t n = fmt_GetPagesCount(handle.get());
        uint32_t answer = fmt_DecodeAllPages(handle.get(), n, host.bitmapPointers.data(), host.palettePointers.data(),
                                             host.countPointers.data(), nullptr, host.flags.data());
        // The host arrays have room for the first count, so a different count is treated as a
        // failure as well.
        if (answer != 0 || n != pages) state.SkipWithError("module decode failed");
        benchmark::DoNotOptimize(host.bitmaps[0][0]);
    }
    // Throughput counts compressed bytes. GiflibSlurp uses the same base, so the two rates can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void GiflibSlurp(benchmark::State &state, const std::string &name)
{
    // DGifSlurp stores each frame as its own raster of indices and does not compose it onto the
    // canvas, which the module's decode does. Opening, slurping and closing are all timed, so
    // giflib's allocations and frees are included.
    const std::vector<uint8_t> &bytes = FileBytes(name);
    for (auto _ : state) {
        // giflib reads forwards through the input, so each iteration needs a new one that starts
        // at 0.
        GiflibMemoryInput input{&bytes, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib decode failed");
        // DGifOpen answers null on failure, so there is something to close only when gif is set.
        // Closing also releases the images that DGifSlurp stored.
        if (gif) {
            benchmark::DoNotOptimize(gif->SavedImages);
            DGifCloseFile(gif, &error);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// The composed pages of a file as the module decodes them, kept for the encoders.
struct ComposedPages {
    PageInfo info{};
    uint32_t count = 0;
    std::vector<std::vector<uint8_t>> bitmaps, palettes;
    std::vector<uint32_t> colourCounts;
};

// Decodes the file once and keeps the result for ModuleEncode and GiflibEncode, so both compress
// exactly the same pixels and palettes. They call this before their timed loops.
const ComposedPages &Composed(const std::string &name)
{
    static std::map<std::string, ComposedPages> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    // The entry is made first and filled in place; the reference holds because map nodes do not
    // move.
    ComposedPages &pages = cache[name];
    testhost::MemoryStream stream(FileBytes(name));
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    pages.count = fmt_GetPagesCount(handle.get());
    fmt_GetPageInfo(handle.get(), 0, &pages.info);
    HostPages host(pages.count, pages.info);
    fmt_DecodeAllPages(handle.get(), pages.count, host.bitmapPointers.data(), host.palettePointers.data(),
                       host.countPointers.data(), nullptr, host.flags.data());
    // Only the data is copied out. The pointer arrays of host would be useless here, since they
    // refer to memory that goes away when this function returns.
    pages.bitmaps = host.bitmaps;
    pages.palettes = host.palettes;
    pages.colourCounts = host.counts;
    return pages;
}

// Keyed "module/" or "giflib/" plus the file name. Each encoder run overwrites its entry, and main
// reads the last value after all benchmarks have finished.
std::map<std::string, size_t> outputSizes;

// Every composed page through fmt_EncodePage: the first into an empty stream, the others appended.
void ModuleEncode(benchmark::State &state, const std::string &name)
{
    const ComposedPages &pages = Composed(name);
    testhost::MemoryStream stream;
    // Room is reserved before timing, and clear() below keeps the capacity, so buffer growth
    // hardly enters the figure.
    stream.data.reserve(FileBytes(name).size() * 2);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    for (auto _ : state) {
        // Both resets are needed: without them the first page would meet the file of the previous
        // iteration and not an empty stream.
        stream.data.clear();
        stream.position = 0;
        for (uint32_t i = 0; i < pages.count; ++i) {
            uint32_t answer = fmt_EncodePage(handle.get(), nullptr, pages.info.Width, pages.info.Height,
                                             pages.bitmaps[i].data(), pages.palettes[i].data(), pages.colourCounts[i], 0);
            if (answer != 0) state.SkipWithError("module encode failed");
        }
        benchmark::DoNotOptimize(stream.data.data());
    }
    // The stream still holds the complete file of the last iteration.
    outputSizes["module/" + name] = stream.data.size();
    // Encoders count uncompressed pixels, one byte each, while the decoders count file bytes.
    // Rates are therefore comparable among encoders only; the printed ratios use times and do not
    // depend on this.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pages.count) * pages.info.Width * pages.info.Height);
}

// UserData is the vector handed to EGifOpen. giflib takes any count other than the requested
// length as a write error, so the full length is returned.
int GiflibWriteMemory(GifFileType *gif, const GifByteType *buffer, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

// The same pages with giflib: a screen, then per page a graphic control block, a descriptor with a
// local colour table and EGifPutLine row by row.
void GiflibEncode(benchmark::State &state, const std::string &name)
{
    const ComposedPages &pages = Composed(name);
    const int width = int(pages.info.Width), height = int(pages.info.Height);
    const size_t stride = FmtStride(pages.info.Width, 8);
    // The colour maps are built once, outside the timed loop, and shared by all iterations.
    std::vector<ColorMapObject *> maps;
    for (uint32_t i = 0; i < pages.count; ++i) {
        std::vector<GifColorType> colours(256);
        // Module palettes hold blue, green, red and a fourth byte that is not used here, while
        // GifColorType wants red first. Entry 3 starts at byte 12, so red comes from byte 14,
        // green from 13 and blue from 12. Entries past the page's colour count stay black.
        for (uint32_t c = 0; c < pages.colourCounts[i] && c < 256; ++c)
            colours[c] = GifColorType{pages.palettes[i][c * 4 + 2], pages.palettes[i][c * 4 + 1], pages.palettes[i][c * 4]};
        // GifMakeMapObject accepts only powers of two, so the map has 256 entries whatever the
        // page's count is.
        maps.push_back(GifMakeMapObject(256, colours.data()));
    }
    std::vector<uint8_t> out;
    out.reserve(FileBytes(name).size() * 2);
    const GifByteType control[4] = {0x08, 50, 0, 0};
    for (auto _ : state) {
        out.clear();
        int error = 0;
        GifFileType *gif = EGifOpen(&out, GiflibWriteMemory, &error);
        // No global colour map is given, as every page brings a local one. From here ok carries
        // the first failure forward and stops further giflib calls.
        bool ok = gif && EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK;
        for (uint32_t i = 0; ok && i < pages.count; ++i) {
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
                 EGifPutImageDesc(gif, 0, 0, width, height, false, maps[i]) == GIF_OK;
            // Rows start a stride apart, which can exceed the width, but only width pixels are
            // passed. The cast is there because EGifPutLine takes a non-const pointer.
            for (int y = 0; ok && y < height; ++y)
                ok = EGifPutLine(gif, const_cast<GifPixelType *>(pages.bitmaps[i].data() + size_t(y) * stride), width) ==
                     GIF_OK;
        }
        // Closing writes the GIF trailer, so it belongs inside the timing and must come before
        // out.size() is read.
        if (gif) EGifCloseFile(gif, &error);
        if (!ok) state.SkipWithError("giflib encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    // EGifPutImageDesc copies the map it is given, so these objects remain owned here and are
    // freed once, after the last iteration.
    for (ColorMapObject *map : maps) GifFreeMapObject(map);
    outputSizes["giflib/" + name] = out.size();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pages.count) * pages.info.Width * pages.info.Height);
}

// An edit on a fresh copy of the file: a scan, every page decoded and written again as differences.
void ModuleEdit(benchmark::State &state, const std::string &name, bool deleting)
{
    const std::vector<uint8_t> &bytes = FileBytes(name);
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    uint32_t pages = 0;
    for (auto _ : state) {
        // The edit changes the stream itself, so the original bytes are put back each time;
        // otherwise every deletion would start from a shorter file. The copy is not timed.
        state.PauseTiming();
        stream.data = bytes;
        stream.position = 0;
        state.ResumeTiming();
        pages = fmt_GetPagesCount(handle.get());
        // Of 10 pages, a deletion takes index 5, and a move passes page 0 with 10 as its target.
        uint32_t answer = deleting ? fmt_DeletePage(handle.get(), pages / 2) : fmt_MovePage(handle.get(), 0, pages);
        if (answer != 0) state.SkipWithError("module edit failed");
    }
}

// These wrappers fix the flag so that both edits have the signature main's add helper expects.
void ModuleMove(benchmark::State &state, const std::string &name) { ModuleEdit(state, name, false); }
void ModuleDelete(benchmark::State &state, const std::string &name) { ModuleEdit(state, name, true); }

// Decoding all pages and encoding them again through the entry points, as two separate operations.
void ModuleDecodeThenEncode(benchmark::State &state, const std::string &name)
{
    // This is the yardstick for ModuleEdit: main divides the time of a move or a deletion by the
    // time measured here. The page count is timed in both.
    const std::vector<uint8_t> &bytes = FileBytes(name);
    testhost::MemoryStream in(bytes), out;
    testhost::Handle reader(FMT_KIND_GIF, testhost::Functions(&in));
    testhost::Handle writer(FMT_KIND_GIF, testhost::Functions(&out));
    uint32_t pages = fmt_GetPagesCount(reader.get());
    PageInfo info{};
    fmt_GetPageInfo(reader.get(), 0, &info);
    HostPages host(pages, info);
    for (auto _ : state) {
        uint32_t n = fmt_GetPagesCount(reader.get());
        fmt_DecodeAllPages(reader.get(), n, host.bitmapPointers.data(), host.palettePointers.data(),
                           host.countPointers.data(), nullptr, host.flags.data());
        // Emptying the output makes the first page start a new file in each iteration.
        out.data.clear();
        out.position = 0;
        for (uint32_t i = 0; i < n; ++i)
            fmt_EncodePage(writer.get(), nullptr, info.Width, info.Height, host.bitmaps[i].data(),
                           host.palettes[i].data(), host.counts[i], 0);
    }
}

// Keeps each benchmark's median time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Despite the name the values are in milliseconds: GetAdjustedRealTime answers in the unit of
    // the benchmark, and main registers all of them with kMillisecond. The key is the registered
    // name without the repetition suffix.
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // A failed benchmark leaves no entry here, so main later reads 0 for it and prints no
        // ratio.
        for (const Run &run : runs)
            if (!run.error_occurred && run.aggregate_name == "median")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    const char *files[] = {"photo.gif", "anim.gif"};
    // The label and file joined by a slash form the key under which main looks the median up
    // again, so a label changed here has to change below too.
    auto add = [](const std::string &label, void (*run)(benchmark::State &, const std::string &), const char *file) {
        benchmark::RegisterBenchmark((label + "/" + file).c_str(), run, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    };
    for (const char *file : files) {
        add("module-encode", ModuleEncode, file);
        add("giflib-encode", GiflibEncode, file);
    }
    add("module-move", ModuleMove, "anim.gif");
    add("module-delete", ModuleDelete, "anim.gif");
    add("module-decode-then-encode", ModuleDecodeThenEncode, "anim.gif");
    for (const char *file : files) {
        // Medians of repetitions: single runs move with page-fault and cache noise.
        benchmark::RegisterBenchmark((std::string("module/") + file).c_str(), ModuleDecode, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("giflib/") + file).c_str(), GiflibSlurp, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *file : files) {
        // operator[] gives 0 for a benchmark that failed or was filtered out on the command line,
        // and the test below then skips the line instead of dividing by zero.
        double module = reporter.seconds[std::string("module/") + file];
        double giflib = reporter.seconds[std::string("giflib/") + file];
        // Both sides handle the same input, so the throughput ratio is the inverse ratio of times:
        // 4 ms for the module and 10 ms for giflib print 2.50.
        if (module > 0 && giflib > 0)
            std::printf("%s: module throughput = %.2f x giflib's (DGifSlurp)\n", file, giflib / module);
        // The two variables are reused for the encoders, whose output sizes were left in
        // outputSizes.
        module = reporter.seconds[std::string("module-encode/") + file];
        giflib = reporter.seconds[std::string("giflib-encode/") + file];
        if (module > 0 && giflib > 0)
            std::printf("%s: module encode throughput = %.2f x giflib's (EGifPutLine); output %zu bytes, giflib's %zu\n",
                        file, giflib / module, outputSizes["module/" + std::string(file)],
                        outputSizes["giflib/" + std::string(file)]);
    }
    double apart = reporter.seconds["module-decode-then-encode/anim.gif"];
    for (const char *edit : {"move", "delete"}) {
        // The edit's word completes the key, as in "module-move/anim.gif". Here the ratio is one
        // of times, so 30 ms against 24 ms prints 1.25 and lower is better.
        double took = reporter.seconds[std::string("module-") + edit + "/anim.gif"];
        if (took > 0 && apart > 0)
            std::printf("anim.gif: a page %s takes %.1f ms, decoding plus encoding alone %.1f ms (%.2f x)\n", edit,
                        took, apart, took / apart);
    }
    benchmark::Shutdown();
    return 0;
}
