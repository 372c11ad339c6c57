// decode and convert: pages of an input (a format the module reads, or a Netpbm file) written in the
// format OUT names, one page, every page to its own file (%d in OUT), or every page in one file
// where the format holds several (GIF). The save options are checked against what the format reads.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

struct SaveOptions {
    bool hasBpp = false, gray = false, interlace = false, hasQuality = false, hasLevel = false, hasDpi = false;
    bool hasThreads = false;
    uint32_t bpp = 0, quality = 0, level = 0, dpiX = 0, dpiY = 0;
    uint32_t threads = 0;  ///< PNG saving; without --threads, the processor count
    std::vector<std::pair<uint32_t, std::string>> texts;  ///< key, text
};

struct Conversion {
    std::string input, output;
    bool pageGiven = false;
    uint32_t page = 0;
    bool pagesTogether = false;  ///< a format that holds several pages takes them all (convert)
    bool autoOrient = false;     ///< --auto-orient: pages turned as their Exif orientation says
    SaveOptions options;
};

// Takes the save options out of args; false with a sentence in *error (a value out of its range, a
// resolution that is no number, an unknown text keyword).
bool TakeSaveOptions(CommandArgs *args, SaveOptions *options, std::string *error);
// Takes --page N out of args; false with a sentence in *error when N is not a number.
bool TakePage(CommandArgs *args, Conversion *conversion, std::string *error);
// Every page of an input: a Netpbm file read here, else decoded through the module; written says
// which are then converted, for the memory they need; outputKeepsAlpha that GIF transparency is
// worth RGBA pages. The exit status (the error printed).
int LoadInputPages(const CommandContext &context, const std::string &path, const WrittenPages &written,
                   std::vector<DecodedPage> *pages, bool outputKeepsAlpha = false);
// Runs the conversion; answers the exit status.
int RunConversion(const CommandContext &context, const Conversion &conversion);
