// fmtplug pages FILE [insert POS IMAGE [--page N] | delete N | move FROM TO]: lists the pages of FILE,
// or edits its pages through the module's editing entry points. An edit runs on a copy beside FILE,
// which replaces FILE only when the module answered success.
#include <cstdio>
#include <functional>

#include "commands.h"
#include "conversion.h"
#include "decoding.h"
#include "encoding.h"
#include "explain.h"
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

// A page edit as asked, for the checks made before the module runs it.
struct PageEdit {
    enum Kind { Insert, Delete, Move } kind;
    uint32_t page = 0;      ///< the page deleted or moved
    uint32_t position = 0;  ///< where a page is inserted or moved to
};

// What the module edits at most: every page held as a whole screen of one byte a pixel, within the
// 128 MiB its README publishes.
constexpr uint64_t kEditBoundBytes = 128ull << 20;

std::string PagesText(const std::string &path, uint32_t pages)
{
    return path + " has " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// Empty when the edit names pages the file has and stays within the module's bounds; else the
// sentence refusing it, with the page count, the valid values or the bound.
std::string EditRefusal(const std::string &path, uint32_t pages, const PageInfo &screen, const PageEdit &edit)
{
    std::string last = pages ? " (0 to " + std::to_string(pages - 1) + ")" : "";
    std::string positions = " (a position from 0 to " + std::to_string(pages) + ", " + std::to_string(pages) +
                            " appending)";
    if (edit.kind != PageEdit::Insert && edit.page >= pages)
        return PagesText(path, pages) + last + ": there is no page " + std::to_string(edit.page) + " to " +
               (edit.kind == PageEdit::Delete ? "delete" : "move");
    if (edit.position > pages)
        return PagesText(path, pages) + ": there is no position " + std::to_string(edit.position) + " to " +
               (edit.kind == PageEdit::Insert ? "insert at" : "move to") + positions;
    if (!pages) return "";
    std::string bound = PageBoundRefusal(screen.Width, screen.Height);
    if (!bound.empty()) return path + ": its screen cannot be edited: " + bound;
    uint64_t need = uint64_t(pages) * FmtStride(screen.Width, 8) * screen.Height;
    if (need <= kEditBoundBytes) return "";
    return path + ": editing holds all " + std::to_string(pages) + " pages as whole " + std::to_string(screen.Width) +
           " x " + std::to_string(screen.Height) + " screens, " + std::to_string(need >> 20) + " MiB, more than the " +
           std::to_string(kEditBoundBytes >> 20) + " MiB the module edits at most";
}

// The exit status of checking the edit against path's pages before anything is changed.
int CheckEdit(const CommandContext &context, const std::string &path, const PageEdit &edit)
{
    std::vector<uint8_t> bytes;
    std::string error;
    const FormatEntry *format = OpenInput(context, path, &bytes, &error);
    if (!format) return ReportError(error);
    OpenedFile file(context.api, *format, std::move(bytes), nullptr);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t pages = CountPages(context.api, file);
    if (FMT_IS_ERROR(pages)) return ReportModuleError(path, pages);
    PageInfo screen{};
    uint32_t answer = pages ? context.api.GetPageInfo(file.handle(), 0, &screen) : 0;
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    std::string refusal = EditRefusal(path, pages, screen, edit);
    return refusal.empty() ? 0 : ReportError(refusal);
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
    WrittenPages written{n, size_t(n) + 1, false, PageOutput::ModuleQuantized, FMT_FOURCC('G', 'I', 'F', ' '), 8,
                         "a GIF page"};
    if (int status = LoadInputPages(context, image, written, &pages)) return status;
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
    ProgressBar quantizing(context.progress, "quantizing " + image);
    if (!PixelsForSave(pages[n], kind, colours, flags, false, pixels, &error, &quantizing))
        return ReportError(image + ": " + error);
    return 0;
}

}  // namespace

int RunPages(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    std::string pageText;
    bool hasPage = TakeOption(&args, "--page", &pageText);
    std::string error;
    if (!TakeOperands("pages", &args, &error)) return ReportUsageError(error);
    if (args.empty()) return UsageError();
    const std::string &path = args[0];
    if (args.size() == 1 && !hasPage) return ListPages(context, path);
    const std::string operation = args.size() > 1 ? args[1] : "";
    uint32_t a = 0, b = 0, page = 0;
    if (operation == "delete" && args.size() == 3 && !hasPage && ParseNumber(args[2], &a)) {
        if (int status = CheckEdit(context, path, {PageEdit::Delete, a, 0})) return status;
        return EditFile(context, path, [&](FmtHandle h) { return context.api.DeletePage(h, a); });
    }
    if (operation == "move" && args.size() == 4 && !hasPage && ParseNumber(args[2], &a) && ParseNumber(args[3], &b)) {
        if (int status = CheckEdit(context, path, {PageEdit::Move, a, b})) return status;
        return EditFile(context, path, [&](FmtHandle h) { return context.api.MovePage(h, a, b); });
    }
    if (operation != "insert" || args.size() != 4 || !ParseNumber(args[2], &a) ||
        (hasPage && !ParseNumber(pageText, &page)))
        return UsageError();
    if (int status = CheckEdit(context, path, {PageEdit::Insert, 0, a})) return status;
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
