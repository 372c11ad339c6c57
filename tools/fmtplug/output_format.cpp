/*
 * Settles from the output name which format is written and where to, and which save properties
 * that format takes. The host's own Netpbm extensions are tried before the module's formats, for a
 * prefix and for an extension alike. Page patterns are tested and filled in through one parser of
 * page numbers, so both agree on what counts as one.
 */
#include "output_format.h"

#include <strings.h>

#include <cctype>

namespace {

// Netpbm outputs written by the host.
struct HostFormat {
    const char *extension;
    const char *name;
    bool grey;
    bool pam;
};
const HostFormat kHostFormats[] = {
    {"ppm", "PPM", false, false}, {"pnm", "PPM", false, false}, {"pgm", "PGM", true, false}, {"pam", "PAM", false, true}};

// The save properties each format's encoder reads besides 'BPP ' and 'GRAY'; the module's own
// property contract says which.
struct Reads {
    uint32_t fourcc;
    bool level, interlace, resolution, texts;
};
const Reads kReads[] = {
    {FMT_FOURCC('P', 'N', 'G', ' '), true, true, true, true},
    {FMT_FOURCC('J', 'N', 'G', ' '), true, false, true, true},
    {FMT_FOURCC('J', 'P', 'G', ' '), true, false, false, false},
};

bool IsTextKey(uint32_t key) { return (key >= PROP_TEXT(0) && key <= PROP_TEXT(10)) || key == PROP_TXFF; }

std::string ExtensionOf(const std::string &path)
{
    // A dot before the last slash belongs to a folder: "out.d/page" has no extension.
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

// The format an extension names (without its dot); false when none does.
bool FormatOfExtension(const std::vector<FormatEntry> &formats, const std::string &extension, OutputFormat *format)
{
    // Tried first, so an extension that the module also knows is still written by the host. The
    // format is filled in only on a match, which lets the caller try another name after a false.
    for (const HostFormat &h : kHostFormats)
        if (strcasecmp(extension.c_str(), h.extension) == 0) {
            format->module = nullptr;
            format->grey = h.grey;
            format->pam = h.pam;
            format->name = h.name;
            return true;
        }
    const FormatEntry *module = RecogniseByName(formats, "x." + extension);
    if (!module || extension.empty()) return false;
    format->module = module;
    format->grey = false;
    format->pam = false;
    format->name = FourCCText(module->info.FourCC);
    // Drops the padding of a short FourCC: "PNG " becomes "PNG".
    format->name.erase(format->name.find_last_not_of(' ') + 1);
    return true;
}

std::string KnownExtensions(const std::vector<FormatEntry> &formats)
{
    std::string list;
    for (const FormatEntry &f : formats) list += std::string(list.empty() ? "" : ";") + f.info.Extensions;
    for (const HostFormat &h : kHostFormats) list += std::string(";*.") + h.extension;
    // Entries "*.a;*.b" followed by the host's become "*.a, .b, .ppm" and so on; the return then
    // cuts all before the first dot. That dot exists even without module formats, as the host's
    // extensions are in the list.
    for (size_t at; (at = list.find(";*")) != std::string::npos;) list.replace(at, 2, ", ");
    return list.substr(list.find('.'));
}

// The length of a page number at text[at] in printf's way ("%d", "%3d", "%03d": a width of up to
// two digits, 0 first to pad with zeros); 0 when there is none there.
size_t PageSpecLength(const std::string &text, size_t at, int *width, bool *zeros)
{
    // The position may equal the text's length, where nothing matches, but must not lie beyond it,
    // where compare throws.
    if (text.compare(at, 1, "%") != 0) return 0;
    size_t p = at + 1;
    bool zero = p < text.size() && text[p] == '0';
    if (zero) ++p;
    int digits = 0, value = 0;
    // Stops after two digits, so "%123d" meets a 3 where the d should be and is no page number.
    // For "%03d" the zero is already taken, the width is 3 and the length returned is 4.
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) && digits < 2; ++p, ++digits)
        value = value * 10 + (text[p] - '0');
    if (p >= text.size() || text[p] != 'd') return 0;
    if (width) *width = value;
    if (zeros) *zeros = zero;
    return p + 1 - at;
}

}  // namespace

bool FormatOfOutput(const std::vector<FormatEntry> &formats, const std::string &out, OutputFormat *format,
                    std::string *error)
{
    size_t colon = out.find(':');
    // A prefix that names no format is taken as part of the name: "a:b.png" is a PNG written to
    // "a:b.png".
    if (colon != std::string::npos && colon > 0 && FormatOfExtension(formats, out.substr(0, colon), format)) {
        format->path = out.substr(colon + 1);
        return true;
    }
    format->path = out;
    if (out == "-") return FormatOfExtension(formats, "ppm", format);
    std::string extension = ExtensionOf(out);
    if (FormatOfExtension(formats, extension, format)) return true;
    *error = out + ": " +
             (extension.empty() ? std::string("no extension names the format to write")
                                : "no format is written as ." + extension) +
             " (known: " + KnownExtensions(formats) + "; or give it as FORMAT:OUT, e.g. png:-)";
    return false;
}

bool IsPagePattern(const std::string &path)
{
    for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
        if (PageSpecLength(path, at, nullptr, nullptr)) return true;
        // Passes over the second sign of the pair, so that "%%d" is not taken for a page number.
        if (path.compare(at, 2, "%%") == 0) ++at;
    }
    return false;
}

std::string PagePath(const std::string &pattern, size_t page)
{
    // Without a page number nothing is replaced, so a "%%" in such a name stays two signs.
    if (!IsPagePattern(pattern)) return pattern;
    std::string path;
    for (size_t at = 0; at < pattern.size();) {
        int width = 0;
        bool zeros = false;
        size_t length = pattern[at] == '%' ? PageSpecLength(pattern, at, &width, &zeros) : 0;
        if (length) {
            std::string number = std::to_string(page);
            // The width is a minimum: with "%02d" page 7 gives "07" and page 123 gives "123".
            if (number.size() < size_t(width)) number.insert(0, size_t(width) - number.size(), zeros ? '0' : ' ');
            path += number;
            at += length;
        } else {
            path += pattern[at];
            // One sign of a "%%" has been written; both are stepped over.
            at += pattern.compare(at, 2, "%%") == 0 ? 2 : 1;
        }
    }
    return path;
}

bool FormatReads(const OutputFormat &format, uint32_t key)
{
    if (!format.module) return false;
    if (key == PROP_BPP || key == PROP_GRAY) return true;
    // A module format without a row here takes none of the properties below, only the two answered
    // above.
    for (const Reads &r : kReads) {
        if (r.fourcc != format.module->info.FourCC) continue;
        if (key == PROP_CLEV) return r.level;
        if (key == PROP_INRL) return r.interlace;
        if (key == PROP_DPIX || key == PROP_DPIY) return r.resolution;
        if (IsTextKey(key)) return r.texts;
    }
    return false;
}
