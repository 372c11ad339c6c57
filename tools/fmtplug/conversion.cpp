#include "conversion.h"

#include <cstdint>
#include <cstdio>

#include "decoding.h"
#include "encoding.h"
#include "explain.h"
#include "files.h"
#include "metadata_view.h"
#include "orientation.h"
#include "output_format.h"
#include "pixels.h"
#include "pnm.h"
#include "samples.h"
#include "threads.h"

namespace {

// A number within [low, high] or a sentence giving the range.
bool ParseInRange(const std::string &option, const std::string &text, uint32_t low, uint32_t high, uint32_t *value,
                  std::string *error)
{
    if (ParseNumber(text, value) && *value >= low && *value <= high) return true;
    *error = option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
             text + "'";
    return false;
}

bool TakeText(const std::string &text, SaveOptions *o, std::string *error)
{
    size_t equals = text.find('=');
    std::string keyword = text.substr(0, equals == std::string::npos ? text.size() : equals);
    uint32_t key = TextKeyOf(keyword);
    if (equals == std::string::npos || key == 0) {
        *error = "--text takes KEY=VALUE with KEY one of Title, Author, Description, Copyright, Creation Time, "
                 "Software, Disclaimer, Warning, Source, Comment, Annotation";
        return false;
    }
    o->texts.push_back({key, text.substr(equals + 1)});
    return true;
}

// The largest resolution a pHYs chunk holds: its pixels per metre may not pass 2^31 - 1.
constexpr uint32_t kMaxDpi = 54546084;

bool ParseDpi(const std::string &dpi, SaveOptions *o, std::string *error)
{
    size_t comma = dpi.find(',');
    bool ok = ParseNumber(dpi.substr(0, comma), &o->dpiX);
    o->dpiY = o->dpiX;
    if (ok && comma != std::string::npos) ok = ParseNumber(dpi.substr(comma + 1), &o->dpiY);
    ok = ok && o->dpiX >= 1 && o->dpiX <= kMaxDpi && o->dpiY >= 1 && o->dpiY <= kMaxDpi;
    if (!ok)
        *error = "--dpi takes X or X,Y in dots per inch, each from 1 to " + std::to_string(kMaxDpi) + ", not '" + dpi +
                 "'";
    return ok;
}

// Refuses, before the pages are decoded, what they and their conversion would need beyond
// --max-memory; decodeWork as MemoryRefusal takes it. The exit status.
int CheckMemory(const CommandContext &context, const std::string &path, const std::vector<DecodedPage> &pages,
                uint64_t decodeWork, const WrittenPages &written)
{
    std::string refusal = MemoryRefusal(pages, decodeWork, written, context.maxMemoryMiB);
    return refusal.empty() ? 0 : ReportMemoryRefusal(path + ": " + refusal);
}

bool IsPng(const OutputFormat &format)
{
    return format.module && format.module->info.FourCC == FMT_FOURCC('P', 'N', 'G', ' ');
}

// A warning for each option given that the format does not read: it would be dropped unseen.
void WarnIgnoredOptions(const SaveOptions &o, const OutputFormat &format)
{
    bool png = IsPng(format), levels = FormatReads(format, PROP_CLEV);
    const struct {
        bool ignored;
        const char *option;
    } checks[] = {
        {o.hasBpp && !format.module, "--bpp"},
        {o.gray && !format.module, "--gray"},
        {o.hasQuality && (png || !levels), "--quality"},
        {o.hasLevel && !png, "--level"},
        {o.hasThreads && !png, "--threads"},
        {o.interlace && !FormatReads(format, PROP_INRL), "--interlace"},
        {o.hasDpi && !FormatReads(format, PROP_DPIX), "--dpi"},
        {!o.texts.empty() && !FormatReads(format, PROP_TEXT(0)), "--text"},
    };
    for (const auto &c : checks)
        if (c.ignored)
            std::fprintf(stderr, "fmtplug: warning: %s does not apply to %s output and is ignored\n", c.option,
                         format.name.c_str());
}

// The options the format reads, as save properties over those carried from the source.
void ApplyOptions(const SaveOptions &o, const OutputFormat &format, SaveProperties &properties)
{
    bool png = IsPng(format);
    if (FormatReads(format, PROP_CLEV) && (png ? o.hasLevel : o.hasQuality))
        properties.SetInt(PROP_CLEV, png ? o.level : o.quality);
    if (png) properties.SetInt(PROP_THRD, o.hasThreads ? o.threads : ProcessorCount());
    if (o.interlace && FormatReads(format, PROP_INRL)) properties.SetInt(PROP_INRL, 1);
    if (o.hasDpi && FormatReads(format, PROP_DPIX)) {
        properties.SetInt(PROP_DPIX, o.dpiX);
        properties.SetInt(PROP_DPIY, o.dpiY);
    }
    if (FormatReads(format, PROP_TEXT(0)))
        for (const auto &text : o.texts) properties.SetString(text.first, text.second);
}

struct Description {
    uint32_t bpp, gray;
};

// A page with alpha or deep samples: for GIF an exact palette with a transparent index where its
// alpha is binary and its colours fit; its own samples, the same with 8 bits, then without alpha.
std::vector<Description> ExtendedCandidates(const DecodedPage &source, bool transparentIndex)
{
    const WideImage image = WidenPage(source);
    std::vector<Description> out;
    DecodedPage indexed;
    int32_t transparent = -1;
    if (transparentIndex && image.HasAlpha() && WideToIndexed(image, 256, &indexed, &transparent))
        out.push_back({8, 0});
    Description own{};
    OwnDescription(image, &own.bpp, &own.gray);
    out.push_back(own);
    if (image.sampleBits == 12) out.push_back({image.IsGrey() ? 12u : 36u, image.IsGrey() ? 1u : 0u});
    WideImage narrow = image;
    narrow.sampleBits = 8;
    if (image.sampleBits > 8 && image.HasAlpha()) {
        OwnDescription(narrow, &own.bpp, &own.gray);
        out.push_back(own);
    }
    if (image.HasAlpha() && image.sampleBits > 8) out.push_back({image.IsGrey() ? 16u : 48u, image.IsGrey() ? 1u : 0u});
    out.push_back({image.IsGrey() ? 8u : 24u, image.IsGrey() ? 1u : 0u});
    out.push_back({24, 0});
    out.push_back({8, 0});
    return out;
}

// What to ask the save check for: the options when given, else the source's own kind, then 24-bit
// colour and 8-bit indexed for targets that do not take it (JPEG from a palette, GIF from colour).
std::vector<Description> Candidates(const SaveOptions &o, const DecodedPage &source, const FormatEntry &target)
{
    if (o.hasBpp) return {{o.bpp, o.gray ? 1u : 0u}};
    if (o.gray) return {{8, 1}};
    uint32_t kind = source.info.PixelKind;
    if (IsExtendedKind(kind)) return ExtendedCandidates(source, target.info.FourCC == FMT_FOURCC('G', 'I', 'F', ' '));
    Description own = {kind == PIXEL_BILEVEL ? 1u : kind == PIXEL_RGB ? 24u : 8u, kind == PIXEL_GRAY ? 1u : 0u};
    return {own, {24, 0}, {8, 0}};
}

// Sets 'BPP ' and 'GRAY' to the first description the format's save check takes; its answer.
uint32_t ChooseDescription(const CommandContext &context, const FormatEntry &target, const SaveOptions &o,
                           const DecodedPage &source, SaveProperties &properties)
{
    uint32_t answer = 0;
    for (const Description &d : Candidates(o, source, target)) {
        properties.SetInt(PROP_BPP, d.bpp);
        properties.SetInt(PROP_GRAY, d.gray);
        answer = CheckSave(context, target, properties);
        // A format that keeps 8 bits for grey alone (JNG) would drop an indexed source's colours:
        // unless the user asked for that depth, the next description is tried.
        bool madeGrey = !d.gray && properties.Int(PROP_GRAY, 0) != 0;
        if (!FMT_IS_ERROR(answer) && !(madeGrey && !o.hasBpp)) break;
    }
    return answer;
}

// The source's properties as the target's save starts from them. Coding settings read from a
// JPEG (its quality among them) mean something else to other formats and stay behind; metadata
// the target cannot hold is named on standard error.
void CarryProperties(const DecodedPage &source, const FormatEntry &target, SaveProperties &properties)
{
    const uint32_t from = FindProperty(source, PROP_FMT) ? FindProperty(source, PROP_FMT)->number : 0;
    const bool sameFormat = from == target.info.FourCC;
    for (const HostProperty &p : source.properties) {
        if (!sameFormat && IsCodingSetting(p.key)) continue;
        if (!TargetHolds(target, p.key)) {
            std::fprintf(stderr, "fmtplug: %s cannot store %s: left out\n", target.info.Name, MetadataName(p.key));
            continue;
        }
        if (p.type == PROP_STRING)
            properties.SetString(p.key, p.text);
        else if (p.type == PROP_BLOCK)
            properties.SetBlock(p.key, p.block);
        else
            properties.SetInt(p.key, p.number);
    }
}

// The 'BPP ' values the format's save check takes with 'GRAY' gray, in the form "8, 24".
std::string DepthsTaken(const CommandContext &context, const FormatEntry &target, uint32_t gray)
{
    std::string depths;
    for (uint32_t bpp : {1, 2, 4, 8, 12, 16, 24, 32, 36, 48, 64}) {
        SaveProperties properties;
        properties.SetInt(PROP_BPP, bpp);
        properties.SetInt(PROP_GRAY, gray);
        if (!FMT_IS_ERROR(CheckSave(context, target, properties)))
            depths += (depths.empty() ? "" : ", ") + std::to_string(bpp);
    }
    return depths;
}

// Empty when the format takes the --bpp and --gray given (or none was); else the sentence refusing
// them with the values the format's save check takes.
std::string DescriptionRefusal(const CommandContext &context, const OutputFormat &format, const SaveOptions &o)
{
    if (!format.module || (!o.hasBpp && !o.gray)) return "";
    const Description asked = Candidates(o, DecodedPage{}, *format.module).front();
    SaveProperties properties;
    properties.SetInt(PROP_BPP, asked.bpp);
    properties.SetInt(PROP_GRAY, asked.gray);
    if (!FMT_IS_ERROR(CheckSave(context, *format.module, properties))) return "";
    std::string colour = DepthsTaken(context, *format.module, 0), grey = DepthsTaken(context, *format.module, 1);
    std::string given = o.hasBpp ? "--bpp " + std::to_string(o.bpp) + (o.gray ? " --gray" : "") : "--gray";
    return format.name + " output does not take " + given + ": it takes --bpp " + colour +
           (grey.empty() ? ", and no --gray" : "; with --gray, --bpp " + grey);
}

// pages written as one file in format at path: the first page's properties carried over, the
// options over them. The exit status.
bool IsGif(const OutputFormat &format)
{
    return format.module && format.module->info.FourCC == FMT_FOURCC('G', 'I', 'F', ' ');
}

int WriteOutput(const CommandContext &context, const OutputFormat &format, const SaveOptions &o,
                const std::vector<const DecodedPage *> &pages, const std::string &path)
{
    const DecodedPage &source = *pages.front();
    if (!format.module) {
        std::string error;
        std::vector<uint8_t> bytes;
        if (format.pam || IsExtendedKind(source.info.PixelKind)) {
            const WideImage image = WidenPage(source);
            if (!format.pam && image.AnyTransparency())
                std::fprintf(stderr, "fmtplug: note: %s cannot store alpha: composed over white\n", format.name.c_str());
            bytes = NetpbmBytes(image, format.grey, format.pam);
        } else {
            std::vector<uint8_t> rgb = ExpandToRgb(source);
            uint32_t width = source.info.Width, height = source.info.Height;
            bytes = format.grey ? PgmBytes(width, height, rgb) : PpmBytes(width, height, rgb);
        }
        return SaveFile(path, bytes, &error) ? 0 : ReportError(error);
    }
    SaveProperties properties;
    CarryProperties(source, *format.module, properties);
    ApplyOptions(o, format, properties);
    uint32_t answer = ChooseDescription(context, *format.module, o, source, properties);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    // The frames of an animated PNG share one layout and palette: RGBA holds every page exactly.
    if (pages.size() > 1 && !IsGif(format) && !o.hasBpp) {
        properties.SetInt(PROP_BPP, 32);
        properties.Remove(PROP_GRAY);
    }
    return EncodePagesToFile(context, *format.module, properties, pages, path);
}

// Formats whose files hold alpha: PNG, JNG and PAM, and GIF as a transparent index, which the
// pages' alpha becomes when they are quantized.
bool KeepsAlpha(const OutputFormat &format)
{
    if (!format.module) return format.pam;
    const uint32_t fourcc = format.module->info.FourCC;
    return fourcc == FMT_FOURCC('P', 'N', 'G', ' ') || fourcc == FMT_FOURCC('J', 'N', 'G', ' ') ||
           fourcc == FMT_FOURCC('G', 'I', 'F', ' ');
}

// GIF holds several pages, and PNG as an animation.
bool HoldsSeveralPages(const OutputFormat &format)
{
    return IsGif(format) || (format.module && format.module->info.FourCC == FMT_FOURCC('P', 'N', 'G', ' '));
}

// The pages the conversion writes and how: every page (to one file, or each to its own), or the one
// asked for; quantized where the target takes a palette the source may not have.
WrittenPages Written(const Conversion &c, const OutputFormat &format, bool everyPage, bool together)
{
    WrittenPages written;
    written.first = everyPage || together ? 0 : c.page;
    written.end = everyPage || together ? SIZE_MAX : size_t(c.page) + 1;
    written.together = together;
    const SaveOptions &o = c.options;
    bool palette = IsGif(format) || (o.hasBpp && o.bpp <= 8 && !o.gray);
    written.output = !format.module ? PageOutput::Netpbm : palette ? PageOutput::ModuleQuantized : PageOutput::Module;
    written.format = format.module ? format.module->info.FourCC : 0;
    written.bitsPerPixel = o.hasBpp ? o.bpp : 0;
    written.target = c.output;
    return written;
}

}  // namespace

