// What OUT asks to be written: the format its name gives, and which save options that format reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "module.h"

struct OutputFormat {
    const FormatEntry *module = nullptr;  ///< a format of the module, or null for Netpbm written here
    bool grey = false;                    ///< PGM rather than PPM
    bool pam = false;                     ///< PAM, which keeps alpha
    std::string name;                     ///< "PNG", "PPM": for messages
    std::string path;                     ///< OUT without its FORMAT: prefix
};

// OUT's format: a "FORMAT:" prefix naming an extension (png:-, jpg:photo.dat), else OUT's extension;
// "-" alone is PPM on standard output. False with a sentence in *error for a name that gives none.
bool FormatOfOutput(const std::vector<FormatEntry> &formats, const std::string &out, OutputFormat *format,
                    std::string *error);
// A name that writes every page: it holds a page number in printf's way, %d, %3d or %03d.
bool IsPagePattern(const std::string &path);
// pattern with each page number put in, and %% as %; a name that is no pattern as it is.
std::string PagePath(const std::string &pattern, size_t page);
// Whether the format's encoder reads the save property ('BPP ', 'CLEV', 'INRL', 'DPIX', a text).
bool FormatReads(const OutputFormat &format, uint32_t key);
