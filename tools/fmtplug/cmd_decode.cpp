// fmtplug decode FILE OUT [--page N]: decodes through the module and writes a page as binary PPM,
// or as PNG through the module when OUT ends in .png. An OUT holding %d writes every page, %d
// standing for the page number from 0.
#include <cstdlib>
#include <strings.h>

#include "commands.h"
#include "decoding.h"
#include "encoding.h"
#include "files.h"
#include "host_stream.h"
#include "pixels.h"

namespace {

bool EndsWithPng(const std::string &path)
{
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

std::string PagePath(const std::string &pattern, size_t page)
{
    std::string path = pattern;
    size_t at = path.find("%d");
    return at == std::string::npos ? path : path.replace(at, 2, std::to_string(page));
}

// The description of a decoded page as a PNG of the same pixel kind.
void DescribeForPng(const DecodedPage &page, SaveProperties &properties)
{
    for (const HostProperty &p : page.properties) {
        if (p.type == PROP_STRING)
            properties.SetString(p.key, p.text);
        else
            properties.SetInt(p.key, p.number);
    }
    uint32_t kind = page.info.PixelKind;
    properties.SetInt(PROP_BPP, kind == PIXEL_BILEVEL ? 1 : kind == PIXEL_RGB ? 24 : 8);
    properties.SetInt(PROP_GRAY, kind == PIXEL_GRAY ? 1 : 0);
}

int WritePage(const CommandContext &context, const DecodedPage &page, const std::string &path)
{
    if (!EndsWithPng(path)) {
        std::string error;
        std::vector<uint8_t> ppm = PpmBytes(page.info.Width, page.info.Height, ExpandToRgb(page));
        return SaveFile(path, ppm, &error) ? 0 : ReportError(error);
    }
    const FormatEntry *png = RecogniseByName(context.formats, path);
    if (!png) return ReportError("the module serves no PNG");
    SaveProperties properties;
    DescribeForPng(page, properties);
    return EncodeToFile(context, *png, properties, page, path);
}

bool ParsePage(const std::string &text, uint32_t *page)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return false;
    *page = uint32_t(value);
    return true;
}

}  // namespace

int RunDecode(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    std::string pageText = "0";
    bool pageGiven = TakeOption(&args, "--page", &pageText);
    uint32_t wanted = 0;
    if (args.size() != 2 || !ParsePage(pageText, &wanted)) return ReportError("usage: fmtplug decode FILE OUT [--page N]");
    const std::string &input = args[0], &output = args[1];
    bool everyPage = output.find("%d") != std::string::npos;
    if (everyPage && pageGiven) return ReportError("--page and an OUT with %d exclude each other");

    std::vector<uint8_t> bytes;
    std::string error;
    const FormatEntry *format = OpenInput(context, input, &bytes, &error);
    if (!format) return ReportError(error);
    ProgressBar progress;
    OpenFile file(context.api, *format, std::move(bytes), &progress);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t count = CountPages(context.api, file);
    if (FMT_IS_ERROR(count)) return ReportModuleError(input, count);
    if (!everyPage && wanted >= count)
        return ReportError(input + " has " + std::to_string(count) + " page(s); there is no page " + pageText);
    std::vector<DecodedPage> pages;
    uint32_t answer = DescribePages(context.api, file, count, &pages);
    if (!FMT_IS_ERROR(answer)) answer = DecodePages(context.api, file, &pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(input, answer);

    if (!everyPage) {
        if (int status = WritePage(context, pages[wanted], output)) return status;
        return WarnDamaged(input, pages, wanted) ? kExitDamaged : 0;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (int status = WritePage(context, pages[i], PagePath(output, i))) return status;
    return WarnDamaged(input, pages, pages.size()) ? kExitDamaged : 0;
}
