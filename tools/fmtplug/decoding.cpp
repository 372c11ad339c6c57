#include "decoding.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

#include "api/limits.h"
#include "memory_need.h"

namespace {

const char *const kTextKeywords[] = {"Title",  "Author",     "Description", "Copyright", "Creation Time", "Software",
                                     "Disclaimer", "Warning", "Source",      "Comment",   "Annotation"};

std::vector<HostProperty> TakeProperties(PageProperties *page)
{
    std::vector<HostProperty> out;
    PropertyList &list = page->List;
    for (int32_t i = 0; i < list.Count; ++i) {
        const Property &p = list.Items[i];
        HostProperty h{p.Key, p.Type, uint32_t(p.Value), {}, {}};
        if (p.Type == PROP_STRING && p.Value) h.text = reinterpret_cast<const char *>(p.Value);
        if (p.Type == PROP_BLOCK && p.Value) {
            auto *bytes = reinterpret_cast<const uint8_t *>(p.Value);
            h.block.assign(bytes, bytes + FmtBlockSize(bytes));
        }
        out.push_back(h);
    }
    FmtClearProperties(&list);
    return out;
}

void PrepareBitmap(DecodedPage *page)
{
    page->stride = uint32_t(RowBytes(page->info.Width, page->info.PixelKind));
    page->bits.assign(size_t(BitmapBytes(page->info)), 0);
}

uint32_t DecodeEach(const ModuleApi &api, OpenedFile &file, std::vector<DecodedPage> *pages)
{
    for (uint32_t i = 0; i < pages->size(); ++i) {
        DecodedPage &page = (*pages)[i];
        if (!WithinPageBound(page.info)) {
            page.answer = FMT_ERR_FAILED;  // refused untried: nothing is allocated for it
            return page.answer;
        }
        PrepareBitmap(&page);
        PageProperties properties{};
        properties.List.GrowBy = 8;
        page.answer = api.DecodePage(file.handle(), i, page.bits.data(), page.palette.data(), &page.colourCount,
                                     &properties, &page.flags);
        page.properties = TakeProperties(&properties);
        if (FMT_IS_ERROR(page.answer)) return page.answer;
    }
    return 0;
}

uint32_t DecodeTogether(const ModuleApi &api, OpenedFile &file, std::vector<DecodedPage> *pages)
{
    if (!PageBoundRefusal(*pages).empty()) {
        for (DecodedPage &page : *pages) page.answer = FMT_ERR_FAILED;
        return FMT_ERR_FAILED;
    }
    std::vector<uint8_t *> bitmaps, palettes;
    std::vector<uint32_t *> counts;
    std::vector<uint32_t> flags(pages->size(), 0);
    std::vector<PageProperties> properties(pages->size());
    std::vector<PageProperties *> lists;
    for (size_t i = 0; i < pages->size(); ++i) {
        DecodedPage &page = (*pages)[i];
        PrepareBitmap(&page);
        bitmaps.push_back(page.bits.data());
        palettes.push_back(page.palette.data());
        counts.push_back(&page.colourCount);
        properties[i].List.GrowBy = 8;
        lists.push_back(&properties[i]);
    }
    uint32_t answer = api.DecodeAllPages(file.handle(), uint32_t(pages->size()), bitmaps.data(), palettes.data(),
                                         counts.data(), lists.data(), flags.data());
    for (size_t i = 0; i < pages->size(); ++i) {
        (*pages)[i].flags = flags[i];
        (*pages)[i].answer = answer;
        (*pages)[i].properties = TakeProperties(&properties[i]);
    }
    return answer;
}

}  // namespace

// Bytes of a graphic control extension with its transparency bit set. Image data may hold them by
// chance, which only costs an RGBA decode; every real one is found.
bool GifMarksTransparency(const std::vector<uint8_t> &bytes)
{
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9 && bytes[i + 2] == 4 && (bytes[i + 3] & 1)) return true;
    return false;
}

OpenedFile::OpenedFile(const ModuleApi &api, const FormatEntry &format, std::vector<uint8_t> bytes, ProgressBar *progress,
                       uint32_t options, bool gifInTrueColour)
    : api_(api), format_(format)
{
    stream_.data = std::move(bytes);
    HostFunctions functions = StreamFunctions(&stream_, progress);
    uint32_t value = kHostOptions | options;
    // An animated PNG is read as its frames.
    if (format.info.FourCC == FMT_FOURCC('P', 'N', 'G', ' ')) value |= FMT_OPT_ANIMATION;
    if (format.info.FourCC == FMT_FOURCC('G', 'I', 'F', ' ') && !gifInTrueColour) value &= ~uint32_t(FMT_OPT_ALPHA);
    handle_ = api_.CreateInterface(format.info.Kind, value, &functions);
}

OpenedFile::~OpenedFile()
{
    if (handle_) api_.DestroyInterface(handle_);
}

