// fmtplug info FILE... [--check] [--json]: each file's format with its signature pattern and the
// file's own signature, and its pages as their headers describe them: size and pixel kind, read
// without decoding a pixel. --check decodes every page as well: each page's colour count, flags by
// name and properties (texts by keyword too), an animation's loop count and page delays, and which
// pages cannot be decoded or were decoded from damaged data. A file that cannot be read is reported
// with its cause and the others are still described.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "decoding.h"
#include "files.h"
#include "explain.h"
#include "metadata_view.h"
#include "pnm.h"

namespace {

// What info found in one file.
struct Described {
    std::string fourcc;     ///< the format's tag: the module's FourCC, or PBM, PGM, PPM, PAM
    std::string name;       ///< the format's name as the module publishes it, or the Netpbm form
    std::string pattern;    ///< the signature the format publishes, as a pattern
    std::string signature;  ///< the file's own first bytes that matched the pattern
    bool checked = false;   ///< the pages were decoded (--check)
    std::vector<DecodedPage> pages;
};

bool Decoded(const DecodedPage &page) { return !FMT_IS_ERROR(page.answer); }

// 'FMT ' holds a format's FourCC, shown as its letters.
bool IsFourCCValue(const HostProperty &p) { return p.key == PROP_FMT && p.type == PROP_INT; }

std::string PropertyValueJson(const HostProperty &p)
{
    if (p.type == PROP_STRING) return JsonString(p.text);
    if (p.type == PROP_BLOCK) return BlockJson(p);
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
    if (const HostProperty *named = FindProperty(page, PROP_TEXTS))
        for (const auto &text : NamedTexts(named->block))
            json += (json.empty() ? "" : ", ") + JsonString(text.first) + ": " + JsonString(text.second);
    return "{" + json + "}";
}

void PrintJson(const std::string &path, const Described &file)
{
    const std::vector<DecodedPage> &pages = file.pages;
    std::printf("{\"file\": %s, \"format\": %s, \"name\": %s, \"signature\": %s, \"fileSignature\": %s, "
                "\"checked\": %s, ",
                JsonString(path).c_str(), JsonString(file.fourcc).c_str(), JsonString(file.name).c_str(),
                JsonString(file.pattern).c_str(), JsonString(file.signature).c_str(), file.checked ? "true" : "false");
    if (const HostProperty *loop = LoopCount(pages)) std::printf("\"loop\": %u, ", loop->number);
    std::printf("\"pages\": [");
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("%s\n  {\"page\": %zu, \"width\": %u, \"height\": %u, \"pixelKind\": %s", i ? "," : "", i,
                    p.info.Width, p.info.Height, JsonString(PixelKindName(p.info.PixelKind)).c_str());
        if (!file.checked) {
            std::printf("}");
            continue;
        }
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
    const std::vector<DecodedPage> &pages = file.pages;
    // A pattern with choices is followed by the choice this file made (GIF87a or GIF89a).
    std::string own = file.signature == file.pattern ? "" : " (this file: " + file.signature + ")";
    std::printf("file: %s\nformat: %s (%s), signature %s%s\npages: %zu\n", path.c_str(), file.fourcc.c_str(),
                file.name.c_str(), file.pattern.c_str(), own.c_str(), pages.size());
    if (const HostProperty *loop = LoopCount(pages)) std::printf("loop: %s\n", LoopText(loop->number).c_str());
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("page %zu: %u x %u, %s", i, p.info.Width, p.info.Height, PixelKindName(p.info.PixelKind));
        if (!file.checked) {
            std::printf("\n");
            continue;
        }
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
            if (prop.key == PROP_TEXTS) {
                for (const auto &text : NamedTexts(prop.block))
                    std::printf("  %s = \"%s\"\n", text.first.c_str(), text.second.c_str());
            } else if (prop.type == PROP_BLOCK) {
                std::printf("  %s\n", BlockSummary(prop).c_str());
            } else if (prop.type == PROP_STRING && keyword)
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

// A Netpbm file as its header describes it, its samples read too when checked.
bool DescribeNetpbm(const std::string &path, const std::vector<uint8_t> &bytes, bool check, Described *file,
                    std::string *error)
{
    PnmDescription pnm;
    if (!DescribePnm(bytes, &pnm, error)) {
        *error = path + ": " + *error;
        return false;
    }
    file->fourcc = pnm.name + " ";
    file->name = "Netpbm " + pnm.name + ", " + pnm.form + ", maxval " + std::to_string(pnm.maxval) +
                 (pnm.name == "PAM" ? ", depth " + std::to_string(pnm.depth) : "");
    file->pattern = file->signature = std::string(bytes.begin(), bytes.begin() + 2);
    file->pages.assign(1, DecodedPage{});
    file->pages[0].info = pnm.info;
    file->checked = check;
    if (check && !ReadPnm(bytes, &file->pages[0], error)) {
        *error = path + ": the image cannot be read: " + *error;
        return false;
    }
    return true;
}

// One file's pages from their headers, and decoded when check is set; false with a message naming
// the file and the cause in *error, and *refused when the cause is that decoding needs more than
// --max-memory.
bool ReadPages(const CommandContext &context, const std::string &path, bool check, Described *file,
               std::string *error, bool *refused)
{
    std::vector<uint8_t> bytes;
    if (!LoadFile(path, &bytes, error)) return false;
    if (IsPnm(bytes)) return DescribeNetpbm(path, bytes, check, file, error);
    const FormatEntry *format = RecogniseBySignature(context.formats, bytes);
    if (!format) {
        *error = path + ": " + ExplainUnknownFormat(bytes, context.formats);
        return false;
    }
    file->fourcc = FourCCText(format->info.FourCC);
    file->name = format->info.Name;
    file->pattern = SignaturePattern(format->info);
    file->signature = EscapedBytes(bytes.data(), std::min<size_t>(bytes.size(), format->info.SignatureLength));
    std::vector<DecodedPage> *pages = &file->pages;
    std::string scaleRefusal = ScaleRefusal(context, *format);
    if (!scaleRefusal.empty()) {
        *error = path + ": " + scaleRefusal;
        return false;
    }
    OpenedFile open(context.api, *format, std::move(bytes), nullptr, context.decodeScale);
    if (!open.handle()) {
        *error = path + ": the module could not create a handle (out of memory)";
        return false;
    }
    uint32_t count = CountPages(context.api, open);
    *refused = !FMT_IS_ERROR(count) && Refuse(path, PageCountRefusal(count, context.maxMemoryMiB), error);
    if (*refused) return false;
    uint32_t answer = FMT_IS_ERROR(count) || count == 0 ? count : DescribePages(context.api, open, count, pages);
    if (FMT_IS_ERROR(answer) || count == 0) {
        *error = path + ": " + ExplainUnreadable(*format, open.bytes(), answer);
        return false;
    }
    if (!check) return true;
    if (Refuse(path, PageBoundRefusal(*pages), error)) return false;
    uint64_t work = DecodeWork(*format, open.bytes(), *pages);
    *refused = Refuse(path, MemoryRefusal(*pages, work, WrittenPages{}, context.maxMemoryMiB), error);
    if (*refused) return false;
    DecodePages(context.api, open, pages);
    file->checked = true;
    return true;
}

// What a check found in a file's pages, as an exit status: 1 when a page could not be decoded
// (each named), 3 when one was decoded from damaged data (each warned of), else 0.
int CheckedStatus(const std::string &path, const Described &file)
{
    if (!file.checked) return 0;
    int status = 0;
    for (size_t i = 0; i < file.pages.size(); ++i) {
        uint32_t answer = file.pages[i].answer;
        if (!FMT_IS_ERROR(answer)) continue;
        ReportModuleError(path + ": page " + std::to_string(i) + " cannot be decoded", answer);
        status = kExitError;
    }
    if (status) return status;
    return WarnDamaged(path, file.pages, file.pages.size()) ? kExitDamaged : 0;
}

// The more telling of two exit statuses: a memory refusal, then an error, then damage.
int WorseStatus(int a, int b)
{
    auto rank = [](int status) { return status == kExitMemory ? 3 : status == kExitError ? 2 : status ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

int RunInfo(const CommandContext &commandContext, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    CommandContext context = commandContext;
    bool json = TakeFlag(&args, "--json");
    bool check = TakeFlag(&args, "--check");
    std::string error;
    if (!TakeScale(&args, &context, &error) || !TakeOperands("info", &args, &error)) return ReportUsageError(error);
    if (args.empty()) return ReportUsage("info");
    bool several = args.size() > 1;
    int status = 0;
    if (json && several) std::printf("[");
    for (size_t i = 0; i < args.size(); ++i) {
        Described file;
        bool refused = false;
        bool read = ReadPages(context, args[i], check, &file, &error, &refused);
        if (!read) status = WorseStatus(status, refused ? ReportMemoryRefusal(error) : ReportError(error));
        if (read) status = WorseStatus(status, CheckedStatus(args[i], file));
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
