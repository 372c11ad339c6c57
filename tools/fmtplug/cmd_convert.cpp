// fmtplug convert IN OUT [--bpp N] [--gray] [--quality N] [--level N] [--interlace] [--dpi X[,Y]]
// [--text KEY=VALUE ...]: decodes IN (through the module, or a PPM/PGM read here) and encodes OUT
// through the module in the format OUT's extension names. The decode's properties are carried over;
// the options override them. OUT is replaced only when the module answered success.
#include <strings.h>

#include "commands.h"
#include "decoding.h"
#include "files.h"
#include "encoding.h"
#include "host_stream.h"
#include "pixels.h"

namespace {

const char *const kTextKeywords[] = {"Title",  "Author",     "Description", "Copyright", "Creation Time", "Software",
                                     "Disclaimer", "Warning", "Source",      "Comment",   "Annotation"};

struct Options {
    bool hasBpp = false, gray = false, interlace = false;
    uint32_t bpp = 0;
    std::string quality, level, dpi;
    std::vector<std::pair<uint32_t, std::string>> texts;  // key, text
};

// Takes every option out of args; false with a sentence in *error.
bool TakeOptions(CommandArgs *args, Options *o, std::string *error)
{
    std::string bpp;
    o->hasBpp = TakeOption(args, "--bpp", &bpp);
    o->gray = TakeFlag(args, "--gray");
    o->interlace = TakeFlag(args, "--interlace");
    TakeOption(args, "--quality", &o->quality);
    TakeOption(args, "--level", &o->level);
    TakeOption(args, "--dpi", &o->dpi);
    uint32_t unused;
    if ((o->hasBpp && !ParseNumber(bpp, &o->bpp)) || (!o->quality.empty() && !ParseNumber(o->quality, &unused)) ||
        (!o->level.empty() && !ParseNumber(o->level, &unused))) {
        *error = "--bpp, --quality and --level take a number";
        return false;
    }
    std::string text;
    while (TakeOption(args, "--text", &text)) {
        size_t equals = text.find('=');
        std::string keyword = text.substr(0, equals == std::string::npos ? text.size() : equals);
        uint32_t slot = 0;
        while (slot < 11 && strcasecmp(keyword.c_str(), kTextKeywords[slot]) != 0) ++slot;
        if (equals == std::string::npos || slot == 11) {
            *error = "--text takes KEY=VALUE with KEY one of Title, Author, Description, Copyright, Creation Time, "
                     "Software, Disclaimer, Warning, Source, Comment, Annotation";
            return false;
        }
        o->texts.push_back({PROP_TEXT(slot), text.substr(equals + 1)});
    }
    return true;
}

bool ApplyDpi(const std::string &dpi, SaveProperties &properties)
{
    size_t comma = dpi.find(',');
    uint32_t x = 0, y = 0;
    if (!ParseNumber(dpi.substr(0, comma), &x)) return false;
    y = x;
    if (comma != std::string::npos && !ParseNumber(dpi.substr(comma + 1), &y)) return false;
    properties.SetInt(PROP_DPIX, x);
    properties.SetInt(PROP_DPIY, y);
    return true;
}

// The pages of IN, all of them or only page 0: a PPM or PGM read here, else decoded through the
// module; *damaged tells whether the module decoded one from cut-off or damaged data (the warning
// is printed here).
int LoadSource(const CommandContext &context, const std::string &path, bool allPages, std::vector<DecodedPage> *pages,
               bool *damaged)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!LoadFile(path, &bytes, &error)) return ReportError(error);
    if (IsPnm(bytes)) {
        pages->assign(1, DecodedPage{});
        return ReadPnm(bytes, &pages->front(), &error) ? 0 : ReportError(path + ": " + error);
    }
    const FormatEntry *format = RecogniseBySignature(context.formats, bytes);
    if (!format) return ReportError(path + ": not a format the module serves, nor PPM or PGM");
    ProgressBar progress;
    OpenFile file(context.api, *format, std::move(bytes), &progress);
    if (!file.handle()) return ReportError("the module could not create a handle");
    uint32_t count = CountPages(context.api, file);
    if (FMT_IS_ERROR(count)) return ReportModuleError(path, count);
    if (count == 0) return ReportError(path + " has no page");
    uint32_t answer = DescribePages(context.api, file, count, pages);
    if (!FMT_IS_ERROR(answer)) answer = DecodePages(context.api, file, pages);
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    if (!allPages) pages->resize(1);
    *damaged = WarnDamaged(path, *pages, pages->size() - 1);
    return 0;
}

