// fmtplug against a hostile machine as much as hostile files: the system refusing memory, pages
// beyond the module's bound, a peak that must stay within --max-memory, temporary files left by a
// killed run or a signal, a full disk, root-owned runs, and names that are no files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fmtplug_run.h"
#include "jpeg_reference.h"
#include "screen_gif.h"
#include "test_host.h"

using namespace testhost;
using namespace toolrun;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kBinary = std::string(FMT_BINARY_DIR) + "/fmtplug";
const std::string kModule = std::string(FMT_BINARY_DIR) + "/libfmtplug.so";
// What the program, the module and their libraries take beyond what --max-memory counts.
constexpr long kSlackKiB = 32 * 1024;



bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }



struct Outcome {
    int status = -1;  ///< the exit status, -1 when a signal ended it
    int signal = 0;
    long peakKiB = 0;  ///< the most resident memory it had
};

Outcome Waited(pid_t child)
{
    Outcome run;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Starts a shell line in which FMTPLUG stands for fmtplug with its module (exec it, so that the
// process measured is fmtplug), its output going to log.
pid_t Start(const std::string &line, const std::string &log)
{
    std::string command = line;
    for (size_t at; (at = command.find("FMTPLUG")) != std::string::npos;)
        command.replace(at, 7, Quote(kBinary) + " --module " + Quote(kModule));
    command += " >" + Quote(log) + " 2>&1";
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

Outcome Shell(const std::string &line, const std::string &log) { return Waited(Start(line, log)); }

// fmtplug with the arguments, exec'd from the shell.
Outcome Fmtplug(const std::string &arguments, const std::string &log) { return Shell("exec FMTPLUG " + arguments, log); }

// When the system refuses an allocation (here a limit on the address space), the command ends with a
// message and status 1, never an abort. Each file is within --max-memory, so only the system says no.
TEST(FmtplugRefusedMemory, EndsWithAMessage)
{
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit leaves";
    std::string folder = Folder(), log = folder + "/log.txt";
    WriteFile(folder + "/pages.gif", ScreenGif(8192, 8192, 12));  // 12 bitmaps of 64 MiB
    WriteFile(folder + "/screen.gif", ScreenGif(8192, 8192, 1));  // RGB rows of 192 MiB, and PPM or JPEG pixels
    const std::string rows[] = {
        "info --check " + Quote(folder + "/pages.gif"),
        "info --check --json " + Quote(folder + "/pages.gif"),
        "decode " + Quote(folder + "/screen.gif") + " " + Quote(folder + "/out.ppm"),
        "convert " + Quote(folder + "/screen.gif") + " " + Quote(folder + "/out.jpg"),
    };
    for (const std::string &arguments : rows) {
        SCOPED_TRACE(arguments);
        Outcome run = Shell("ulimit -v 400000 && exec FMTPLUG --max-memory 4000 " + arguments, log);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(TextOf(log), ": out of memory: the system refused an allocation")) << TextOf(log);
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"log.txt", "pages.gif", "screen.gif"}));
}

// A page beyond the module's page bound is refused by every command before anything is allocated for
// it (a 35-byte GIF claims a 4 GiB screen), with status 1 and the bound in the message.
TEST(FmtplugPageBound, EveryCommandRefusesBeforeAllocating)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    const std::string huge = folder + "/huge.gif", target = folder + "/target.gif";
    WriteFile(huge, ScreenGif(65535, 65535, 1));
    WriteFile(target, ScreenGif(4, 4, 1));
    std::vector<uint8_t> before = ReadFile(target);
    const std::string rows[] = {
        "info --check " + Quote(huge),
        "info --check --json " + Quote(huge),
        "decode " + Quote(huge) + " " + Quote(folder + "/out.ppm"),
        "convert " + Quote(huge) + " " + Quote(folder + "/out.gif"),
        "pages " + Quote(huge),
        "pages " + Quote(target) + " insert 0 " + Quote(huge),
    };
    // Without the bound each would allocate 4 GiB; the limit turns that into a failure.
    const std::string limit = kSanitized ? "" : "ulimit -v 400000 && ";
    for (const std::string &arguments : rows) {
        SCOPED_TRACE(arguments);
        Outcome run = Shell(limit + "exec FMTPLUG " + arguments, log);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(TextOf(log), huge + ": page 0 is 65535 x 65535, larger than the module decodes (at most "
                                                  "268435456 pixels, 16384 x 16384, and 1000000 a side)"))
            << TextOf(log);
        EXPECT_TRUE(kSanitized || run.peakKiB < kSlackKiB) << run.peakKiB << " KiB";
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"huge.gif", "log.txt", "target.gif"}));
    EXPECT_EQ(ReadFile(target), before);
}

