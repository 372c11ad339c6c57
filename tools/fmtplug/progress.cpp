/*
 * Draws a text bar from phase reports. Report keeps the announced step count and turns each step
 * into a percentage, and Show decides whether enough time has passed to draw it. A new begin
 * replaces the step count but keeps the start time, so the delay runs from the very first report.
 */
#include "progress.h"

#include <chrono>

#include "fmtplug/fmtplug.h"
#include "platform.h"

namespace {

// Must not exceed the number of marks in Show's literal, or a full bar would come out short.
constexpr int kWidth = 30;

uint32_t Percent(uint32_t done, uint32_t steps)
{
    if (steps == 0) return 100;
    // 64 bits keep done * 100 from wrapping; a step beyond the announced count is held at 100.
    uint64_t percent = uint64_t(done) * 100 / steps;
    return percent > 100 ? 100 : uint32_t(percent);
}

}  // namespace

ProgressSettings TerminalProgress(bool quiet)
{
    ProgressSettings settings;
    settings.enabled = !quiet && ErrorIsTerminal();
    return settings;
}

ProgressBar::ProgressBar(const ProgressSettings &settings, std::string label)
    : settings_(settings), label_(std::move(label))
{
}

ProgressBar::~ProgressBar()
{
    if (shown_) std::fputc('\n', settings_.out);
}

double ProgressBar::Now() const
{
    if (settings_.now) return settings_.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t ProgressBar::Report(uint32_t phase, uint32_t value)
{
    if (!settings_.enabled) return 1;
    if (start_ < 0) start_ = Now();
    if (phase == PROGRESS_BEGIN) {
        steps_ = value;
        Show(0, false);
    } else if (phase == PROGRESS_STEP) {
        Show(Percent(value, steps_), false);
    } else if (phase == PROGRESS_END) {
        Show(100, true);
    }
    return 1;
}

uint32_t ProgressBar::Callback(uint32_t phase, uint32_t value, void *context)
{
    return static_cast<ProgressBar *>(context)->Report(phase, value);
}

// Drawn once the delay has passed, then at most once an interval; the end is always drawn once the
// bar is up, so it does not stop short of 100%.
void ProgressBar::Show(uint32_t percent, bool final)
{
    double now = Now();
    if (!shown_ && now - start_ < settings_.delay) return;
    if (shown_ && !final && now - lastDraw_ < settings_.interval) return;
    // 62 percent gives 62 * 30 / 100 = 18 marks, followed by 12 spaces.
    int filled = int(percent * kWidth / 100);
    std::fprintf(settings_.out, "\r%s %3u%% [%.*s%*s]", label_.c_str(), percent, filled,
                 "##############################", kWidth - filled, "");
    std::fflush(settings_.out);
    shown_ = true;
    lastDraw_ = now;
}
