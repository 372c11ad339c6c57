// Reading inputs and writing outputs as a user of image tools expects: "-" is standard input or
// output; a regular OUT is replaced through a temporary file beside it, so a failure leaves it as it
// was and OUT may be the input itself; a device or FIFO is written in place; a symlink keeps
// pointing where it did, its target replaced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads a whole file, or standard input for "-" (kept in memory, so formats that seek work);
// false with a sentence in *error.
bool LoadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);
// Writes bytes as OUT path; false with a sentence naming path in *error.
bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);