int LoadInputPages(const CommandContext &context, const std::string &path, const WrittenPages &written,
                   std::vector<DecodedPage> *pages, bool outputKeepsAlpha)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!LoadFile(path, &bytes, &error)) return ReportError(error);
    if (IsPnm(bytes)) {
        pages->assign(1, DecodedPage{});
        ProgressBar progress(context.progress, "reading " + path);
        if (!ReadPnm(bytes, &pages->front(), &error, &progress)) return ReportError(path + ": " + error);
        return CheckMemory(context, path, *pages, bytes.size(), written);
    }
    const FormatEntry *format = RecogniseBySignature(context.formats, bytes);
    if (!format) return ReportError(path + ": " + ExplainUnknownFormat(bytes, context.formats));
    std::string scaleRefusal = ScaleRefusal(context, *format);
    if (!scaleRefusal.empty()) return ReportUsageError(path + ": " + scaleRefusal);
    ProgressBar progress(context.progress, "decoding " + path);
    const bool trueColour = outputKeepsAlpha && GifMarksTransparency(bytes);
    OpenedFile file(context.api, *format, std::move(bytes), &progress, context.decodeScale, trueColour);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t count = CountPages(context.api, file);
    std::string refusal = FMT_IS_ERROR(count) ? "" : PageCountRefusal(count, context.maxMemoryMiB);
    if (!refusal.empty()) return ReportMemoryRefusal(path + ": " + refusal);
    uint32_t answer = FMT_IS_ERROR(count) || count == 0 ? count : DescribePages(context.api, file, count, pages);
    if (FMT_IS_ERROR(answer) || count == 0)
        return ReportError(path + ": " + ExplainUnreadable(*format, file.bytes(), answer));
    refusal = PageBoundRefusal(*pages);
    if (!refusal.empty()) return ReportError(path + ": " + refusal);
    if (int status = CheckMemory(context, path, *pages, DecodeWork(*format, file.bytes(), *pages), written))
        return status;
    answer = DecodePages(context.api, file, pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    return 0;
}

