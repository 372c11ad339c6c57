// fmtplug info FILE... [--json]: each file's format with its signature pattern and the file's own
// signature, its pages and, where the module decodes them, each page's colour count, flags by name
// and properties (texts by keyword too); an animation's loop count and page delays, and which pages
// were decoded from damaged data. A file that cannot be read is reported with its
// cause, the others are still described, and the exit status is 1.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "decoding.h"
#include "files.h"
#include "explain.h"

namespace {

// What info found in one file.
struct Described {
    const FormatEntry *format = nullptr;
    std::string signature;  ///< the file's own first bytes that matched the format's pattern
    std::vector<DecodedPage> pages;
};

bool Decoded(const DecodedPage &page) { return !FMT_IS_ERROR(page.answer); }

// 'FMT ' holds a format's FourCC, shown as its letters.
bool IsFourCCValue(const HostProperty &p) { return p.key == PROP_FMT && p.type == PROP_INT; }

std::string PropertyValueJson(const HostProperty &p)
{
    if (p.type == PROP_STRING) return JsonString(p.text);
    return IsFourCCValue(p) ? JsonString(FourCCText(p.number)) : std::to_string(p.number);
}

// The loop count of an animation, from its first page.
const HostProperty *LoopCount(const std::vector<DecodedPage> &pages)
{
    return pages.empty() || !Decoded(pages[0]) ? nullptr : FindProperty(pages[0], PROP_LOOP);
}

std::string LoopText(uint32_t count) { return count ? std::to_string(count) + " time(s)" : "for ever"; }

std::string FlagNamesJson(uint32_t flags)
{
    std::string names = PageFlagNames(flags), json;
    for (size_t start = 0; start < names.size();) {
        size_t end = names.find(", ", start);
        if (end == std::string::npos) end = names.size();
        json += (json.empty() ? "" : ", ") + JsonString(names.substr(start, end - start));
        start = end + 2;
    }
    return "[" + json + "]";
}

std::string TextsJson(const DecodedPage &page)
{
    std::string json;
    for (const HostProperty &p : page.properties)
        if (const char *keyword = TextKeyword(p.key))
            if (p.type == PROP_STRING) json += (json.empty() ? "" : ", ") + JsonString(keyword) + ": " + JsonString(p.text);
    return "{" + json + "}";
}

void PrintJson(const std::string &path, const Described &file)
{
    const FormatEntry &format = *file.format;
    const std::vector<DecodedPage> &pages = file.pages;
    std::printf("{\"file\": %s, \"format\": %s, \"name\": %s, \"signature\": %s, \"fileSignature\": %s, ",
                JsonString(path).c_str(), JsonString(FourCCText(format.info.FourCC)).c_str(),
                JsonString(format.info.Name).c_str(), JsonString(SignaturePattern(format.info)).c_str(),
                JsonString(file.signature).c_str());
    if (const HostProperty *loop = LoopCount(pages)) std::printf("\"loop\": %u, ", loop->number);
    std::printf("\"pages\": [");
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("%s\n  {\"page\": %zu, \"width\": %u, \"height\": %u, \"pixelKind\": %s", i ? "," : "", i,
                    p.info.Width, p.info.Height, JsonString(PixelKindName(p.info.PixelKind)).c_str());
        if (Decoded(p)) {
            std::printf(", \"colourCount\": %u, \"pageFlags\": %u, \"pageFlagNames\": %s, \"damaged\": %s, ",
                        p.colourCount, p.flags, FlagNamesJson(p.flags).c_str(), IsDamaged(p) ? "true" : "false");
            if (const HostProperty *delay = FindProperty(p, PROP_DLAY)) std::printf("\"delay\": %u, ", delay->number);
            std::printf("\"properties\": {");
            for (size_t k = 0; k < p.properties.size(); ++k)
                std::printf("%s%s: %s", k ? ", " : "", JsonString(PropertyKeyText(p.properties[k].key)).c_str(),
                            PropertyValueJson(p.properties[k]).c_str());
            std::printf("}, \"texts\": %s", TextsJson(p).c_str());
        } else {
            std::printf(", \"decode\": %s", JsonString(ErrorName(p.answer)).c_str());
        }
        std::printf("}");
    }
    std::printf("\n]}");
}

