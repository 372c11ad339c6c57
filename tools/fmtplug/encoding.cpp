#include "encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "host_stream.h"
#include "memory_need.h"
#include "pixels.h"
#include "samples.h"

SaveProperties::SaveProperties() { page_.List.GrowBy = 8; }

SaveProperties::~SaveProperties() { FmtClearProperties(&page_.List); }

bool SaveProperties::SetInt(uint32_t key, uint32_t value) { return FmtSetIntProperty(&page_.List, key, value); }

bool SaveProperties::SetString(uint32_t key, const std::string &text)
{
    return FmtSetTextProperty(&page_.List, key, text.c_str());
}

bool SaveProperties::SetBlock(uint32_t key, const std::vector<uint8_t> &bytes)
{
    return FmtSetBlockProperty(&page_.List, key, bytes.data(), uint32_t(bytes.size()));
}

void SaveProperties::Remove(uint32_t key)
{
    PropertyList &list = page_.List;
    for (int32_t i = 0; i < list.Count; ++i) {
        if (list.Items[i].Key != key) continue;
        if (list.Items[i].Type == PROP_STRING || list.Items[i].Type == PROP_BLOCK)
            FmtFreeBlock(reinterpret_cast<void *>(list.Items[i].Value));
        std::memmove(&list.Items[i], &list.Items[i + 1], size_t(list.Count - i - 1) * sizeof(Property));
        --list.Count;
        return;
    }
}

uint32_t SaveProperties::Int(uint32_t key, uint32_t fallback) const
{
    const PropertyList &list = page_.List;
    for (int32_t i = 0; i < list.Count; ++i)
        if (list.Items[i].Key == key) return uint32_t(list.Items[i].Value);
    return fallback;
}

namespace {

// What a target could not hold of the pages written to it, told once a file.
struct SaveLosses {
    bool alpha = false;
    uint32_t deepBits = 0;  // the source's sample bits where the target kept 8
};

void NoteLosses(const SaveLosses &losses, const FormatEntry &target)
{
    std::string name = FourCCText(target.info.FourCC);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name == "JPG") name = "JPEG";
    if (losses.alpha)
        std::fprintf(stderr, "fmtplug: note: %s cannot store alpha: composed over white\n", name.c_str());
    if (losses.deepBits)
        std::fprintf(stderr, "fmtplug: note: %s cannot store %u-bit samples: reduced to 8 bits\n", name.c_str(),
                     losses.deepBits);
}

}  // namespace

// What a page of an extended kind loses in the kind it is saved in: its alpha when the save keeps
// none (nor a transparent index), or its deeper samples.
void NoteLossesOf(const DecodedPage &source, uint32_t savedKind, int32_t transparent, SaveLosses *losses)
{
    const uint32_t sampleBits = PageSampleBits(source);
    if (sampleBits > 8 && !KindIsWide(savedKind)) losses->deepBits = sampleBits;
    if (!KindHasAlpha(savedKind) && transparent < 0 && !losses->alpha) losses->alpha = WidenPage(source).AnyTransparency();
}

bool PixelsForSave(const DecodedPage &source, uint32_t pixelKind, uint32_t colourCount, uint32_t flags, bool grey,
                   DecodedPage *pixels, std::string *error, ProgressBar *progress, int32_t *transparent)
{
    if (transparent) *transparent = -1;
    if (KeepIndexedPixels(source, pixelKind, colourCount, flags, grey, pixels)) return true;
    if (SavesAsItIs(source, pixelKind, flags)) {
        pixels->info = source.info;
        pixels->stride = source.stride;
        pixels->bits = source.bits;
        pixels->flags = flags;
        return true;
    }
    if (!IsExtendedKind(source.info.PixelKind) && IsExtendedKind(pixelKind)) {
        WideToPage(WidenPage(source), pixelKind, flags, pixels);
        return true;
    }
    if (!IsExtendedKind(source.info.PixelKind))
        return MakeSavePixels(ExpandToRgb(source), source.info.Width, source.info.Height, pixelKind, colourCount,
                              flags, grey, pixels, error, progress);
    const WideImage image = WidenPage(source);
    // Only a caller that writes the transparent index gets an exact palette with one.
    if (transparent && pixelKind == PIXEL_INDEXED && !grey && WideToIndexed(image, colourCount, pixels, transparent))
        return true;
    if (IsExtendedKind(pixelKind)) {
        WideToPage(image, pixelKind, flags, pixels);
        return true;
    }
    return MakeSavePixels(WideToRgb(image), source.info.Width, source.info.Height, pixelKind, colourCount, flags, grey,
                          pixels, error, progress);
}