struct Description {
    uint32_t bpp, gray;
};

// What to ask the save check for: the options when given, else the source's own kind, then 24-bit
// colour and 8-bit indexed for targets that do not take it (JPEG from a palette, GIF from colour).
std::vector<Description> Candidates(const Options &o, const DecodedPage &source)
{
    if (o.hasBpp) return {{o.bpp, o.gray ? 1u : 0u}};
    if (o.gray) return {{8, 1}};
    uint32_t kind = source.info.PixelKind;
    Description own = {kind == PIXEL_BILEVEL ? 1u : kind == PIXEL_RGB ? 24u : 8u, kind == PIXEL_GRAY ? 1u : 0u};
    return {own, {24, 0}, {8, 0}};
}

}  // namespace

int RunConvert(const CommandContext &context, const CommandArgs &arguments)
{
    CommandArgs args = arguments;
    Options options;
    std::string error;
    if (!TakeOptions(&args, &options, &error)) return ReportError(error);
    if (args.size() != 2)
        return ReportError("usage: fmtplug convert IN OUT [--bpp N] [--gray] [--quality N] [--level N] [--interlace] "
                           "[--dpi X[,Y]] [--text KEY=VALUE ...]");
    const std::string &input = args[0], &output = args[1];
    const FormatEntry *target = RecogniseByName(context.formats, output);
    if (!target) return ReportError(output + ": the module serves no format with that file name");
    // A GIF takes every page of the source, each composed page appended in turn.
    bool allPages = target->info.FourCC == FMT_FOURCC('G', 'I', 'F', ' ');
    std::vector<DecodedPage> pages;
    bool damaged = false;
    if (int status = LoadSource(context, input, allPages, &pages, &damaged)) return status;
    const DecodedPage &source = pages.front();

    SaveProperties properties;
    for (const HostProperty &p : source.properties) {
        if (p.type == PROP_STRING)
            properties.SetString(p.key, p.text);
        else
            properties.SetInt(p.key, p.number);
    }
    const std::string &clev = target->info.FourCC == FMT_FOURCC('P', 'N', 'G', ' ') ? options.level : options.quality;
    uint32_t number = 0;
    if (!clev.empty() && ParseNumber(clev, &number)) properties.SetInt(PROP_CLEV, number);
    if (options.interlace) properties.SetInt(PROP_INRL, 1);
    if (!options.dpi.empty() && !ApplyDpi(options.dpi, properties)) return ReportError("--dpi takes X or X,Y");
    for (const auto &text : options.texts) properties.SetString(text.first, text.second);

    uint32_t answer = 0;
    for (const Description &d : Candidates(options, source)) {
        properties.SetInt(PROP_BPP, d.bpp);
        properties.SetInt(PROP_GRAY, d.gray);
        answer = CheckSave(context, *target, properties);
        // A format that keeps 8 bits for grey alone (JNG) would drop an indexed source's colours:
        // unless the user asked for that depth, the next description is tried.
        bool madeGrey = !d.gray && properties.Int(PROP_GRAY, 0) != 0;
        if (!FMT_IS_ERROR(answer) && !(madeGrey && !options.hasBpp)) break;
    }
    if (FMT_IS_ERROR(answer)) return ReportModuleError(output, answer);
    if (int status = EncodePagesToFile(context, *target, properties, pages, output)) return status;
    return damaged ? kExitDamaged : 0;
}
