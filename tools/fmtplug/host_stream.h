// The host side of the callbacks: a byte stream in memory (read from and saved to files) and a
// progress bar on standard error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fmtplug/fmtplug.h"

struct HostStream {
    std::vector<uint8_t> data;
    uint32_t position = 0;
};

// Reads a whole file; false with a sentence in *error.
bool LoadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);
// Writes bytes to a temporary file beside path and renames it over path only when all was written.
bool SaveFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

// Progress shown as a bar when standard error is a terminal.
struct ProgressBar {
    uint32_t steps = 0;
    bool shown = false;
    bool enabled = false;
};

HostFunctions StreamFunctions(HostStream *stream, ProgressBar *progress);
