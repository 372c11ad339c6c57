// fmtplug as a user first meets it: help, version, exit statuses, the man page, finding its module
// without being told where, and info on several files, some of which cannot be read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "test_host.h"

using namespace testhost;

namespace {

const std::string kBinary = std::string(FMT_BINARY_DIR) + "/fmtplug";
const std::string kModule = std::string(FMT_BINARY_DIR) + "/" + FMTPLUG_MODULE_NAME;
// The help and man page tests loop over this list, so a command added to the tool is covered by
// them only once it is named here too.
const char *const kCommands[] = {"formats", "info", "decode", "convert", "pages"};

// The status stays -1 when no exit status could be had, a value no exiting program can give, so
// comparisons with 0, 1 or 2 then fail.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Single quotes keep spaces and shell characters in a path literal. The text itself must hold no
// single quote, since that would end the quoting early.
std::string Quote(const std::string &text) { return "'" + text + "'"; }

std::string Text(const std::string &path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A fresh folder for one test's files.
std::string Folder()
{
    // The name comes from the running test, as in "FmtplugInfo.SeveralFilesSomeUnreadable", so
    // tests do not share files. Outside a running test there is no current test info, so call this
    // from test bodies only.
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string(FMT_BINARY_DIR) + "/tools-cli-test/" + info->test_suite_name() + "." + info->name();
    // Removing the folder first matters: a module copy left in it by an earlier run would be found
    // by a test that expects none.
    std::system(("rm -rf " + Quote(path) + " && mkdir -p " + Quote(path)).c_str());
    return path;
}

// Runs a program with the arguments and FMTPLUG_MODULE unset (prefix sets variables of its own).
Outcome Program(const std::string &program, const std::string &arguments, const std::string &prefix = "")
{
    // The process id keeps test processes that run side by side apart. Within one process each run
    // overwrites the same two files, so their text is read back before returning.
    std::string out = std::string(FMT_BINARY_DIR) + "/tools-cli-test/out." + std::to_string(getpid());
    // env drops the inherited FMTPLUG_MODULE first and then applies the assignments in prefix, so
    // a test can still set that variable itself. Arguments and prefix go to the shell unquoted to
    // be split into words; callers quote the paths inside them.
    std::string command = "env -u FMTPLUG_MODULE " + prefix + " " + Quote(program) + " " + arguments + " >" +
                          Quote(out) + " 2>" + Quote(out + ".err");
    std::system(("mkdir -p " + Quote(std::string(FMT_BINARY_DIR) + "/tools-cli-test")).c_str());
    Outcome run;
    int status = std::system(command.c_str());
    // system() answers a wait status, not the exit code, so the code has to be taken out of it. A
    // failed system() call also ends up as -1 here.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Text(out);
    run.err = Text(out + ".err");
    return run;
}

// Names the built module outright, so tests that use this do not depend on the search for a
// module. Tests of that search, or of running without a module, call Program instead.
Outcome Fmtplug(const std::string &arguments) { return Program(kBinary, "--module " + Quote(kModule) + " " + arguments); }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The long options a help text describes: "--name" first on an indented line (after a short form
// such as "-h, ").
std::set<std::string> OptionsIn(const std::string &help)
{
    std::set<std::string> options;
    for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        // A last line without a newline ends at the end of the text; start then passes the size
        // and the loop stops.
        if (end == std::string::npos) end = help.size();
        std::string line = help.substr(start, end - start);
        start = end + 1;
        size_t at = line.find_first_not_of(' ');
        // Skips lines that start at the left margin, and empty or blank ones.
        if (at == 0 || at == std::string::npos) continue;
        // For "  -h, --help" at is 2; the short form and its comma and space take four characters,
        // so at becomes 6, where "--help" starts. The size check keeps the new position inside the
        // line.
        if (line.size() > at + 4 && line[at] == '-' && line[at + 1] != '-' && line.compare(at + 2, 2, ", ") == 0) at += 4;
        if (line.compare(at, 2, "--") != 0) continue;
        // The name ends at the first character that is neither a small letter nor a hyphen, so
        // "--page N" gives "--page". An option with a digit or capital in its name would be cut
        // short there.
        size_t stop = line.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", at);
        options.insert(line.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
    }
    return options;
}

// Roff text with its escaped hyphens ("\-") made plain.
std::string PlainHyphens(std::string roff)
{
    // Erasing the backslash leaves the hyphen at the same position, so the search can go on from
    // there: "\-\-page" becomes "--page". Other escapes such as "\fB" stay.
    for (size_t at = roff.find("\\-"); at != std::string::npos; at = roff.find("\\-", at)) roff.erase(at, 1);
    return roff;
}

TEST(FmtplugHelp, EveryFormOfHelpPrintsTheCommandsAndSucceeds)
{
    Outcome reference = Program(kBinary, "--help");
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const char *command : kCommands) EXPECT_TRUE(Contains(reference.out, std::string("  ") + command)) << command;
    EXPECT_TRUE(Contains(reference.out, "exit status:"));
    EXPECT_TRUE(Contains(reference.out, "FMTPLUG_MODULE"));
    // The last form names a module that does not exist, which shows that --help is answered
    // without loading it.
    for (const char *form : {"-h", "help", "--module /nowhere --help"}) {
        Outcome run = Program(kBinary, form);
        EXPECT_EQ(run.status, 0) << form;
        EXPECT_EQ(run.out, reference.out) << form;
    }
}

// COMMAND --help, COMMAND -h and help COMMAND describe the command with its options, without the
// module being needed.
TEST(FmtplugHelp, EachCommandDescribesItsOptions)
{
    for (const char *command : kCommands) {
        SCOPED_TRACE(command);
        Outcome run = Program(kBinary, std::string(command) + " --help", "FMTPLUG_MODULE=/nowhere");
        EXPECT_EQ(run.status, 0) << run.err;
        // rfind with position 0 matches only at the very start, so this is a prefix test: the
        // usage line must come first.
        EXPECT_EQ(run.out.rfind(std::string("usage: fmtplug ") + command, 0), 0u) << run.out;
        EXPECT_TRUE(Contains(run.out, "exit status:"));
        EXPECT_EQ(Program(kBinary, std::string(command) + " -h").out, run.out);
        EXPECT_EQ(Program(kBinary, std::string("help ") + command).out, run.out);
    }
    // The sets must be equal, so an option added to or dropped from the help of convert needs the
    // same change here.
    EXPECT_EQ(OptionsIn(Program(kBinary, "convert --help").out),
              (std::set<std::string>{"--page", "--bpp", "--gray", "--quality", "--level", "--interlace", "--threads",
                                     "--dpi", "--text", "--auto-orient", "--output-dir", "--to", "--jobs"}));
}

TEST(FmtplugHelp, UsageErrorsExitWithTwo)
{
    // The messages are looked for on stderr, unlike requested help, which goes to stdout with
    // status 0. The first row runs the tool with no command at all.
    struct Row {
        const char *arguments;
        const char *message;
    } rows[] = {
        {"", "usage: fmtplug"},
        {"bogus", "unknown command 'bogus'"},
        {"help bogus", "unknown command 'bogus'"},
        {"info", "usage: fmtplug info FILE..."},
        {"formats extra", "usage: fmtplug formats"},
    };
    for (const Row &row : rows) {
        Outcome run = Fmtplug(row.arguments);
        EXPECT_EQ(run.status, 2) << row.arguments;
        EXPECT_TRUE(Contains(run.err, row.message)) << row.arguments << ": " << run.err;
    }
}

// The man page names every command and every option that the help texts describe.
TEST(FmtplugHelp, ManPageCoversTheHelp)
{
    std::string page = Text(std::string(FMT_SOURCE_DIR) + "/tools/fmtplug/fmtplug.1");
    std::string roff = PlainHyphens(page);
    std::set<std::string> options = OptionsIn(Program(kBinary, "--help").out);
    for (const char *command : kCommands) {
        // The command must stand in bold, as "\fBinfo\fR", so the bare word in running text does
        // not count.
        EXPECT_TRUE(Contains(roff, std::string("\\fB") + command + "\\fR")) << command;
        for (const std::string &o : OptionsIn(Program(kBinary, std::string(command) + " --help").out)) options.insert(o);
    }
    // Guards the loop below: if OptionsIn stopped recognising the help layout, an empty set would
    // pass without checking anything.
    EXPECT_GE(options.size(), 10u);
    for (const std::string &o : options) EXPECT_TRUE(Contains(roff, o)) << o;
    for (const char *status : {".B 0", ".B 1", ".B 2", ".B 3", ".B 4"}) EXPECT_TRUE(Contains(roff, status)) << status;
}

// 12-bit JPEG is read and written: neither the error sentences a host shows nor the man page may
// say otherwise.
TEST(FmtplugHelp, NoTextCallsTwelveBitJpegUnsupported)
{
    Outcome run = Fmtplug("info " + Quote(std::string(FMT_CORPUS_DIR) + "/jpeg/monkey12.jpg"));
    EXPECT_EQ(run.status, 0) << run.err;
    std::string page = PlainHyphens(Text(std::string(FMT_SOURCE_DIR) + "/tools/fmtplug/fmtplug.1"));
    for (uint32_t answer : {FMT_ERR_FAILED, FMT_ERR_INDEX, FMT_ERR_PAGE, FMT_ERR_DATA, FMT_ERR_HANDLE,
                            FMT_ERR_UNSUPPORTED, FMT_ERR_PARAMS, FMT_ERR_NO_HEADER})
        EXPECT_FALSE(Contains(FmtErrorText(answer), "12-bit")) << FmtErrorText(answer);
    EXPECT_FALSE(Contains(page, "12-bit JPEG is not")) << "fmtplug.1";
}

TEST(FmtplugVersion, ToolAndInterfaceVersions)
{
    Outcome run = Fmtplug("--version");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("fmtplug ") + FMTPLUG_EXPECTED_VERSION + "\n", 0), 0u) << run.out;
    EXPECT_TRUE(Contains(run.out, "module " + kModule + ": interface version 1.0 (0x0100)")) << run.out;
    // Without a loadable module the tool's own version still goes to stdout, while the status is 1
    // and stderr names the path tried.
    Outcome missing = Program(kBinary, "--version", "FMTPLUG_MODULE=/nowhere/libfmtplug.so.1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.out, std::string("fmtplug ") + FMTPLUG_EXPECTED_VERSION));
    EXPECT_TRUE(Contains(missing.err, "/nowhere/libfmtplug.so.1"));
}

// A copy of the program finds the module beside itself, then in the library folder relative to
// its own; --module and FMTPLUG_MODULE win over both, and a failure names the places and the way
// to name the module.
TEST(FmtplugModule, FoundWithoutBeingNamed)
{
    // An installed module could be found by the search too, and the case below that expects no
    // module would then fail.
    if (access((std::string(FMTPLUG_INSTALL_LIBDIR) + "/" + FMTPLUG_MODULE_NAME).c_str(), F_OK) == 0)
        GTEST_SKIP() << "a module is installed in " << FMTPLUG_INSTALL_LIBDIR;
    std::string folder = Folder();
    std::string bin = folder + "/bin", lib = bin + "/" + FMTPLUG_BIN_TO_LIB;
    // bin is listed before lib because the path of lib runs through bin, which has to exist if the
    // relative part climbs out of it with "..".
    std::system(("mkdir -p " + Quote(bin) + " " + Quote(lib) + " && cp " + Quote(kBinary) + " " + Quote(bin)).c_str());
    std::string program = bin + "/fmtplug";

    Outcome none = Program(program, "formats");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Contains(none.err, "cannot find the module")) << none.err;
    EXPECT_TRUE(Contains(none.err, bin + "/" + FMTPLUG_MODULE_NAME)) << none.err;
    EXPECT_TRUE(Contains(none.err, "--module") && Contains(none.err, "FMTPLUG_MODULE")) << none.err;