// --max-memory bounds the process: what the module holds (a GIF's composition, libjpeg's whole-image
// coefficients of a progressive file) is counted, so a command run with the least bound it takes
// peaks within that bound and the slack. Each row is refused below its need and runs above it.
TEST(FmtplugMemoryPeak, StaysWithinTheBound)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    // 3000 x 3000 colour in one progressive frame: 25.7 MiB of pixels, 51.5 MiB of coefficients.
    WriteFile(folder + "/progressive.jpg", jpegtest::ManyScanJpeg(3000, 3000, 2, 3));
    WriteFile(folder + "/animation.gif", ScreenGif(8000, 8000, 2));  // two bitmaps and a screen of 61 MiB
    struct Row {
        std::string arguments;
        uint32_t tooLittle, enough;
    } rows[] = {
        {"info --check " + Quote(folder + "/progressive.jpg"), 40, 96},
        {"decode " + Quote(folder + "/progressive.jpg") + " " + Quote(folder + "/out.png"), 80, 200},
        {"info --check " + Quote(folder + "/animation.gif"), 130, 600},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        Outcome refused = Fmtplug("--max-memory " + std::to_string(row.tooLittle) + " " + row.arguments, log);
        EXPECT_EQ(refused.status, 4) << TextOf(log);
        Outcome run = Fmtplug("--max-memory " + std::to_string(row.enough) + " " + row.arguments, log);
        EXPECT_EQ(run.status, 0) << TextOf(log);
        EXPECT_TRUE(kSanitized || run.peakKiB <= long(row.enough) * 1024 + kSlackKiB) << run.peakKiB << " KiB";
    }
}

// A run killed before it finished leaves its temporary file; the next run, even one that gets the
// same process ID (as in a fresh container), writes all the same.
TEST(FmtplugTemporaryFiles, AStaleOneIsNoObstacle)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    const std::string gif = folder + "/anim.gif", out = folder + "/out.png";
    WriteFile(gif, ReadFile(CorpusPath("gif/dispose_prev.gif")));
    // The shell leaves the stale name of its own ID, which exec hands on to fmtplug.
    const std::string rows[] = {
        "touch " + Quote(out) + ".tmp-$$ && exec FMTPLUG convert " + Quote(gif) + " " + Quote(out),
        "touch " + Quote(gif) + ".tmp-$$ && exec FMTPLUG pages " + Quote(gif) + " delete 0",
    };
    for (const std::string &line : rows) {
        SCOPED_TRACE(line);
        Outcome run = Shell(line, log);
        EXPECT_EQ(run.status, 0) << TextOf(log);
    }
    EXPECT_TRUE(Contains(TextOf(out), "IHDR"));
    EXPECT_EQ(Fmtplug("pages " + Quote(gif), log).status, 0);
    EXPECT_TRUE(Contains(TextOf(log), "GIF, 4 pages")) << TextOf(log);
    // The stale files are someone else's: left as they were, and no file of the runs is left over.
    std::vector<std::string> names = FilesIn(folder);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "anim.gif");
    EXPECT_EQ(names[1].rfind("anim.gif.tmp-", 0), 0u);
    EXPECT_EQ(names[3], "out.png");
    EXPECT_EQ(names[4].rfind("out.png.tmp-", 0), 0u);
}

// SIGINT or SIGTERM during an edit removes the copy beside the file, and the process still ends by
// the signal. The edit composes 40 screens of 1600 x 1600, long enough to be caught in the middle.
TEST(FmtplugTemporaryFiles, ASignalRemovesTheCopy)
{
    std::string folder = Folder(), log = folder + "/log.txt", gif = folder + "/anim.gif";
    WriteFile(gif, ScreenGif(1600, 1600, 40));
    std::vector<uint8_t> before = ReadFile(gif);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
        pid_t child = Start("exec FMTPLUG pages " + Quote(gif) + " move 0 39", log);
        // The first creation after the log is the copy.
        bool seen = false;
        alignas(inotify_event) char events[4096];
        while (!seen) {
            ssize_t n = read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            for (char *at = events; at < events + n;) {
                auto *event = reinterpret_cast<inotify_event *>(at);
                seen = seen || (event->len && Contains(event->name, "anim.gif."));
                at += sizeof(inotify_event) + event->len;
            }
        }
        kill(child, signal);
        Outcome run = Waited(child);
        close(watch);
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"anim.gif", "log.txt"}));
        EXPECT_EQ(ReadFile(gif), before);
    }
}

