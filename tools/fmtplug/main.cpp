// fmtplug: a command-line host of the image-format plug-in module. It loads the module at run time
// and uses only its fifteen entry points.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "commands.h"
#include "explain.h"
#include "files.h"
#include "help.h"
#include "host_stream.h"
#include "module_search.h"

namespace {

// Ties a command word to its one-line usage and the function that runs it; the function's result
// becomes the exit status.
struct Command {
    const char *name;
    const char *usage;
    int (*run)(const CommandContext &, const CommandArgs &);
};

// The order is the one Usage prints. Each name also needs an entry in help.cpp, or
// PrintCommandHelp will not know it.
const Command kCommands[] = {
    {"formats", "formats [--json]", RunFormats},
    {"info", "info FILE... [--check] [--json] [--scale 1/N]", RunInfo},
    {"decode", "decode FILE OUT [--page N] [--scale 1/N] [--auto-orient]", RunDecode},
    {"convert", "convert IN OUT [--page N] [--bpp N] [--gray] [--quality N] [--level N] [--interlace] [--threads N] [--dpi X[,Y]] [--text KEY=VALUE ...] [--auto-orient]",
     RunConvert},
    {"pages",
     "pages FILE [insert POS IMAGE [--page N] [--delay CS] [--fit] | delete N | move FROM TO | delay N CS |"
     " loop COUNT]",
     RunPages},
};

int Usage()
{
    std::fprintf(stderr, "usage: fmtplug [--module PATH] [--quiet] [--max-memory MIB] COMMAND ...\ncommands:\n");
    for (const Command &c : kCommands) std::fprintf(stderr, "  fmtplug %s\n", c.usage);
    std::fprintf(stderr, "fmtplug --help describes every command and option\n");
    return kExitUsage;
}

bool IsGeneralHelp(const std::string &word) { return word == "--help" || word == "-h" || word == "help"; }

// --help, -h, help [COMMAND], COMMAND --help: answered without loading the module.
int Help(const CommandArgs &args)
{
    // args must not be empty, which main has checked. "help convert" gives the second word and
    // "convert --help" the first, while "help" alone stays as it is and leads to the general text.
    std::string command = args.front() == "help" && args.size() > 1 ? args[1] : args.front();
    if (IsGeneralHelp(command)) {
        PrintGeneralHelp(stdout);
        return 0;
    }
    if (PrintCommandHelp(command, stdout)) return 0;
    std::fprintf(stderr, "fmtplug: unknown command '%s'\n", command.c_str());
    return Usage();
}

int Version(const std::vector<std::string> &places)
{
    // Printed before the module is loaded, so the tool's own version is shown even when loading
    // then fails with status 1.
    std::printf("fmtplug %s\n", FMTPLUG_VERSION);
    ModuleApi api;
    std::string error;
    if (!LoadModule(places, &api, &error)) return ReportError(error);
    uint32_t version = api.GetVersion();
    // The high byte is the major number and the low byte the minor: 0x0102 prints as 1.2.
    std::printf("module %s: interface version %u.%u (0x%04X)\n", api.Path.c_str(), version >> 8, version & 0xFF,
                version);
    return 0;
}

// Takes --max-memory MIB out of args into *mebibytes (left as it is when absent); false with a
// sentence in *error for a value that is missing or no whole number from 1 to the host's largest.
bool TakeMaxMemory(CommandArgs *args, uint32_t *mebibytes, std::string *error)
{
    std::string text;
    bool hasValue = TakeOption(args, "--max-memory", &text);
    // Reached when the option has no value, being last or directly before "--". TakeFlag then
    // removes the bare word, and the empty text fails in ParseNumber, so the message leaves out
    // the "not ..." part.
    if (!hasValue && !TakeFlag(args, "--max-memory")) return true;
    uint32_t value = 0;
    if (ParseNumber(text, &value) && value >= 1 && value <= kLargestMaxMemoryMiB) {
        *mebibytes = value;
        return true;
    }
    *error = "--max-memory takes a whole number of MiB from 1 to " + std::to_string(kLargestMaxMemoryMiB) +
             (hasValue ? ", not '" + text + "'" : "");
    return false;
}

// A command whose allocation the system refuses ends with a message: files it was writing are
// removed as the stack unwinds, and no exception may reach the module's frames (its callbacks
// catch their own).
int RunCaught(const Command &command, const CommandContext &context, const CommandArgs &args)
{
    // Both handlers are empty on purpose: control falls out of them to the message below.
    try {
        return command.run(context, args);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {  // a vector longer than the address space
    }
    return ReportError(std::string(command.name) +
                       ": out of memory: the system refused an allocation (--max-memory sets a bound below what "
                       "the system gives)");
}

}  // namespace

// Returns the exit status, as the other Report functions do, so a command can report and leave in
// one return statement.
int ReportModuleError(const std::string &what, uint32_t answer)
{
    std::fprintf(stderr, "fmtplug: %s: %s: %s\n", what.c_str(), ErrorName(answer), ErrorSentence(answer));
    return 1;
}

int ReportError(const std::string &message)
{
    std::fprintf(stderr, "fmtplug: %s\n", message.c_str());
    return 1;
}

// Kept apart from ReportError so that a script can tell a refusal for memory from a failed command
// by the status.
int ReportMemoryRefusal(const std::string &message)
{
    std::fprintf(stderr, "fmtplug: %s\n", message.c_str());
    return kExitMemory;
}

int ReportUsageError(const std::string &message)
{
    std::fprintf(stderr, "fmtplug: %s\n", message.c_str());
    return kExitUsage;
}

int ReportUsage(const std::string &command)
{
    // A name not in the table prints no usage line, just the hint below.
    for (const Command &c : kCommands)
        if (command == c.name) std::fprintf(stderr, "usage: fmtplug %s\n", c.usage);
    std::fprintf(stderr, "fmtplug %s --help describes the options\n", command.c_str());
    return kExitUsage;
}

// Points at the first "--", or at the end of the list when there is none. The Take functions
// search only up to here, so that an operand after it may look like an option.
CommandArgs::iterator OptionsEnd(CommandArgs *args) { return std::find(args->begin(), args->end(), "--"); }

// Removes one occurrence. A second one stays in the list, and TakeOperands then reports it as
// repeated.
bool TakeFlag(CommandArgs *args, const std::string &flag)
{
    auto end = OptionsEnd(args);
    auto at = std::find(args->begin(), end, flag);
    if (at == end) return false;
    args->erase(at);
    return true;
}

// Takes decimal text that fits 32 bits and leaves *value alone on failure. "12x" fails because
// strtoul stops at the x, and 4294967296 fails either by the range check or by ERANGE, depending
// on the width of unsigned long.
bool ParseNumber(const std::string &text, uint32_t *value)
{
    char *end = nullptr;
    errno = 0;  // a 32-bit unsigned long saturates out-of-range numbers into a valid-looking value
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    // Empty text would otherwise read as 0, and strtoul accepts a minus sign by negating into a
    // large unsigned number.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || number > 0xFFFFFFFFul) return false;
    *value = uint32_t(number);
    return true;
}

// Takes the first occurrence, in either spelling, out of the list. Further calls take further
// occurrences; false leaves the list and *value as they were.
bool TakeOption(CommandArgs *args, const std::string &option, std::string *value)
{
    auto end = OptionsEnd(args);
    for (auto it = args->begin(); it != end; ++it) {
        // The "=" is part of the comparison, so "--page" does not match "--pages=3". "--page="
        // matches and gives an empty value.
        if (it->size() > option.size() && it->compare(0, option.size() + 1, option + "=") == 0) {
            *value = it->substr(option.size() + 1);
            args->erase(it);
            return true;
        }
        // The next word is the value even if it begins with "-", but it must stand before "--".
        if (*it == option && it + 1 != end) {
            *value = *(it + 1);
            // Erasing invalidates the iterators, end among them, so the function returns at once.
            args->erase(it, it + 2);
            return true;
        }
    }
    return false;
}

// To be called once a command has taken its options: a word before "--" that still begins with "-"
// is then unknown or given twice.
bool TakeOperands(const std::string &command, CommandArgs *args, std::string *error)
{
    auto end = OptionsEnd(args);
    // A lone "-" has size 1 and passes, since it names standard input or output.
    auto option = std::find_if(args->begin(), end, [](const std::string &a) { return a.size() > 1 && a[0] == '-'; });
    if (option != end) {
        *error = command + ": unknown or repeated option '" + *option + "' (fmtplug " + command + " --help lists them)";
        return false;
    }
    // Only the separator goes: "a.png", "--", "-b.png" becomes "a.png", "-b.png". The test is
    // needed because erasing at end() is undefined.
    if (end != args->end()) args->erase(end);
    return true;
}

const FormatEntry *OpenInput(const CommandContext &context, const std::string &path, std::vector<uint8_t> *bytes,
                             std::string *error)
{
    // The message from LoadFile already says which input failed; the one for an unknown format
    // gets the path put in front.
    if (!LoadFile(path, bytes, error)) return nullptr;
    const FormatEntry *format = RecogniseBySignature(context.formats, *bytes);
    if (!format) *error = path + ": " + ExplainUnknownFormat(*bytes, context.formats);
    return format;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t Utf8SequenceAt(const std::string &text, size_t at)
{
    // Answers 0 past the end, which is no continuation byte, so a sequence cut off by the end of
    // the text is rejected without a separate length check.
    auto byte = [&text](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    unsigned c = byte(at);
    // C0 and C1 could only begin overlong forms, and anything above F4 would exceed U+10FFFF.
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    unsigned next = byte(at + 1);
    // The second byte rules out overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
        (c == 0xF4 && next >= 0x90))
        return 0;
    return length;
}

}  // namespace

// Bytes that are no UTF-8 (a GIF comment in Latin-1, say) are taken as Latin-1, so the JSON is
// always UTF-8.
std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += char(c);
        } else if (size_t length = Utf8SequenceAt(text, i)) {
            out.append(text, i, length);
            // The loop's own ++i steps over the last byte of the sequence.
            i += length - 1;
        } else {
            // Two bytes are enough for any value from 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out + "\"";
}