bool TakeSaveOptions(CommandArgs *args, SaveOptions *o, std::string *error)
{
    std::string bpp;
    o->hasBpp = TakeOption(args, "--bpp", &bpp);
    o->gray = TakeFlag(args, "--gray");
    o->interlace = TakeFlag(args, "--interlace");
    std::string quality, level, dpi, threads;
    o->hasQuality = TakeOption(args, "--quality", &quality);
    o->hasLevel = TakeOption(args, "--level", &level);
    o->hasDpi = TakeOption(args, "--dpi", &dpi);
    o->hasThreads = TakeOption(args, "--threads", &threads);
    if (o->hasBpp && !ParseInRange("--bpp", bpp, 1, 64, &o->bpp, error)) return false;
    if (o->hasQuality && !ParseInRange("--quality", quality, 1, 100, &o->quality, error)) return false;
    if (o->hasLevel && !ParseInRange("--level", level, 1, 10, &o->level, error)) return false;
    if (o->hasThreads && !ParseInRange("--threads", threads, 1, 64, &o->threads, error)) return false;
    if (o->hasDpi && !ParseDpi(dpi, o, error)) return false;
    std::string text;
    while (TakeOption(args, "--text", &text))
        if (!TakeText(text, o, error)) return false;
    return true;
}

bool TakePage(CommandArgs *args, Conversion *conversion, std::string *error)
{
    std::string text;
    conversion->pageGiven = TakeOption(args, "--page", &text);
    if (!conversion->pageGiven || ParseNumber(text, &conversion->page)) return true;
    *error = "--page takes a page number from 0, not '" + text + "'";
    return false;
}