// A replaced file keeps its permission bits whatever the umask, and as root its owner and group too.
TEST(FmtplugTemporaryFiles, AReplacedFileKeepsItsOwnerAndMode)
{
    std::string folder = Folder(), log = folder + "/log.txt", gif = folder + "/anim.gif";
    bool root = geteuid() == 0;
    const std::string rows[] = {"pages " + Quote(gif) + " move 0 1", "convert " + Quote(gif) + " " + Quote(gif)};
    for (const std::string &arguments : rows) {
        SCOPED_TRACE(arguments);
        WriteFile(gif, ReadFile(CorpusPath("gif/dispose_prev.gif")));
        ASSERT_EQ(chmod(gif.c_str(), root ? 0640 : 0666), 0);
        ASSERT_TRUE(!root || chown(gif.c_str(), 65534, 65534) == 0);  // nobody, nogroup
        EXPECT_EQ(Shell("umask 022 && exec FMTPLUG " + arguments, log).status, 0) << TextOf(log);
        struct stat now;
        ASSERT_EQ(stat(gif.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, root ? 0640u : 0666u);
        EXPECT_TRUE(!root || (now.st_uid == 65534 && now.st_gid == 65534)) << now.st_uid << ":" << now.st_gid;
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"anim.gif", "log.txt"}));
}

// A disk that takes no more (here a limit on file size) fails an edit with the system's reason, as it
// fails a conversion, and leaves the file and the folder as they were.
TEST(FmtplugFullDisk, TheMessageGivesTheSystemsReason)
{
    std::string folder = Folder(), log = folder + "/log.txt", gif = folder + "/anim.gif";
    WriteFile(gif, ReadFile(CorpusPath("gif/dispose_prev.gif")));  // 1,450 bytes, 13 KB once hopper is in
    std::vector<uint8_t> before = ReadFile(gif);
    const std::string hopper = Quote(CorpusPath("jpeg/hopper.jpg"));
    const struct {
        std::string arguments, named;
    } rows[] = {
        {"pages " + Quote(gif) + " insert 0 " + hopper + " --fit", gif},
        {"convert " + hopper + " " + Quote(folder + "/hopper.png"), folder + "/hopper.png"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments);
        // 8 blocks: 4 or 8 KiB as the shell counts them; the signal ignored, so the write fails instead.
        Outcome run = Shell("trap '' XFSZ && ulimit -f 8 && exec FMTPLUG " + row.arguments, log);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(TextOf(log), "fmtplug: cannot write " + row.named + ": File too large\n")) << TextOf(log);
    }
    EXPECT_EQ(ReadFile(gif), before);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"anim.gif", "log.txt"}));
}

// Names that are no files to read or write: an OUT that is a loop of links is refused and the links
// stay; a folder as input is named with the reason.
TEST(FmtplugNames, LinkLoopsAndFoldersAreRefusedWithTheReason)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    const std::string jpeg = Quote(CorpusPath("jpeg/hopper.jpg")), loop = folder + "/a.ppm";
    ASSERT_EQ(symlink("b.ppm", loop.c_str()), 0);
    ASSERT_EQ(symlink("a.ppm", (folder + "/b.ppm").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/dir.gif").c_str(), 0755), 0);
    const struct {
        std::string arguments, message;
    } rows[] = {
        {"decode " + jpeg + " " + Quote(loop), "cannot write " + loop + ": Too many levels of symbolic links"},
        {"convert " + jpeg + " png:" + Quote(loop), "cannot write " + loop + ": Too many levels of symbolic links"},
        {"info " + Quote(folder + "/dir.gif"), "cannot read " + folder + "/dir.gif: Is a directory"},
        {"decode " + Quote(folder + "/dir.gif") + " " + Quote(folder + "/out.ppm"),
         "cannot read " + folder + "/dir.gif: Is a directory"},
        {"pages " + Quote(folder + "/dir.gif") + " delete 0", "cannot read " + folder + "/dir.gif: Is a directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(Fmtplug(row.arguments, log).status, 1);
        EXPECT_TRUE(Contains(TextOf(log), "fmtplug: " + row.message + "\n")) << TextOf(log);
    }
    for (const char *name : {"/a.ppm", "/b.ppm"}) {
        struct stat link;
        ASSERT_EQ(lstat((folder + name).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << name;
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.ppm", "b.ppm", "dir.gif", "log.txt"}));
}

}  // namespace
