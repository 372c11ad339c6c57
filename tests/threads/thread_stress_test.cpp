// Eight threads use the module at once, each on handles of its own, from the moment the process
// starts: every format decoded, saved again and (GIF) edited, with results equal to one thread's.
// The first calls of each codec on several threads are where shared engine state would race, so the
// threaded run comes first and the one-thread reference after it. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kThreads = 8;
constexpr uint32_t kPaletteBytes = 1024;

struct Job {
    const char *file;  // in the corpus
    uint32_t kind;
};

// Each codec's paths: filters and interlacing, animation with disposal, JNG with both alpha kinds,
// baseline, progressive, arithmetic, grey and 12-bit JPEG.
const Job kJobs[] = {
    {"png/basn2c08.png", FMT_KIND_PNG},          {"png/basi3p01.png", FMT_KIND_PNG},
    {"png/basn4a08.png", FMT_KIND_PNG},          {"gif/dispose_prev.gif", FMT_KIND_GIF},
    {"gif/hopper.gif", FMT_KIND_GIF},            {"gif/different_transparency.gif", FMT_KIND_GIF},
    {"jng/colour.jng", FMT_KIND_JNG},            {"jng/colour_alpha_png.jng", FMT_KIND_JNG},
    {"jng/colour_alpha_jpeg.jng", FMT_KIND_JNG}, {"jpeg/hopper.jpg", FMT_KIND_JPEG},
    {"jpeg/progressive.jpg", FMT_KIND_JPEG},     {"jpeg/testimgari.jpg", FMT_KIND_JPEG},
    {"jpeg/hopper_gray.jpg", FMT_KIND_JPEG},     {"jpeg/monkey12.jpg", FMT_KIND_JPEG},
};
constexpr size_t kJobCount = sizeof(kJobs) / sizeof(kJobs[0]);

// A decoded page and what decoding answered.
struct Page {
    PageInfo info{};
    Bytes bits, palette = Bytes(kPaletteBytes);
    uint32_t colourCount = 0, flags = 0;
};

// Everything a job produced, in order: answers, pixels, palettes, written files.
struct Outcome {
    std::vector<uint32_t> answers;
    std::vector<Bytes> data;
    bool operator==(const Outcome &o) const { return answers == o.answers && data == o.data; }
};

Bytes BitmapFor(const PageInfo &info)
{
    return Bytes(size_t(FmtStride(info.Width, testhost::BitsPerPixel(info.PixelKind)) * info.Height));
}

// Pages of a stream: all GIF pages composed at once, the first page of the other kinds.
std::vector<Page> DecodePages(uint32_t kind, const Bytes &file, Outcome &out)
{
    testhost::MemoryStream stream(file);
    testhost::Handle handle(kind, testhost::Functions(&stream));
    uint32_t count = fmt_GetPagesCount(handle.get());
    out.answers.push_back(count);
    if (FMT_IS_ERROR(count) || count == 0) return {};
    std::vector<Page> pages(kind == FMT_KIND_GIF ? count : 1);
    for (uint32_t p = 0; p < pages.size(); ++p) {
        out.answers.push_back(fmt_GetPageInfo(handle.get(), p, &pages[p].info));
        pages[p].bits = BitmapFor(pages[p].info);
    }
    if (kind == FMT_KIND_GIF) {
        std::vector<uint8_t *> bitmaps, palettes;
        std::vector<uint32_t *> counts;
        std::vector<uint32_t> flags(pages.size());
        for (Page &page : pages) {
            bitmaps.push_back(page.bits.data());
            palettes.push_back(page.palette.data());
            counts.push_back(&page.colourCount);
        }
        out.answers.push_back(fmt_DecodeAllPages(handle.get(), count, bitmaps.data(), palettes.data(), counts.data(),
                                                 nullptr, flags.data()));
        for (uint32_t p = 0; p < pages.size(); ++p) pages[p].flags = flags[p];
    } else {
        testhost::Properties properties;
        out.answers.push_back(fmt_DecodePage(handle.get(), 0, pages[0].bits.data(), pages[0].palette.data(),
                                             &pages[0].colourCount, properties.get(), &pages[0].flags));
    }
    for (const Page &page : pages) {
        out.answers.insert(out.answers.end(), {page.info.Width, page.info.Height, page.info.PixelKind,
                                               page.colourCount, page.flags});
        out.data.push_back(page.bits);
        out.data.push_back(page.palette);
    }
    return pages;
}

