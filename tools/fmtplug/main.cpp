// fmtplug: a command-line host of the image-format plug-in module. It loads the module at run time
// and uses only its fifteen entry points.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "explain.h"
#include "files.h"
#include "help.h"
#include "host_stream.h"
#include "module_search.h"

namespace {

struct Command {
    const char *name;
    const char *usage;
    int (*run)(const CommandContext &, const CommandArgs &);
};

const Command kCommands[] = {
    {"formats", "formats [--json]", RunFormats},
    {"info", "info FILE... [--json]", RunInfo},
    {"decode", "decode FILE OUT [--page N]", RunDecode},
    {"convert", "convert IN OUT [--page N] [--bpp N] [--gray] [--quality N] [--level N] [--interlace] [--dpi X[,Y]] [--text KEY=VALUE ...]",
     RunConvert},
    {"pages", "pages FILE [insert POS IMAGE [--page N] | delete N | move FROM TO]", RunPages},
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
    std::printf("fmtplug %s\n", FMTPLUG_VERSION);
    ModuleApi api;
    std::string error;
    if (!LoadModule(places, &api, &error)) return ReportError(error);
    uint32_t version = api.GetVersion();
    std::printf("module %s: interface version %u.%u (0x%04X)\n", api.Path.c_str(), version >> 8, version & 0xFF,
                version);
    return 0;
}

// Takes --max-memory MIB out of args into *mebibytes (left as it is when absent); false with a
// sentence in *error for a value that is missing or no whole number from 1 to the host's largest.
bool TakeMaxMemory(CommandArgs *args, uint32_t *mebibytes, std::string *error)
{
    auto at = std::find(args->begin(), args->end(), "--max-memory");
    if (at == args->end()) return true;
    bool hasValue = at + 1 != args->end();
    std::string text = hasValue ? *(at + 1) : "";
    args->erase(at, at + (hasValue ? 2 : 1));
    uint32_t value = 0;
    if (ParseNumber(text, &value) && value >= 1 && value <= kLargestMaxMemoryMiB) {
        *mebibytes = value;
        return true;
    }
    *error = "--max-memory takes a whole number of MiB from 1 to " + std::to_string(kLargestMaxMemoryMiB) +
             (hasValue ? ", not '" + text + "'" : "");
    return false;
}

}  // namespace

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
    for (const Command &c : kCommands)
        if (command == c.name) std::fprintf(stderr, "usage: fmtplug %s\n", c.usage);
    std::fprintf(stderr, "fmtplug %s --help describes the options\n", command.c_str());
    return kExitUsage;
}

bool TakeFlag(CommandArgs *args, const std::string &flag)
{
    for (auto it = args->begin(); it != args->end(); ++it)
        if (*it == flag) {
            args->erase(it);
            return true;
        }
    return false;
}

bool ParseNumber(const std::string &text, uint32_t *value)
{
    char *end = nullptr;
    errno = 0;  // a 32-bit unsigned long saturates out-of-range numbers into a valid-looking value
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || number > 0xFFFFFFFFul) return false;
    *value = uint32_t(number);
    return true;
}

bool TakeOption(CommandArgs *args, const std::string &option, std::string *value)
{
    for (auto it = args->begin(); it != args->end(); ++it)
        if (*it == option && it + 1 != args->end()) {
            *value = *(it + 1);
            args->erase(it, it + 2);
            return true;
        }
    return false;
}

const FormatEntry *OpenInput(const CommandContext &context, const std::string &path, std::vector<uint8_t> *bytes,
                             std::string *error)
{
    if (!LoadFile(path, bytes, error)) return nullptr;
    const FormatEntry *format = RecogniseBySignature(context.formats, *bytes);
    if (!format) *error = path + ": " + ExplainUnknownFormat(*bytes, context.formats);
    return format;
}

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

int main(int argc, char **argv)
{
    CommandArgs args(argv + 1, argv + argc);
    std::string modulePath;
    TakeOption(&args, "--module", &modulePath);
    bool quiet = TakeFlag(&args, "--quiet");
    quiet = TakeFlag(&args, "-q") || quiet;  // both spellings leave the arguments
    uint32_t maxMemoryMiB = kDefaultMaxMemoryMiB;
    std::string error;
    if (!TakeMaxMemory(&args, &maxMemoryMiB, &error)) return ReportUsageError(error);
    if (args.empty()) return Usage();
    if (IsGeneralHelp(args.front()) || WantsHelp(args)) return Help(args);
    std::vector<std::string> places = ModulePlaces(modulePath, argv[0]);
    if (args.front() == "--version") return Version(places);
    CommandContext context;
    context.maxMemoryMiB = maxMemoryMiB;
    if (!LoadModule(places, &context.api, &error)) return ReportError(error);
    context.formats = ReadFormats(context.api);
    context.progress = TerminalProgress(quiet);
    std::string name = args.front();
    args.erase(args.begin());
    for (const Command &c : kCommands)
        if (name == c.name) return c.run(context, args);
    std::fprintf(stderr, "fmtplug: unknown command '%s'\n", name.c_str());
    return Usage();
}
