// fmtplug's progress bar on a clock the test moves: when it appears, how often it is redrawn, its
// label and percentage, and that it stays silent off a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fmtplug/fmtplug.h"
#include "progress.h"

namespace {

// A bar writing into memory, its clock the test's.
struct Harness {
    double clock = 100.0;
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);

    ~Harness()
    {
        std::fclose(out);
        std::free(text);
    }
    ProgressSettings Settings(bool enabled)
    {
        ProgressSettings s;
        s.enabled = enabled;
        s.out = out;
        s.now = [this] { return clock; };
        return s;
    }
    std::string Written()
    {
        std::fflush(out);
        return std::string(text, size);
    }
};

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Work that ends within the delay prints nothing at all, on a terminal or not.
TEST(FmtplugProgress, QuickWorkShowsNoBar)
{
    for (bool terminal : {true, false}) {
        Harness h;
        {
            ProgressBar bar(h.Settings(terminal), "decoding quick.png");
            bar.Report(PROGRESS_BEGIN, 10);
            for (uint32_t i = 1; i <= 10; ++i) {
                h.clock += 0.04;
                EXPECT_EQ(bar.Report(PROGRESS_STEP, i), 1u);
            }
            bar.Report(PROGRESS_END, 0);
        }
        EXPECT_EQ(h.Written(), "") << terminal;
    }
}

// Off a terminal (or with --quiet) even long work prints nothing.
TEST(FmtplugProgress, NotOnATerminal)
{
    Harness h;
    {
        ProgressBar bar(h.Settings(false), "decoding slow.png");
        bar.Report(PROGRESS_BEGIN, 100);
        for (uint32_t i = 1; i <= 100; ++i) {
            h.clock += 0.1;
            bar.Report(PROGRESS_STEP, i);
        }
        bar.Report(PROGRESS_END, 0);
    }
    EXPECT_EQ(h.Written(), "");
}

// Long work: one line, labelled, first drawn after the delay, redrawn at most once an interval
// however often the module reports, ending at 100% and a newline.
TEST(FmtplugProgress, LongWorkOneThrottledBar)
{
    Harness h;
    const uint32_t steps = 2000;  // a report every millisecond for two seconds
    {
        ProgressBar bar(h.Settings(true), "decoding photo.png");
        bar.Report(PROGRESS_BEGIN, steps);
        for (uint32_t i = 1; i <= steps; ++i) {
            h.clock += 0.001;
            bar.Report(PROGRESS_STEP, i);
            if (i == 499) {
                EXPECT_EQ(h.Written(), "") << "drawn before half a second";
            }
        }
        bar.Report(PROGRESS_END, 0);
        EXPECT_EQ(Count(h.Written(), "\n"), 0u);
    }
    std::string text = h.Written();
    size_t draws = Count(text, "\r");
    // 1.5 s of drawing at 20 a second, and the final draw.
    EXPECT_GE(draws, 25u) << text;
    EXPECT_LE(draws, 32u) << text;
    EXPECT_EQ(Count(text, "\rdecoding photo.png "), draws);
    EXPECT_NE(text.find("decoding photo.png  62%"), std::string::npos) << text;
    std::string last = text.substr(text.rfind('\r'));
    EXPECT_EQ(last.find("decoding photo.png 100% ["), 1u) << last;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(Count(text, "\n"), 1u);
}

// Pages reported one after another stay on one line; steps beyond the announced count stop at 100%.
TEST(FmtplugProgress, SeveralReportsShareTheLine)
{
    Harness h;
    {
        ProgressBar bar(h.Settings(true), "decoding anim.gif");
        for (int page = 0; page < 3; ++page) {
            bar.Report(PROGRESS_BEGIN, 10);
            for (uint32_t i = 1; i <= 12; ++i) {
                h.clock += 0.1;
                bar.Report(PROGRESS_STEP, i);
            }
            bar.Report(PROGRESS_END, 0);
        }
    }
    std::string text = h.Written();
    EXPECT_EQ(Count(text, "\n"), 1u);
    EXPECT_EQ(text.find("101%"), std::string::npos);
    EXPECT_EQ(text.find("120%"), std::string::npos);
    EXPECT_GE(Count(text, "100% ["), 3u);
}

}  // namespace