// The first page saved again in the kind, through a handle of its own.
void SavePage(uint32_t kind, const Page &page, Outcome &out)
{
    testhost::MemoryStream stream;
    testhost::Handle handle(kind, testhost::Functions(&stream));
    testhost::Properties properties;
    properties.SetInt(PROP_BPP, testhost::BitsPerPixel(page.info.PixelKind));
    if (page.info.PixelKind == PIXEL_GRAY) properties.SetInt(PROP_GRAY, 1);
    uint32_t pixelKind = 0, colourCount = 0, flags = 0;
    out.answers.push_back(fmt_VerifySaveFMT(handle.get(), properties.get(), &pixelKind, &colourCount, &flags));
    out.answers.push_back(fmt_EncodePage(handle.get(), properties.get(), page.info.Width, page.info.Height,
                                         page.bits.data(), page.palette.data(), page.colourCount, 0));
    out.data.push_back(stream.data);
}

// A GIF stream edited in place: the first page inserted again after itself, the last page moved to
// the front, the second page deleted.
void EditGif(const Bytes &file, const Page &first, uint32_t pages, Outcome &out)
{
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    out.answers.push_back(fmt_GetPagesCount(handle.get()));
    out.answers.push_back(fmt_InsertEncodePage(handle.get(), 1, nullptr, first.info.Width, first.info.Height,
                                               first.bits.data(), first.palette.data(), first.colourCount));
    out.answers.push_back(fmt_GetPagesCount(handle.get()));
    out.answers.push_back(fmt_MovePage(handle.get(), pages, 0));
    out.answers.push_back(fmt_GetPagesCount(handle.get()));
    out.answers.push_back(fmt_DeletePage(handle.get(), 1));
    out.answers.push_back(fmt_GetPagesCount(handle.get()));
    out.data.push_back(stream.data);
}

Outcome RunJob(const Job &job, const Bytes &file)
{
    Outcome out;
    std::vector<Page> pages = DecodePages(job.kind, file, out);
    if (pages.empty()) return out;
    SavePage(job.kind, pages[0], out);
    if (job.kind == FMT_KIND_GIF) EditGif(file, pages[0], uint32_t(pages.size()), out);
    return out;
}

// Every job on each of kThreads threads, started together, each thread from a job of its own so
// that different codecs run side by side.
std::vector<std::vector<Outcome>> RunThreads(const std::vector<Bytes> &files)
{
    std::vector<std::vector<Outcome>> results(kThreads, std::vector<Outcome>(kJobCount));
    std::atomic<uint32_t> waiting{kThreads};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) std::this_thread::yield();
            for (size_t i = 0; i < kJobCount; ++i) {
                size_t j = (i + t) % kJobCount;
                results[t][j] = RunJob(kJobs[j], files[j]);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    return results;
}

}  // namespace

TEST(ThreadStress, EightColdThreadsMatchOneThread)
{
    std::vector<Bytes> files;
    for (const Job &job : kJobs) {
        files.push_back(testhost::ReadFile(testhost::CorpusPath(job.file)));
        ASSERT_FALSE(files.back().empty()) << job.file;
    }
    const std::vector<std::vector<Outcome>> threaded = RunThreads(files);
    for (size_t j = 0; j < kJobCount; ++j) {
        SCOPED_TRACE(kJobs[j].file);
        const Outcome reference = RunJob(kJobs[j], files[j]);
        // A job that decoded nothing would compare equal however the threads went.
        ASSERT_GE(reference.data.size(), 3u);
        for (uint32_t answer : reference.answers) EXPECT_FALSE(answer == FMT_ERR_FAILED || answer == FMT_ERR_DATA);
        for (uint32_t t = 0; t < kThreads; ++t) EXPECT_TRUE(threaded[t][j] == reference) << "thread " << t;
    }
}