// A later page of an animation keeps its own delay and comment; the other save properties are the
// first page's.
void CarryPageTiming(const DecodedPage &source, SaveProperties &properties)
{
    const HostProperty *delay = FindProperty(source, PROP_DLAY);
    if (delay && delay->type == PROP_INT) properties.SetInt(PROP_DLAY, delay->number);
    const HostProperty *comment = FindProperty(source, PROP_TEXT(9));
    if (comment && comment->type == PROP_STRING)
        properties.SetString(PROP_TEXT(9), comment->text);
    else
        properties.Remove(PROP_TEXT(9));
}

int EncodePagesToFile(const CommandContext &context, const FormatEntry &target, SaveProperties &properties,
                      const std::vector<const DecodedPage *> &sources, const std::string &path)
{
    const ModuleApi &api = context.api;
    HostStream stream;
    ProgressBar progress(context.progress, "encoding " + path);
    HostFunctions functions = StreamFunctions(&stream, &progress);
    // Several pages into a PNG make an animated PNG, which the module writes for hosts that ask.
    const bool animation = sources.size() > 1 && target.info.FourCC == FMT_FOURCC('P', 'N', 'G', ' ');
    FmtHandle handle = api.CreateInterface(target.info.Kind, kHostOptions | (animation ? FMT_OPT_ANIMATION : 0u),
                                           &functions);
    if (!handle) return ReportError("the module could not create a handle");
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = api.VerifySaveFMT(handle, properties.get(), &kind, &colours, &flags);
    uint64_t room = EncodedBytes(sources, kind, properties.Int(PROP_BPP, 0), target.info.FourCC);
    if (!FMT_IS_ERROR(answer) && room <= SIZE_MAX / 2) stream.data.reserve(size_t(room));
    std::string error;
    bool grey = properties.Int(PROP_GRAY, 0) != 0;
    SaveLosses losses;
    for (size_t i = 0; i < sources.size() && !FMT_IS_ERROR(answer); ++i) {
        const DecodedPage &source = *sources[i];
        DecodedPage pixels;
        std::string page = sources.size() > 1 ? " page " + std::to_string(i) : "";
        ProgressBar quantizing(context.progress, "quantizing" + page + " for " + path);
        int32_t transparent = -1;
        if (!PixelsForSave(source, kind, colours, flags, grey, &pixels, &error, &quantizing, &transparent)) break;
        if (IsExtendedKind(source.info.PixelKind)) NoteLossesOf(source, pixels.info.PixelKind, transparent, &losses);
        if (i > 0) CarryPageTiming(source, properties);
        if (transparent >= 0)
            properties.SetInt(PROP_TIDX, uint32_t(transparent));
        else
            properties.Remove(PROP_TIDX);
        answer = api.EncodePage(handle, properties.get(), source.info.Width, source.info.Height, pixels.bits.data(),
                                pixels.palette.data(), pixels.colourCount, 0);
    }
    api.DestroyInterface(handle);
    if (!error.empty()) return ReportError(path + ": " + error);
    if (FMT_IS_ERROR(answer) && stream.outOfMemory) return ReportError(path + ": out of memory for the encoded file");
    if (FMT_IS_ERROR(answer)) return ReportModuleError(path, answer);
    NoteLosses(losses, target);
    if (!SaveFile(path, stream.data, &error)) return ReportError(error);
    return 0;
}

uint32_t CheckSave(const CommandContext &context, const FormatEntry &target, SaveProperties &properties)
{
    HostStream stream;
    HostFunctions functions = StreamFunctions(&stream, nullptr);
    FmtHandle handle = context.api.CreateInterface(target.info.Kind, kHostOptions, &functions);
    if (!handle) return FMT_ERR_FAILED;
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = context.api.VerifySaveFMT(handle, properties.get(), &kind, &colours, &flags);
    context.api.DestroyInterface(handle);
    return answer;
}