uint32_t BitsPerPixelOf(uint32_t pixelKind)
{
    const uint32_t bits = FmtPixelBits(pixelKind);
    return bits ? bits : 8;
}

const char *PixelKindName(uint32_t pixelKind)
{
    switch (pixelKind) {
    case PIXEL_BILEVEL: return "bilevel";
    case PIXEL_GRAY: return "gray";
    case PIXEL_INDEXED: return "indexed";
    case PIXEL_RGB: return "rgb";
    case PIXEL_RGBA: return "rgba";
    case PIXEL_GRAY_ALPHA: return "gray-alpha";
    case PIXEL_GRAY16: return "gray16";
    case PIXEL_GRAY_ALPHA16: return "gray-alpha16";
    case PIXEL_RGB16: return "rgb16";
    case PIXEL_RGBA16: return "rgba16";
    default: return "unknown";
    }
}

uint32_t CountPages(const ModuleApi &api, OpenedFile &file) { return api.GetPagesCount(file.handle()); }

uint32_t DescribePages(const ModuleApi &api, OpenedFile &file, uint32_t count, std::vector<DecodedPage> *pages)
{
    pages->assign(count, DecodedPage{});
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t answer = api.GetPageInfo(file.handle(), i, &(*pages)[i].info);
        if (FMT_IS_ERROR(answer)) return answer;
    }
    return 0;
}

bool WithinPageBound(const PageInfo &info) { return fmt::PageSizeAllowed(info.Width, info.Height); }

std::string PageBoundRefusal(const std::vector<DecodedPage> &pages)
{
    const std::string square = std::to_string(uint64_t(std::sqrt(double(fmt::kMaxPagePixels))));
    for (size_t i = 0; i < pages.size(); ++i) {
        const PageInfo &info = pages[i].info;
        if (WithinPageBound(info)) continue;
        return "page " + std::to_string(i) + " is " + std::to_string(info.Width) + " x " + std::to_string(info.Height) +
               ", larger than the module decodes (at most " + std::to_string(fmt::kMaxPagePixels) + " pixels, " +
               square + " x " + square + ", and " + std::to_string(fmt::kMaxPageSide) + " a side)";
    }
    return "";
}

uint32_t DecodePages(const ModuleApi &api, OpenedFile &file, std::vector<DecodedPage> *pages)
{
    if (pages->empty()) return 0;
    // Several pages are composed in one pass where the format offers it (GIF, animated PNG); the
    // formats that do not refuse the call untouched.
    if (pages->size() > 1) {
        const uint32_t together = DecodeTogether(api, file, pages);
        if (together != FMT_ERR_UNSUPPORTED) return together;
    }
    uint32_t answer = DecodeEach(api, file, pages);
    return answer == FMT_ERR_UNSUPPORTED ? DecodeTogether(api, file, pages) : answer;
}

std::string PropertyKeyText(uint32_t key) { return FourCCText(key); }

const char *TextKeyword(uint32_t key)
{
    if (key == PROP_TXFF) return "other text";
    for (uint32_t slot = 0; slot < 11; ++slot)
        if (key == PROP_TEXT(slot)) return kTextKeywords[slot];
    return nullptr;
}

uint32_t TextKeyOf(const std::string &keyword)
{
    for (uint32_t slot = 0; slot < 11; ++slot)
        if (strcasecmp(keyword.c_str(), kTextKeywords[slot]) == 0) return PROP_TEXT(slot);
    return 0;
}

std::string PageFlagNames(uint32_t flags)
{
    std::string names;
    const struct {
        uint32_t bit;
        const char *name;
    } kFlags[] = {{PAGE_RGB_ORDER, "rgb-order"}, {PAGE_DAMAGED, "damaged"}};
    for (const auto &f : kFlags)
        if (flags & f.bit) names += std::string(names.empty() ? "" : ", ") + f.name;
    uint32_t unknown = flags & ~(PAGE_RGB_ORDER | PAGE_DAMAGED);
    if (unknown) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", unknown);
        names += std::string(names.empty() ? "" : ", ") + hex;
    }
    return names;
}

const HostProperty *FindProperty(const DecodedPage &page, uint32_t key)
{
    for (const HostProperty &p : page.properties)
        if (p.key == key) return &p;
    return nullptr;
}

bool IsDamaged(const DecodedPage &page) { return !FMT_IS_ERROR(page.answer) && (page.flags & PAGE_DAMAGED); }

bool WarnDamaged(const std::string &input, const std::vector<DecodedPage> &pages, size_t last)
{
    bool any = false;
    for (size_t i = 0; i < pages.size() && i <= last; ++i) {
        if (!IsDamaged(pages[i])) continue;
        std::fprintf(stderr,
                     "fmtplug: warning: %s: page %zu: the image data is cut off or damaged; what could be decoded "
                     "was kept, the rest is blank\n",
                     input.c_str(), i);
        any = true;
    }
    return any;
}
