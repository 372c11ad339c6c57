// The commands of fmtplug: one function a command, listed in the table in main.cpp.
#pragma once
#include <string>
#include <vector>

#include "memory_need.h"
#include "module.h"
#include "progress.h"

struct CommandContext {
    ModuleApi api;
    std::vector<FormatEntry> formats;
    ProgressSettings progress;  ///< off with --quiet or when standard error is no terminal
    uint32_t maxMemoryMiB = kDefaultMaxMemoryMiB;  ///< --max-memory: the most pages and their output may take
    uint32_t decodeScale = 0;  ///< --scale: the FMT_OPT_SCALE_* bits input handles are made with
};

using CommandArgs = std::vector<std::string>;

// Exit statuses: 0 success, 1 an error, 2 a usage error, 3 output written from damaged input, 4 a
// decode refused for needing more memory than --max-memory.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;
constexpr int kExitMemory = 4;

int RunFormats(const CommandContext &context, const CommandArgs &args);
int RunInfo(const CommandContext &context, const CommandArgs &args);
int RunDecode(const CommandContext &context, const CommandArgs &args);
int RunConvert(const CommandContext &context, const CommandArgs &args);
// convert -o DIR --to FORMAT FILE...: many files on every core (cmd_batch.cpp).
bool IsBatchConvert(const CommandArgs &args);
int RunBatchConvert(const CommandContext &context, const CommandArgs &args);
int RunPages(const CommandContext &context, const CommandArgs &args);

// Prints "fmtplug: NAME: sentence" for a module error and answers the exit status.
int ReportModuleError(const std::string &what, uint32_t answer);
// Prints "fmtplug: message" and answers the exit status.
int ReportError(const std::string &message);
// Prints "fmtplug: message" for work refused under --max-memory and answers its exit status.
int ReportMemoryRefusal(const std::string &message);
// Prints "fmtplug: message" for a usage error and answers the usage exit status.
int ReportUsageError(const std::string &message);
// Prints the command's usage line and where its help is, and answers the usage exit status.
int ReportUsage(const std::string &command);
// Options come before "--"; what follows it are names, whatever they begin with.
// Removes "--flag" from args; true if it was there.
bool TakeFlag(CommandArgs *args, const std::string &flag);
// A decimal number of 32 bits and nothing else.
bool ParseNumber(const std::string &text, uint32_t *value);
// Removes "--option VALUE" or "--option=VALUE" from args into *value; true if it was there.
bool TakeOption(CommandArgs *args, const std::string &option, std::string *value);
// Once a command has taken its options: false with a sentence in *error naming the first argument
// before "--" that is still an option (unknown, or given twice); else drops the "--".
bool TakeOperands(const std::string &command, CommandArgs *args, std::string *error);
// Takes --scale 1/N (N 1, 2, 4 or 8) out of args into context->decodeScale; false with a sentence in
// *error for another value.
bool TakeScale(CommandArgs *args, CommandContext *context, std::string *error);
// The sentence refusing --scale for an input of the format, or "" when it is scaled.
std::string ScaleRefusal(const CommandContext &context, const FormatEntry &format);
// Loads a file and finds its format from the signatures the module publishes.
const FormatEntry *OpenInput(const CommandContext &context, const std::string &path, std::vector<uint8_t> *bytes,
                             std::string *error);
std::string JsonString(const std::string &text);
