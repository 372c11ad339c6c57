// Decoding photo.gif and anim.gif through the module's entry points beside giflib's DGifSlurp from
// memory, in one process; the ratios of the two throughputs are printed at the end.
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

const std::vector<uint8_t> &FileBytes(const std::string &name)
{
    static std::map<std::string, std::vector<uint8_t>> files;
    auto found = files.find(name);
    if (found == files.end()) found = files.emplace(name, testhost::ReadFile(testhost::BenchPath(name))).first;
    return found->second;
}

// Host memory for every page, made once: the host owns it across decodes.
struct HostPages {
    std::vector<std::vector<uint8_t>> bitmaps, palettes;
    std::vector<uint32_t> counts, flags;
    std::vector<uint8_t *> bitmapPointers, palettePointers;
    std::vector<uint32_t *> countPointers;

    HostPages(uint32_t pages, const PageInfo &info)
        : bitmaps(pages, std::vector<uint8_t>(size_t(FmtStride(info.Width, 8)) * info.Height)),
          palettes(pages, std::vector<uint8_t>(1024)),
          counts(pages),
          flags(pages)
    {
        for (uint32_t i = 0; i < pages; ++i) {
            bitmapPointers.push_back(bitmaps[i].data());
            palettePointers.push_back(palettes[i].data());
            countPointers.push_back(&counts[i]);
        }
    }
};

void ModuleDecode(benchmark::State &state, const std::string &name)
{
    const std::vector<uint8_t> &bytes = FileBytes(name);
    testhost::MemoryStream stream(bytes);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    uint32_t pages = fmt_GetPagesCount(handle.get());
    PageInfo info{};
    fmt_GetPageInfo(handle.get(), 0, &info);
    HostPages host(pages, info);
    for (auto _ : state) {
        uint32_t n = fmt_GetPagesCount(handle.get());
        uint32_t answer = fmt_DecodeAllPages(handle.get(), n, host.bitmapPointers.data(), host.palettePointers.data(),
                                             host.countPointers.data(), nullptr, host.flags.data());
        if (answer != 0 || n != pages) state.SkipWithError("module decode failed");
        benchmark::DoNotOptimize(host.bitmaps[0][0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void GiflibSlurp(benchmark::State &state, const std::string &name)
{
    const std::vector<uint8_t> &bytes = FileBytes(name);
    for (auto _ : state) {
        GiflibMemoryInput input{&bytes, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib decode failed");
        if (gif) {
            benchmark::DoNotOptimize(gif->SavedImages);
            DGifCloseFile(gif, &error);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// Keeps each benchmark's median time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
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
        double module = reporter.seconds[std::string("module/") + file];
        double giflib = reporter.seconds[std::string("giflib/") + file];
        if (module > 0 && giflib > 0)
            std::printf("%s: module throughput = %.2f x giflib's (DGifSlurp)\n", file, giflib / module);
    }
    benchmark::Shutdown();
    return 0;
}
