// fmtplug info FILE [--json]: the file's format, its pages and, where the module decodes them,
// each page's colour count, flags and properties; an animation's loop count and page delays, and
// which pages were decoded from damaged data.
#include <cstdio>

#include "commands.h"
#include "decoding.h"

namespace {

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

void PrintJson(const FormatEntry &format, const std::vector<DecodedPage> &pages)
{
    std::printf("{\"format\": %s, \"name\": %s, ", JsonString(FourCCText(format.info.FourCC)).c_str(),
                JsonString(format.info.Name).c_str());
    if (const HostProperty *loop = LoopCount(pages)) std::printf("\"loop\": %u, ", loop->number);
    std::printf("\"pages\": [");
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("%s\n  {\"page\": %zu, \"width\": %u, \"height\": %u, \"pixelKind\": %s", i ? "," : "", i,
                    p.info.Width, p.info.Height, JsonString(PixelKindName(p.info.PixelKind)).c_str());
        if (Decoded(p)) {
            std::printf(", \"colourCount\": %u, \"pageFlags\": %u, \"damaged\": %s, ", p.colourCount, p.flags,
                        IsDamaged(p) ? "true" : "false");
            if (const HostProperty *delay = FindProperty(p, PROP_DLAY)) std::printf("\"delay\": %u, ", delay->number);
            std::printf("\"properties\": {");
            for (size_t k = 0; k < p.properties.size(); ++k)
                std::printf("%s%s: %s", k ? ", " : "", JsonString(PropertyKeyText(p.properties[k].key)).c_str(),
                            PropertyValueJson(p.properties[k]).c_str());
            std::printf("}");
        } else {
            std::printf(", \"decode\": %s", JsonString(ErrorName(p.answer)).c_str());
        }
        std::printf("}");
    }
    std::printf("\n]}\n");
}

void PrintText(const FormatEntry &format, const std::vector<DecodedPage> &pages)
{
    std::printf("format: %s (%s)\npages: %zu\n", FourCCText(format.info.FourCC).c_str(), format.info.Name,
                pages.size());
    if (const HostProperty *loop = LoopCount(pages)) std::printf("loop: %s\n", LoopText(loop->number).c_str());
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &p = pages[i];
        std::printf("page %zu: %u x %u, %s", i, p.info.Width, p.info.Height, PixelKindName(p.info.PixelKind));
        if (!Decoded(p)) {
            std::printf(" (not decoded: %s)\n", ErrorName(p.answer));
            continue;
        }
        std::printf(", %u colours, flags 0x%X", p.colourCount, p.flags);
        if (const HostProperty *delay = FindProperty(p, PROP_DLAY))
            std::printf(", delay %u.%02u s", delay->number / 100, delay->number % 100);
        std::printf("%s\n", IsDamaged(p) ? ", DAMAGED: the image data is cut off or damaged" : "");
        for (const HostProperty &prop : p.properties) {
            if (prop.type == PROP_STRING)
                std::printf("  %s = \"%s\"\n", PropertyKeyText(prop.key).c_str(), prop.text.c_str());
            else if (IsFourCCValue(prop))
                std::printf("  %s = '%s'\n", PropertyKeyText(prop.key).c_str(), FourCCText(prop.number).c_str());
            else
                std::printf("  %s = %u\n", PropertyKeyText(prop.key).c_str(), prop.number);
        }
    }
}

}  // namespace

int RunInfo(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    bool json = TakeFlag(&args, "--json");
    if (args.size() != 1) return ReportError("usage: fmtplug info FILE [--json]");
    std::vector<uint8_t> bytes;
    std::string error;
    const FormatEntry *format = OpenInput(context, args[0], &bytes, &error);
    if (!format) return ReportError(error);
    OpenedFile file(context.api, *format, std::move(bytes), nullptr);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t count = CountPages(context.api, file);
    if (FMT_IS_ERROR(count)) return ReportModuleError(args[0], count);
    std::vector<DecodedPage> pages;
    uint32_t answer = DescribePages(context.api, file, count, &pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(args[0], answer);
    DecodePages(context.api, file, &pages);
    json ? PrintJson(*format, pages) : PrintText(*format, pages);
    return 0;
}
