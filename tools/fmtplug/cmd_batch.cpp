// fmtplug convert -o DIR --to FORMAT [--jobs N] [save options] FILE...: converts many files at once,
// each into DIR under its own name with FORMAT's extension, on N threads (default: one a core).
// Each file goes through the same conversion as `convert IN OUT`, with the same safety rules
// (OUT replaced only on success, --max-memory a bound for each file). One progress bar counts the
// files; the failures are listed at the end, and the exit status is the worst of them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "threads.h"

namespace {

struct BatchPlan {
    std::string outputDir, format;
    uint32_t jobs = 0;
    std::vector<Conversion> conversions;
};

std::string BaseName(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Reads the batch's arguments into plan; false with a sentence in *error.
bool PlanBatch(const CommandArgs &arguments, BatchPlan *plan, std::string *error)
{
    CommandArgs args = arguments;
    std::string jobs;
    Conversion model;
    model.pagesTogether = true;
    if (!TakeOption(&args, "-o", &plan->outputDir) && !TakeOption(&args, "--output-dir", &plan->outputDir)) {
        *error = "a batch conversion needs -o DIR";
        return false;
    }
    if (!TakeOption(&args, "--to", &plan->format)) {
        *error = "a batch conversion needs --to FORMAT (png, gif, jng, jpg, ppm or pgm)";
        return false;
    }
    if (TakeOption(&args, "--jobs", &jobs) && (!ParseNumber(jobs, &plan->jobs) || plan->jobs == 0)) {
        *error = "--jobs takes a whole number from 1, not '" + jobs + "'";
        return false;
    }
    if (!TakePage(&args, &model, error) || !TakeSaveOptions(&args, &model.options, error)) return false;
    if (args.empty()) {
        *error = "a batch conversion needs at least one FILE";
        return false;
    }
    std::map<std::string, std::string> outputs;  // output -> the input writing it
    for (const std::string &input : args) {
        if (!input.empty() && input[0] == '-' && input != "-") {
            *error = "unknown option '" + input + "'";
            return false;
        }
        Conversion c = model;
        c.input = input;
        c.output = plan->outputDir + "/" + BaseName(input) + "." + plan->format;
        auto [where, fresh] = outputs.emplace(c.output, input);
        if (!fresh) {
            *error = where->second + " and " + input + " would both write " + c.output;
            return false;
        }
        plan->conversions.push_back(c);
    }
    return true;
}

// Largest inputs first, so that one big file late in the list does not leave the other jobs idle
// at the end; the order of the summary stays the order given.
std::vector<size_t> LargestFirst(const std::vector<Conversion> &conversions)
{
    std::vector<uintmax_t> sizes;
    for (const Conversion &c : conversions) {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(c.input, error);
        sizes.push_back(error ? 0 : size);
    }
    std::vector<size_t> order(conversions.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

// The status that says most: an error over memory refusals over damage over success.
int Worse(int a, int b)
{
    auto rank = [](int s) { return s == 0 ? 0 : s == kExitDamaged ? 1 : s == kExitMemory ? 2 : 3; };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

bool IsBatchConvert(const CommandArgs &args)
{
    return std::any_of(args.begin(), args.end(),
                       [](const std::string &a) { return a == "-o" || a == "--output-dir" || a == "--to"; });
}

int RunBatchConvert(const CommandContext &context, const CommandArgs &arguments)
{
    BatchPlan plan;
    std::string error;
    if (!PlanBatch(arguments, &plan, &error)) return ReportUsageError(error);
    size_t count = plan.conversions.size();
    const unsigned processors = ProcessorCount();
    size_t workers = std::min<size_t>(count, plan.jobs ? plan.jobs : processors);
    // The files already share the processors; without --threads each save takes its share of them.
    for (Conversion &c : plan.conversions) {
        if (c.options.hasThreads) continue;
        c.options.hasThreads = true;
        c.options.threads = std::max<uint32_t>(1, uint32_t(processors / workers));
    }

    // Each file's own bars would fight over one line: the batch has one bar, counting files.
    CommandContext quiet = context;
    quiet.progress.enabled = false;
    ProgressBar bar(context.progress, "converting " + std::to_string(count) + " files");
    bar.Report(PROGRESS_BEGIN, uint32_t(count));

    std::vector<int> statuses(count, 0);
    std::vector<size_t> order = LargestFirst(plan.conversions);
    std::atomic<size_t> next{0};
    SpinLock reporting;
    size_t done = 0;
    auto work = [&](unsigned) {
        for (size_t k = next++; k < count; k = next++) {
            size_t i = order[k];
            statuses[i] = RunConversion(quiet, plan.conversions[i]);
            std::lock_guard<SpinLock> lock(reporting);
            bar.Report(PROGRESS_STEP, uint32_t(++done));
        }
    };
    ShareOneHeap();
    RunOnThreads(unsigned(workers), work);
    bar.Report(PROGRESS_END, uint32_t(count));

    int status = 0;
    size_t failed = 0, damaged = 0;
    for (size_t i = 0; i < count; i++) {
        status = Worse(status, statuses[i]);
        failed += statuses[i] != 0 && statuses[i] != kExitDamaged;
        damaged += statuses[i] == kExitDamaged;
    }
    if (status != 0) {
        std::fprintf(stderr, "fmtplug: %zu of %zu files not converted, %zu written from damaged data:\n", failed,
                     count, damaged);
        for (size_t i = 0; i < count; i++)
            if (statuses[i] != 0)
                std::fprintf(stderr, "  %s: %s\n", plan.conversions[i].input.c_str(),
                             statuses[i] == kExitDamaged  ? "written from damaged data"
                             : statuses[i] == kExitMemory ? "refused under --max-memory"
                                                          : "not converted");
    }
    return status;
}