void PrintText(const std::string &path, const Described &file)
{
    const FormatEntry &format = *file.format;
    const std::vector<DecodedPage> &pages = file.pages;
    std::string pattern = SignaturePattern(format.info);
    // A pattern with choices is followed by the choice this file made (GIF87a or GIF89a).
    std::string own = file.signature == pattern ? "" : " (this file: " + file.signature + ")";
    std::printf("file: %s\nformat: %s (%s), signature %s%s\npages: %zu\n", path.c_str(),
                FourCCText(format.info.FourCC).c_str(), format.info.Name, pattern.c_str(), own.c_str(), pages.size());
    if (const HostProperty *loop = LoopCount(pages)) std::printf("loop: %s\n", LoopText(loop->number).c_str());
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("page %zu: %u x %u, %s", i, p.info.Width, p.info.Height, PixelKindName(p.info.PixelKind));
        if (!Decoded(p)) {
            std::printf(" (not decoded: %s)\n", ErrorName(p.answer));
            continue;
        }
        std::string flagNames = PageFlagNames(p.flags);
        std::printf(", %u colours, flags 0x%X%s", p.colourCount, p.flags,
                    flagNames.empty() ? "" : (" (" + flagNames + ")").c_str());
        if (const HostProperty *delay = FindProperty(p, PROP_DLAY))
            std::printf(", delay %u.%02u s", delay->number / 100, delay->number % 100);
        std::printf("%s\n", IsDamaged(p) ? ", DAMAGED: the image data is cut off or damaged" : "");
        for (const HostProperty &prop : p.properties) {
            const char *keyword = TextKeyword(prop.key);
            if (prop.type == PROP_STRING && keyword)
                std::printf("  %s (%s) = \"%s\"\n", keyword, PropertyKeyText(prop.key).c_str(), prop.text.c_str());
            else if (prop.type == PROP_STRING)
                std::printf("  %s = \"%s\"\n", PropertyKeyText(prop.key).c_str(), prop.text.c_str());
            else if (IsFourCCValue(prop))
                std::printf("  %s = '%s'\n", PropertyKeyText(prop.key).c_str(), FourCCText(prop.number).c_str());
            else
                std::printf("  %s = %u\n", PropertyKeyText(prop.key).c_str(), prop.number);
        }
    }
}

// True when there is a refusal, put in *error with the file's name.
bool Refuse(const std::string &path, const std::string &refusal, std::string *error)
{
    if (refusal.empty()) return false;
    *error = path + ": " + refusal;
    return true;
}

// One file's pages, decoded where the module decodes them; false with a message naming the file
// and the cause in *error, and *refused when the cause is that decoding needs more than --max-memory.
bool ReadPages(const CommandContext &context, const std::string &path, Described *file, std::string *error,
               bool *refused)
{
    std::vector<uint8_t> bytes;
    if (!LoadFile(path, &bytes, error)) return false;
    const FormatEntry **format = &file->format;
    std::vector<DecodedPage> *pages = &file->pages;
    *format = RecogniseBySignature(context.formats, bytes);
    if (!*format) {
        *error = path + ": " + ExplainUnknownFormat(bytes, context.formats);
        return false;
    }
    file->signature = EscapedBytes(bytes.data(), std::min<size_t>(bytes.size(), (*format)->info.SignatureLength));
    OpenedFile open(context.api, **format, bytes, nullptr, DecodeOptionsFor(**format, bytes, false));
    if (!open.handle()) {
        *error = path + ": the module could not create a handle (out of memory)";
        return false;
    }
    uint32_t count = CountPages(context.api, open);
    *refused = !FMT_IS_ERROR(count) && Refuse(path, PageCountRefusal(count, context.maxMemoryMiB), error);
    if (*refused) return false;
    uint32_t answer = FMT_IS_ERROR(count) || count == 0 ? count : DescribePages(context.api, open, count, pages);
    if (FMT_IS_ERROR(answer) || count == 0) {
        *error = path + ": " + ExplainUnreadable(**format, bytes, answer);
        return false;
    }
    *refused = Refuse(path, MemoryRefusal(*pages, WrittenPages{}, context.maxMemoryMiB), error);
    if (*refused) return false;
    DecodePages(context.api, open, pages);
    return true;
}

}  // namespace

int RunInfo(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    bool json = TakeFlag(&args, "--json");
    if (args.empty()) return ReportUsage("info");
    bool several = args.size() > 1;
    int status = 0;
    if (json && several) std::printf("[");
    for (size_t i = 0; i < args.size(); ++i) {
        Described file;
        std::string error;
        bool refused = false;
        bool read = ReadPages(context, args[i], &file, &error, &refused);
        if (!read) status = std::max(status, refused ? ReportMemoryRefusal(error) : ReportError(error));
        if (json) {
            std::printf("%s", i ? ",\n" : "");
            if (read)
                PrintJson(args[i], file);
            else
                std::printf("{\"file\": %s, \"error\": %s}", JsonString(args[i]).c_str(), JsonString(error).c_str());
        } else if (read) {
            std::printf("%s", i && several ? "\n" : "");
            PrintText(args[i], file);
        }
    }
    if (json) std::printf("%s\n", several ? "]" : "");
    return status;
}