int RunConversion(const CommandContext &context, const Conversion &c)
{
    OutputFormat format;
    std::string error;
    if (!FormatOfOutput(context.formats, c.output, &format, &error)) return ReportUsageError(error);
    bool everyPage = IsPagePattern(format.path);
    if (everyPage && c.pageGiven)
        return ReportUsageError("--page and an OUT with a page number (%d) exclude each other");
    std::string refusal = DescriptionRefusal(context, format, c.options);
    if (!refusal.empty()) return ReportUsageError(refusal);
    WarnIgnoredOptions(c.options, format);
    bool together = c.pagesTogether && !c.pageGiven && HoldsSeveralPages(format);
    std::vector<DecodedPage> pages;
    if (int status = LoadInputPages(context, c.input, Written(c, format, everyPage, together), &pages,
                                    KeepsAlpha(format)))
        return status;
    if (c.autoOrient)
        for (DecodedPage &page : pages) ApplyOrientation(&page, PageOrientation(page));
    if (c.page >= pages.size())
        return ReportError(c.input + " has " + std::to_string(pages.size()) + " page(s); there is no page " +
                           std::to_string(c.page));
    if (everyPage) {
        for (size_t i = 0; i < pages.size(); ++i)
            if (int status = WriteOutput(context, format, c.options, {&pages[i]}, PagePath(format.path, i))) return status;
        return WarnDamaged(c.input, pages, pages.size()) ? kExitDamaged : 0;
    }
    if (together) {
        std::vector<const DecodedPage *> all;
        for (const DecodedPage &page : pages) all.push_back(&page);
        if (int status = WriteOutput(context, format, c.options, all, format.path)) return status;
        return WarnDamaged(c.input, pages, pages.size()) ? kExitDamaged : 0;
    }
    if (!c.pageGiven && pages.size() > 1)
        std::fprintf(stderr, "fmtplug: note: %s has %zu pages; page 0 was written (--page N picks another, %%d in OUT "
                             "writes each)\n", c.input.c_str(), pages.size());
    if (int status = WriteOutput(context, format, c.options, {&pages[c.page]}, format.path)) return status;
    return WarnDamaged(c.input, pages, c.page) ? kExitDamaged : 0;
}