int main(int argc, char **argv)
{
    CommandArgs args(argv + 1, argv + argc);
    std::string modulePath;
    // The general options are taken before the command word is looked at, so they may also stand
    // after it, as in "info a.png --quiet".
    TakeOption(&args, "--module", &modulePath);
    bool quiet = TakeFlag(&args, "--quiet");
    quiet = TakeFlag(&args, "-q") || quiet;  // both spellings leave the arguments
    uint32_t maxMemoryMiB = kDefaultMaxMemoryMiB;
    std::string error;
    if (!TakeMaxMemory(&args, &maxMemoryMiB, &error)) return ReportUsageError(error);
    if (args.empty()) return Usage();
    // Comes after the check for an empty list, as front() needs a word, and before any search for
    // the module.
    if (IsGeneralHelp(args.front()) || WantsHelp(args)) return Help(args);
    std::vector<std::string> places = ModulePlaces(modulePath, argv[0]);
    if (args.front() == "--version") return Version(places);
    CommandContext context;
    context.maxMemoryMiB = maxMemoryMiB;
    if (!LoadModule(places, &context.api, &error)) return ReportError(error);
    context.formats = ReadFormats(context.api);
    context.progress = TerminalProgress(quiet);
    std::string name = args.front();
    // The name was copied above because erasing shifts the words; the command gets just what
    // follows it.
    args.erase(args.begin());
    for (const Command &c : kCommands)
        if (name == c.name) return RunCaught(c, context, args);
    std::fprintf(stderr, "fmtplug: unknown command '%s'\n", name.c_str());
    return Usage();
}
