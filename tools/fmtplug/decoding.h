// Decoding a file's pages through the module, as `info` and `decode` need them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host_stream.h"
#include "module.h"

// What the tool asks handles for: pages with their alpha and their full sample depth; profiles,
// Exif, XMP and every text as properties.
constexpr uint32_t kHostOptions = FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH | FMT_OPT_METADATA | FMT_OPT_HEAP_BLOCKS);

// Whether a GIF's bytes hold a graphic control extension that marks a transparent index: only then
// are its pages worth decoding in true colour (RGBA) for an output that keeps alpha.
bool GifMarksTransparency(const std::vector<uint8_t> &bytes);

struct HostProperty {
    uint32_t key;
    uint32_t type;
    uint32_t number;   // PROP_INT
    std::string text;  // PROP_STRING
    std::vector<uint8_t> block;  // PROP_BLOCK
};

struct DecodedPage {
    PageInfo info{};
    uint32_t stride = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> palette = std::vector<uint8_t>(1024, 0);  // blue, green, red, fourth byte
    uint32_t colourCount = 0;
    uint32_t flags = 0;
    std::vector<HostProperty> properties;
    uint32_t answer = 0;  // the module's answer for this page's decode
};

// An open file: its bytes, its format and a handle of that format.
class OpenedFile {
public:
    // options: bits added to the tool's own (kHostOptions), such as a decoding scale. GIF pages stay
    // indexed (exact palettes, a quarter of the memory) unless gifInTrueColour.
    OpenedFile(const ModuleApi &api, const FormatEntry &format, std::vector<uint8_t> bytes, ProgressBar *progress,
               uint32_t options = 0, bool gifInTrueColour = false);
    ~OpenedFile();
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    FmtHandle handle() const { return handle_; }
    const FormatEntry &format() const { return format_; }
    const std::vector<uint8_t> &bytes() const { return stream_.data; }

private:
    const ModuleApi &api_;
    const FormatEntry &format_;
    HostStream stream_;
    FmtHandle handle_;
};

uint32_t BitsPerPixelOf(uint32_t pixelKind);
const char *PixelKindName(uint32_t pixelKind);

// The page count (or the module's error).
uint32_t CountPages(const ModuleApi &api, OpenedFile &file);
// Page information of every page; the module's answer on the first failure.
uint32_t DescribePages(const ModuleApi &api, OpenedFile &file, uint32_t count, std::vector<DecodedPage> *pages);
// Whether the module decodes a page of this size: the bound api/limits.h publishes.
bool WithinPageBound(const PageInfo &info);
// Empty when every page is within the bound; else the sentence for the first that is not, e.g. "page 0
// is 65535 x 65535, larger than the module decodes (at most 268435456 pixels, 16384 x 16384, and
// 1000000 a side)".
std::string PageBoundRefusal(const std::vector<DecodedPage> &pages);
// Decodes the described pages into their bitmaps: page by page, or all at once where the format only
// decodes all pages together. Answers the first error. A page beyond the page bound gets no bitmap
// and answers FMT_ERR_FAILED untried (with the pages decoded together with it). The caller has held
// DecodeNeed (memory_need.h) against its bound first: the bitmaps are allocated as the pages claim.
uint32_t DecodePages(const ModuleApi &api, OpenedFile &file, std::vector<DecodedPage> *pages);

std::string PropertyKeyText(uint32_t key);
// The keyword of a text property ("Title" for 'TX00'), "other text" for 'TXFF', null for other keys.
const char *TextKeyword(uint32_t key);
// The text property key of a keyword, letter case ignored; 0 when it names none.
uint32_t TextKeyOf(const std::string &keyword);
// The names of the page flags set ("rgb-order", "damaged"), comma-separated; unknown bits in hex.
std::string PageFlagNames(uint32_t flags);
// The page's first property with the key, or null.
const HostProperty *FindProperty(const DecodedPage &page, uint32_t key);
// Decoded, from data that was cut off or damaged (PAGE_DAMAGED).
bool IsDamaged(const DecodedPage &page);
// Prints a warning for each damaged page up to page last (later pages of a GIF are composed from
// earlier ones); true when there was any.
bool WarnDamaged(const std::string &input, const std::vector<DecodedPage> &pages, size_t last);
