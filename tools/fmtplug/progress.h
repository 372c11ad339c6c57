// One progress bar for one operation of the host ("decoding photo.png  62% [#####     ]"), fed by
// the module's progress reports. It appears only on a terminal and only once the operation has run
// for half a second, so quick work prints nothing, and it is redrawn at most 20 times a second. A
// format that reports each page on its own restarts the percentage on the same line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct ProgressSettings {
    bool enabled = false;                ///< a terminal, and not --quiet
    std::FILE *out = stderr;
    std::function<double()> now;         ///< seconds on a steady clock; the system's when empty
    double delay = 0.5;                  ///< seconds before the bar first appears
    double interval = 0.05;              ///< seconds between redraws
};

// The settings for standard error: enabled when it is a terminal and quiet is false.
ProgressSettings TerminalProgress(bool quiet);

class ProgressBar {
public:
    ProgressBar(const ProgressSettings &settings, std::string label);
    ~ProgressBar();  // ends the bar's line when one was drawn
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // A module report: PROGRESS_BEGIN with the steps announced, PROGRESS_STEP with the step reached,
    // PROGRESS_END. Answers 1, to go on.
    uint32_t Report(uint32_t phase, uint32_t value);
    // The Progress callback of HostFunctions, its context a ProgressBar.
    static uint32_t Callback(uint32_t phase, uint32_t value, void *context);

private:
    double Now() const;
    void Show(uint32_t percent, bool final);

    ProgressSettings settings_;
    std::string label_;
    double start_ = -1, lastDraw_ = -1;  ///< when the first report came, when the bar was last drawn
    uint32_t steps_ = 0;
    bool shown_ = false;
};