    // The order matters. The copy in lib stays when bin gets its own, so the second round has
    // both, and finding the one in bin shows that it comes first. The other way round, lib would
    // never be reported.
    for (const std::string &place : {lib, bin}) {
        SCOPED_TRACE(place);
        std::system(("cp " + Quote(kModule) + " " + Quote(place)).c_str());
        Outcome found = Program(program, "--version");
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_TRUE(Contains(found.out, place + "/" + FMTPLUG_MODULE_NAME)) << found.out;
    }
    // Working copies now lie in both searched places, so this failure shows that a named module
    // which cannot be loaded is not replaced by a found one.
    Outcome environment = Program(program, "formats", "FMTPLUG_MODULE=" + Quote(folder + "/elsewhere.so"));
    EXPECT_EQ(environment.status, 1);
    EXPECT_TRUE(Contains(environment.err, "cannot load the module " + folder + "/elsewhere.so")) << environment.err;
    // The variable names a working module here, so failing on option.so shows that --module wins.
    Outcome option = Program(program, "--module " + Quote(folder + "/option.so") + " formats",
                         "FMTPLUG_MODULE=" + Quote(kModule));
    EXPECT_EQ(option.status, 1);
    EXPECT_TRUE(Contains(option.err, folder + "/option.so")) << option.err;
}

