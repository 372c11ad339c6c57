/*
 * Takes a file through the entry points in stages: count the pages, describe them, add up their
 * bitmap sizes, then decode into buffers held by the outcome. Each stage relies on the one before,
 * and an early return leaves the later fields at their defaults. A decodeAnswer of 0 therefore
 * shows success only when the bitmaps are not empty. Outcomes own all their data, so they can be
 * compared after the stream and handle are gone.
 */
#include "corpus_pages.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace corpus {
namespace {

// Pages whose bitmaps together pass this are only counted and described (the corpus has bombs).
constexpr uint64_t kBitmapBudget = 64ull << 20;

}  // namespace

bool Outcome::operator==(const Outcome &o) const
{
    // Indexes both vectors by this side's size, so the size comparison must stay ahead of the call
    // in the && chain below.
    auto sameInfos = [&] {
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].Width != o.infos[i].Width || infos[i].Height != o.infos[i].Height ||
                infos[i].PixelKind != o.infos[i].PixelKind)
                return false;
        return true;
    };
    return pages == o.pages && infoAnswers == o.infoAnswers && infos.size() == o.infos.size() && sameInfos() &&
           decodeAnswer == o.decodeAnswer && bitmaps == o.bitmaps && palettes == o.palettes && counts == o.counts &&
           flags == o.flags && properties == o.properties;
}

namespace {

void KeepProperties(const testhost::Properties &list, Outcome &out)
{
    for (uint32_t key : list.Keys()) {
        const Property *p = list.Find(key);
        // A string's Value is a pointer that differs from run to run, so the text itself is kept;
        // other values become decimal numbers.
        out.properties.push_back({key, p->Type == PROP_STRING ? list.Text(key) : std::to_string(p->Value)});
    }
}

}  // namespace

Outcome Decode(uint32_t kind, const Bytes &file, uint32_t readChunk)
{
    testhost::MemoryStream stream(file);
    stream.readChunk = readChunk;
    return Decode(kind, stream);
}

Outcome Decode(uint32_t kind, testhost::MemoryStream &stream)
{
    Outcome out;
    testhost::Handle handle(kind, testhost::Functions(&stream));
    out.pages = fmt_GetPagesCount(handle.get());
    // The count and an error code share one return value, so a refusal is still recorded in pages.
    if (FMT_IS_ERROR(out.pages)) return out;
    uint64_t bytes = 0;
    for (uint32_t p = 0; p < out.pages && p < 4096; ++p) {
        PageInfo info{};
        out.infoAnswers.push_back(fmt_GetPageInfo(handle.get(), p, &info));
        out.infos.push_back(info);
        bytes += uint64_t(FmtStride(info.Width, testhost::BitsPerPixel(info.PixelKind))) * info.Height;
        if (kind != FMT_KIND_GIF) break;  // one page: a larger count is not trusted
    }
    // Only the first page's answer decides whether to decode; later failures stay in infoAnswers.
    // The budget is inclusive: 4096 x 4096 at 32 bits is exactly 64 MiB and is decoded.
    if (out.infoAnswers.empty() || out.infoAnswers[0] != 0 || bytes > kBitmapBudget) return out;
    const size_t n = out.infos.size();
    // This can be less than pages, as descriptions stop at 4096. Buffers reach full size before
    // their addresses are taken, and zero filling makes bytes the decoder never writes compare
    // equal between runs.
    out.bitmaps.resize(n);
    out.palettes.assign(n, Bytes(1024, 0));
    out.counts.assign(n, 0);
    out.flags.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
        out.bitmaps[i].assign(size_t(FmtStride(out.infos[i].Width, testhost::BitsPerPixel(out.infos[i].PixelKind))) *
                                  out.infos[i].Height,
                              0);
    std::vector<std::unique_ptr<testhost::Properties>> properties;
    for (size_t i = 0; i < n; ++i) properties.push_back(std::make_unique<testhost::Properties>());
    if (kind == FMT_KIND_GIF) {
        std::vector<uint8_t *> bitmaps, palettes;
        std::vector<uint32_t *> counts;
        std::vector<PageProperties *> lists;
        for (size_t i = 0; i < n; ++i) {
            bitmaps.push_back(out.bitmaps[i].data());
            palettes.push_back(out.palettes[i].data());
            counts.push_back(&out.counts[i]);
            lists.push_back(properties[i]->get());
        }
        out.decodeAnswer = fmt_DecodeAllPages(handle.get(), uint32_t(n), bitmaps.data(), palettes.data(),
                                              counts.data(), lists.data(), out.flags.data());
    } else {
        out.decodeAnswer = fmt_DecodePage(handle.get(), 0, out.bitmaps[0].data(), out.palettes[0].data(),
                                          &out.counts[0], properties[0]->get(), &out.flags[0]);
    }
    // Runs after a failed decode too, so properties read before the failure count; all pages go
    // into one list in page order.
    for (const auto &list : properties) KeepProperties(*list, out);
    return out;
}

std::vector<std::string> Files(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(testhost::CorpusPath(folder).c_str());
    // A missing folder looks the same as an empty one, so a caller that loops over the result
    // checks nothing.
    if (!dir) return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name[0] == '.' || name.find("README") != std::string::npos || name.find("LICENSE") != std::string::npos)
            continue;
        names.push_back(folder + "/" + name);
    }
    closedir(dir);
    // readdir promises no order, so sorting keeps runs repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

const Folder kFolders[5] = {
    {"png", FMT_KIND_PNG}, {"gif", FMT_KIND_GIF}, {"gif-suite", FMT_KIND_GIF}, {"jpeg", FMT_KIND_JPEG}, {"jng", FMT_KIND_JNG},
};

}  // namespace corpus
