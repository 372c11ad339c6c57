// Plain against vector row routines on 2000-pixel rows: unfiltering per filter type (RGB, RGBA;
// grey, whose 1-byte pixels always take the plain loops, for scale),
// alpha composition and Adam7 widening; 16-to-8-bit reduction is timed alone. The rows are a smooth synthetic photo line filtered as an encoder would, so
// the Paeth branches of the plain loop see realistic residuals. Prints vector/plain speed-ups.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "png/png_pixels.h"
#include "png/png_unfilter.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

namespace {

using fmt::RowInfo;

constexpr uint32_t kPixels = 2000;

// Describes an 8-bit row of kPixels pixels, so three channels give 24 bits per pixel and 6000 row
// bytes. Any count other than 3 or 4 gets colour type 0, so a two-channel caller has to set the
// type itself, as Compose does.
RowInfo MakeRow(uint8_t channels)
{
    RowInfo info{};
    info.Pixels = kPixels;
    info.ColourType = channels == 4 ? 6 : channels == 3 ? 2 : 0;
    info.BitDepth = 8;
    info.Channels = channels;
    info.BitsPerPixel = static_cast<uint8_t>(8 * channels);
    info.RowBytes = kPixels * channels;
    return info;
}

// Two rows of a smooth image with noise: slow sine gradients per channel plus a few levels of grain.
std::vector<uint8_t> PhotoRow(uint32_t bytes, uint32_t channels, int y)
{
    // Seeding with y makes a row reproducible, so the plain and vector variants of a benchmark
    // work on identical bytes.
    std::mt19937 random(static_cast<uint32_t>(y));
    std::vector<uint8_t> row(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        const double x = double(i / channels);
        // The sine term stays within 38 to 218 and the grain adds -4 to +4, so values run from 34
        // to 222 and the cast never wraps. The small y / 50.0 shift keeps neighbouring rows alike,
        // which gives the Up, Average and Paeth filters small residuals.
        const double base = 128 + 90 * std::sin(x / 97.0 + (i % channels) + y / 50.0);
        row[i] = static_cast<uint8_t>(base + int(random() % 9) - 4);
    }
    return row;
}

int Paeth(int a, int b, int c)
{
    // With a = 100, b = 110, c = 104, p is 106 and the distances are 6, 4 and 2, so c is returned.
    // Ties go to a first, then b; the order matters because encoder and decoder must agree on it.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Predicts from the raw bytes, never from its own output, because the decoder has already restored
// those neighbours when it needs them. Here bpp counts bytes, not bits, and up must be at least as
// long as raw.
std::vector<uint8_t> FilterRow(const std::vector<uint8_t> &raw, const std::vector<uint8_t> &up, uint32_t bpp,
                               uint8_t type)
{
    std::vector<uint8_t> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // The first bpp bytes have no left neighbour, so a and c count as zero there.
        const int a = i >= bpp ? raw[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? Paeth(a, b, c) : 0;
        // The difference wraps modulo 256: raw 10 with predictor 12 stores 254, and adding 12 back
        // gives 10.
        out[i] = static_cast<uint8_t>(raw[i] - predictor);
    }
    return out;
}

void Unfilter(benchmark::State &state, uint8_t channels, uint8_t type, bool vector)
{
    // The mask has to be in place before SelectUnfilter runs, since that call picks the routine.
    // It is lifted straight afterwards so that it does not leak into later benchmarks.
    if (vector) fmt::RestoreCpuFeatures(); else fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
    const fmt::UnfilterFunction unfilter = fmt::SelectUnfilter();
    fmt::RestoreCpuFeatures();
    const RowInfo info = MakeRow(channels);
    const auto up = PhotoRow(info.RowBytes, channels, 0);
    const auto filtered = FilterRow(PhotoRow(info.RowBytes, channels, 1), up, channels, type);
    std::vector<uint8_t> row(info.RowBytes);
    for (auto _ : state) {
        // Unfiltering overwrites the row, so each iteration needs the filtered bytes again. The
        // copy is timed in both variants, which pulls their ratio slightly towards 1.
        std::memcpy(row.data(), filtered.data(), row.size());
        unfilter(info, row.data(), up.data(), type);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.RowBytes);
}

void Widen(benchmark::State &state, uint8_t channels, uint32_t pass, bool vector)
{
    if (vector) fmt::RestoreCpuFeatures(); else fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
    const fmt::ExpandInterlacedFunction expand = fmt::SelectExpandInterlacedRow();
    fmt::RestoreCpuFeatures();
    RowInfo full = MakeRow(channels);
    full.ColourType = channels == 1 ? 0 : 2;
    // Adam7 passes 0, 2 and 4 take every 8th, 4th and 2nd column, so 2000 pixels shrink to 250,
    // 500 and 1000.
    const uint32_t passPixels = fmt::PassWidth(kPixels, pass);
    const auto source = PhotoRow(passPixels * channels, channels, 2);
    // Sized for the full width, not the pass width, because the row is widened within this buffer.
    std::vector<uint8_t> row(fmt::ConversionRowBytes(kPixels, full, false));
    for (auto _ : state) {
        std::memcpy(row.data(), source.data(), source.size());
        // A fresh copy each time keeps any change the call makes to the description out of the
        // next iteration.
        RowInfo info = full;
        info.Pixels = passPixels;
        info.RowBytes = passPixels * channels;
        expand(info, row.data(), pass);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    // Counts the widened row, not the input: RGB pass 0 reads 750 bytes but is credited with 6000.
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * channels);
}

void Compose(benchmark::State &state, uint8_t channels, bool vector)
{
    if (vector) fmt::RestoreCpuFeatures(); else fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
    const fmt::ComposeAlphaFunction compose = fmt::SelectComposeAlpha();
    fmt::RestoreCpuFeatures();
    RowInfo full = MakeRow(channels);
    full.ColourType = channels == 2 ? 4 : 6;
    const auto source = PhotoRow(full.RowBytes, channels, 3);
    std::vector<uint8_t> row(full.RowBytes);
    for (auto _ : state) {
        std::memcpy(row.data(), source.data(), source.size());
        RowInfo info = full;
        // Both pointers name the same buffer, so the copy above must restore the pixels before
        // every call.
        compose(info, row.data(), row.data(), 0xFFFFFFFF);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * full.RowBytes);
}

void Reduce(benchmark::State &state)
{
    RowInfo full = MakeRow(3);
    // MakeRow fills in 8-bit values, so depth, bits per pixel and row bytes must change together:
    // three 16-bit samples make 48 bits, or 6 bytes, per pixel.
    full.BitDepth = 16;
    full.BitsPerPixel = 48;
    full.RowBytes = kPixels * 6;
    const auto source = PhotoRow(full.RowBytes, 6, 4);
    std::vector<uint8_t> row(full.RowBytes);
    for (auto _ : state) {
        std::memcpy(row.data(), source.data(), source.size());
        RowInfo info = full;
        fmt::ReduceTo8Bits(info, row.data());
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * full.RowBytes);
}

// Indexed by the filter type number, so "None" must stay in slot 0 although RegisterAll starts at
// 1.
const char *const kFilterNames[] = {"None", "Sub", "Up", "Average", "Paeth"};

// Collects each run's time so the speed-ups can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // A single run, or the median of repetitions (--benchmark_repetitions).
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            // run_name leaves out the "_median" suffix that benchmark_name() would add, so the
            // median replaces the single-run time under the same key.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        std::printf("\nvector speed-up over the plain loops (plain time / vector time):\n");
        for (const auto &[name, plain] : times_) {
            const auto at = name.find("/plain");
            // Skips the "/vector" entries, which are looked up from their plain partner, and
            // Reduce, which has no variants.
            if (at == std::string::npos) continue;
            const auto vector = times_.find(name.substr(0, at) + "/vector");
            // The partner is missing when a benchmark filter leaves it out; the zero check
            // protects the division below. A plain time of 900 ns against 300 ns prints 3.00x.
            if (vector == times_.end() || vector->second <= 0) continue;
            std::printf("  %-28s %6.2fx  (plain %8.0f ns, vector %8.0f ns)\n", name.substr(0, at).c_str(),
                        plain / vector->second, plain, vector->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

// Names must end in "/plain" and "/vector" after an identical stem, because PrintRatios pairs the
// results by that text alone.
void RegisterAll()
{
    for (uint8_t channels : {1, 3, 4}) {
        for (uint8_t type = 1; type <= 4; ++type) {
            for (bool vector : {false, true}) {
                const char *shape = channels == 1 ? "Grey8/" : channels == 3 ? "RGB8/" : "RGBA8/";
                const std::string name = std::string("Unfilter/") + shape +
                                         kFilterNames[type] + (vector ? "/vector" : "/plain");
                benchmark::RegisterBenchmark(name.c_str(), Unfilter, channels, type, vector);
            }
        }
    }
    for (uint8_t channels : {2, 4}) {
        for (bool vector : {false, true}) {
            const std::string name = std::string("Compose/") + (channels == 2 ? "GreyAlpha8" : "RGBA8") +
                                     (vector ? "/vector" : "/plain");
            benchmark::RegisterBenchmark(name.c_str(), Compose, channels, vector);
        }
    }
    benchmark::RegisterBenchmark("Reduce/RGB16", Reduce);
    for (uint8_t channels : {1, 3}) {
        // One pass for each horizontal widening factor: 8, 4 and 2.
        for (uint32_t pass : {0u, 2u, 4u}) {
            for (bool vector : {false, true}) {
                const std::string name = std::string("Widen/") + (channels == 1 ? "Grey8" : "RGB8") + "/pass" +
                                         std::to_string(pass) + (vector ? "/vector" : "/plain");
                benchmark::RegisterBenchmark(name.c_str(), Widen, channels, pass, vector);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, since the reporter's times are filled in only while benchmarks
    // report.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
