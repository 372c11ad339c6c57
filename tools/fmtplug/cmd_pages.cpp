// fmtplug pages FILE [insert POS IMAGE [--page N] | delete N | move FROM TO]: lists the pages of FILE,
// or edits its pages through the module's editing entry points. An edit runs on a copy beside FILE,
// which replaces FILE only when the module answered success.
#include <cstdio>
#include <functional>

#include "commands.h"
#include "decoding.h"
#include "encoding.h"
#include "host_stream.h"

namespace {

const char kUsage[] = "usage: fmtplug pages FILE [insert POS IMAGE [--page N] | delete N | move FROM TO]";

int UsageError()
{
    ReportError(kUsage);
    return 2;
}

// Every page of path, decoded, the memory for them and for converting those of written checked
// first; the exit status (0 on success, the error printed).
int LoadPages(const CommandContext &context, const std::string &path, const WrittenPages &written,
              std::vector<DecodedPage> *pages, const FormatEntry **format)
{
    std::vector<uint8_t> bytes;
    std::string error;
    *format = OpenInput(context, path, &bytes, &error);
    if (!*format) return ReportError(error);
    ProgressBar progress(context.progress, "decoding " + path);
    OpenedFile file(context.api, **format, std::move(bytes), &progress);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t count = CountPages(context.api, file);
    if (FMT_IS_ERROR(count)) return ReportModuleError(path, count);
    std::string refusal = PageCountRefusal(count, context.maxMemoryMiB);
    if (!refusal.empty()) return ReportMemoryRefusal(path + ": " + refusal);
    uint32_t answer = DescribePages(context.api, file, count, pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    refusal = PageBoundRefusal(*pages);
    if (!refusal.empty()) return ReportError(path + ": " + refusal);
    refusal = MemoryRefusal(*pages, DecodeWork(**format, file.bytes(), *pages), written, context.maxMemoryMiB);
    if (!refusal.empty()) return ReportMemoryRefusal(path + ": " + refusal);
    answer = DecodePages(context.api, file, pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    return 0;
}

int ListPages(const CommandContext &context, const std::string &path)
{
    std::vector<DecodedPage> pages;
    const FormatEntry *format = nullptr;
    if (int status = LoadPages(context, path, WrittenPages{}, &pages, &format)) return status;
    std::string name = FourCCText(format->info.FourCC);
    name.erase(name.find_last_not_of(' ') + 1);
    std::printf("%s: %s, %zu page%s\n", path.c_str(), name.c_str(), pages.size(), pages.size() == 1 ? "" : "s");
    for (size_t i = 0; i < pages.size(); ++i) {
        const DecodedPage &page = pages[i];
        std::printf("  page %zu: %u x %u, ", i, page.info.Width, page.info.Height);
        if (page.info.PixelKind == PIXEL_RGB)
            std::printf("rgb");
        else
            std::printf("%u colours", page.colourCount);
        std::printf("%s\n", IsDamaged(page) ? ", damaged" : "");
    }
    return WarnDamaged(path, pages, pages.size() ? pages.size() - 1 : 0) ? kExitDamaged : 0;
}

// Runs edit on a handle over a copy of path; the copy replaces path only when the module answered 0.
int EditFile(const CommandContext &context, const std::string &path,
             const std::function<uint32_t(FmtHandle)> &edit)
{
    std::vector<uint8_t> bytes;
    std::string error;
    const FormatEntry *format = OpenInput(context, path, &bytes, &error);
    if (!format) return ReportError(error);
    EditCopy copy;
    if (!copy.Open(path, bytes, &error)) return ReportError(error);
    ProgressBar progress(context.progress, "editing " + path);
    HostFunctions functions = copy.Functions(&progress);
    FmtHandle handle = context.api.CreateInterface(format->info.Kind, 0, &functions);
    if (!handle) return ReportError("the module could not create a handle");
    uint32_t answer = edit(handle);
    context.api.DestroyInterface(handle);
    std::string cause = copy.WriteFailure();  // the module's answer cannot tell a full disk
    if (FMT_IS_ERROR(answer) && !cause.empty()) return ReportError("cannot write " + path + ": " + cause);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    if (!copy.Commit(&error)) return ReportError(error);
    return 0;
}

// Page n of image, in the pixels a GIF save check asks for (an indexed page keeps its palette, others
// are quantized). The exit status; *damaged when the page was decoded from damaged data.
int LoadInsertedPage(const CommandContext &context, const std::string &image, uint32_t n, DecodedPage *pixels,
                     bool *damaged)
{
    std::vector<DecodedPage> pages;
    const FormatEntry *format = nullptr;
    WrittenPages written{n, size_t(n) + 1, false, PageOutput::ModuleQuantized, FMT_FOURCC('G', 'I', 'F', ' '), 8,
                         "a GIF page"};
    if (int status = LoadPages(context, image, written, &pages, &format)) return status;
    if (n >= pages.size())
        return ReportError(image + " has " + std::to_string(pages.size()) + " page(s), no page " + std::to_string(n));
    *damaged = WarnDamaged(image, pages, n);
    const FormatEntry *gif = nullptr;
    for (const FormatEntry &f : context.formats)
        if (f.info.FourCC == FMT_FOURCC('G', 'I', 'F', ' ')) gif = &f;
    if (!gif) return ReportError("the module serves no GIF");
    SaveProperties properties;
    properties.SetInt(PROP_BPP, 8);
    HostStream stream;
    HostFunctions functions = StreamFunctions(&stream, nullptr);
    FmtHandle handle = context.api.CreateInterface(gif->info.Kind, 0, &functions);
    if (!handle) return ReportError("the module could not create a handle");
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = context.api.VerifySaveFMT(handle, properties.get(), &kind, &colours, &flags);
    context.api.DestroyInterface(handle);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(image, answer);
    std::string error;
    if (!PixelsForSave(pages[n], kind, colours, flags, false, pixels, &error)) return ReportError(image + ": " + error);
    return 0;
}

}  // namespace

int RunPages(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    std::string pageText;
    bool hasPage = TakeOption(&args, "--page", &pageText);
    if (args.empty()) return UsageError();
    const std::string &path = args[0];
    if (args.size() == 1 && !hasPage) return ListPages(context, path);
    const std::string operation = args.size() > 1 ? args[1] : "";
    uint32_t a = 0, b = 0, page = 0;
    if (operation == "delete" && args.size() == 3 && !hasPage && ParseNumber(args[2], &a))
        return EditFile(context, path, [&](FmtHandle h) { return context.api.DeletePage(h, a); });
    if (operation == "move" && args.size() == 4 && !hasPage && ParseNumber(args[2], &a) && ParseNumber(args[3], &b))
        return EditFile(context, path, [&](FmtHandle h) { return context.api.MovePage(h, a, b); });
    if (operation != "insert" || args.size() != 4 || !ParseNumber(args[2], &a) ||
        (hasPage && !ParseNumber(pageText, &page)))
        return UsageError();
    DecodedPage pixels;
    bool damaged = false;
    if (int status = LoadInsertedPage(context, args[3], page, &pixels, &damaged)) return status;
    SaveProperties properties;
    properties.SetInt(PROP_BPP, 8);
    int status = EditFile(context, path, [&](FmtHandle h) {
        return context.api.InsertEncodePage(h, a, properties.get(), pixels.info.Width, pixels.info.Height,
                                            pixels.bits.data(), pixels.palette.data(), pixels.colourCount);
    });
    return status ? status : damaged ? kExitDamaged : 0;
}