// info describes every file it can read and names each one it cannot, with the cause; the exit
// status says whether all were read.
TEST(FmtplugInfo, SeveralFilesSomeUnreadable)
{
    std::string folder = Folder();
    std::vector<uint8_t> png = ReadFile(std::string(FMT_SOURCE_DIR) + "/samples/basn2c08.png");
    WriteFile(folder + "/junk.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // Twenty bytes hold the 8-byte signature, the 8 bytes of chunk length and type, and only 4 of
    // the 13 bytes of IHDR data.
    WriteFile(folder + "/cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 20));
    WriteFile(folder + "/empty.gif", {});
    // A frame header with 16-bit samples, which no JPEG engine codes.
    WriteFile(folder + "/deep.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x10, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11,
                                     0x00, 0xFF, 0xD9});
    std::string good = std::string(FMT_SOURCE_DIR) + "/samples/testorig.jpg";
    std::string gif = std::string(FMT_SOURCE_DIR) + "/samples/dispose_prev.gif";

    Outcome both = Fmtplug("info " + Quote(good) + " " + Quote(gif));
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(Contains(both.out, "file: " + good + "\nformat: JPG")) << both.out;
    // A blank line parts the descriptions of two files.
    EXPECT_TRUE(Contains(both.out, "\n\nfile: " + gif + "\nformat: GIF")) << both.out;

    struct Row {
        std::string file, cause;
    } rows[] = {
        {folder + "/junk.png", "match none of the signatures"},
        {folder + "/cut.png", "ends inside its IHDR chunk"},
        {folder + "/empty.gif", "the file is empty"},
        {folder + "/absent.png", "cannot open " + folder + "/absent.png: No such file or directory"},
        {folder + "/deep.jpg", "16-bit JPEG is not supported"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        // The unreadable file stands between two good ones, so output for the last shows that the
        // run goes on after a failure.
        Outcome run = Fmtplug("info " + Quote(good) + " " + Quote(row.file) + " " + Quote(gif));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, row.file)) << run.err;
        EXPECT_TRUE(Contains(run.err, row.cause)) << run.err;
        EXPECT_TRUE(Contains(run.out, "file: " + good) && Contains(run.out, "file: " + gif)) << run.out;
        Outcome json = Fmtplug("info --json " + Quote(good) + " " + Quote(row.file));
        EXPECT_EQ(json.status, 1);
        // In JSON the format keeps a trailing space, "JPG ", filling four characters.
        EXPECT_EQ(json.out.rfind("[{\"file\": \"" + good + "\", \"format\": \"JPG \"", 0), 0u) << json.out;
        EXPECT_TRUE(Contains(json.out, "{\"file\": \"" + row.file + "\", \"error\": ")) << json.out;
        // The failing file comes last, so this checks that the array is still closed properly
        // after an error entry.
        EXPECT_EQ(json.out.substr(json.out.size() - 3), "}]\n") << json.out;
    }
}

}  // namespace
