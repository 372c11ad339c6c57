// Saving on several threads ('THRD'): the image in segments of rows deflated by worker threads and
// joined into one zlib stream. The filter choice is the one-thread writer's, so the stream inflates
// to exactly the one-thread filtered rows; files do not depend on the thread count; libpng and
// pngcheck read them. Hosts that do not ask, and saves the segments do not apply to, get the
// one-thread file byte for byte. zlib alone (the test switch) stands in for images above the
// whole-buffer deflater's bound, so that images of a few megabytes take the threaded path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "codec/deflate/dzip.h"
#include "png_encode_fixtures.h"
#include "runtime/test_hooks.h"

namespace pngtest {
namespace {

struct ZlibOnly {
    ZlibOnly() { fmt::UseZlibOnly(true); }
    ~ZlibOnly() { fmt::UseZlibOnly(false); }
};

// Rows a photo might have: smooth gradients with a little noise, so that every filter type wins
// somewhere and deflate finds matches.
testhost::Bitmap PhotoLike(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t seed)
{
    testhost::Bitmap b(width, height, bitsPerPixel);
    const Bytes noise = NoiseBytes(size_t(b.rowBytes()) * height, seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < b.rowBytes(); ++i)
            b.row(y)[i] = uint8_t((i * 3 + y * 2 + (i * y >> 9)) + (noise[size_t(y) * b.rowBytes() + i] & 7));
    return b;
}

struct Shape {
    const char *name;
    uint32_t width, height, bpp, gray;
};

// Filtered rows of 1 MiB make a segment: images of one segment, of two and three with an odd last
// one, grey, palette (filter None on every row), alpha added, and 16-bit rows wider than the 32 KiB
// window, so that a segment's dictionary is the tail of a single row.
const Shape kShapes[] = {
    {"rgb, less than a segment", 300, 200, 24, 0},
    {"rgb, two segments, odd last", 700, 600, 24, 0},
    {"grey, three segments", 1200, 1800, 8, 1},
    {"palette, two segments", 2000, 700, 8, 0},
    {"rgba added, two segments", 1000, 300, 32, 0},
    {"rgba16, rows past the window", 5000, 30, 64, 0},
    {"rgb, one row a segment", 400000, 3, 24, 0},
};

const uint32_t kThreadCounts[] = {1, 2, 3, 8};

Encoded Save(const Shape &s, const testhost::Bitmap &b, const uint8_t *palette, uint32_t threads,
             testhost::ProgressRecorder *progress = nullptr)
{
    testhost::Properties p;
    p.SetInt(PROP_BPP, s.bpp);
    if (s.gray) p.SetInt(PROP_GRAY, 1);
    if (threads) p.SetInt(PROP_THRD, threads);
    return EncodeWithModule(p, b, palette, 256, progress);
}

Bytes Inflated(const Bytes &file)
{
    const Bytes stream = ImageData(file);
    Bytes out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    uint8_t buffer[65536];
    int answer = Z_OK;
    while (answer == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof(buffer);
        answer = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
    }
    const bool whole = answer == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : Bytes{};
}

uint32_t PixelBits(const Shape &s)
{
    if (s.bpp == 64) return 24;
    if (s.bpp == 32) return 24;
    return s.bpp;
}

Bytes Palette()
{
    Bytes palette(1024);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 5);
    return palette;
}

TEST(SaveThreads, SegmentsInflateToTheOneThreadRowsForEveryThreadCount)
{
    ZlibOnly zlibOnly;
    const Bytes palette = Palette();
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(s.name);
        const testhost::Bitmap b = PhotoLike(s.width, s.height, PixelBits(s), s.width);
        const Encoded one = Save(s, b, palette.data(), 0);
        ASSERT_EQ(one.answer, 0u);
        const Bytes rows = Inflated(one.file);
        ASSERT_FALSE(rows.empty());
        const RawImage reference = DecodeRawWithLibpng(one.file);
        ASSERT_TRUE(reference.ok);
        const bool segmented = rows.size() > (1u << 20);
        Bytes threadedFile;
        for (uint32_t threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Encoded e = Save(s, b, palette.data(), threads);
            ASSERT_EQ(e.answer, 0u);
            ASSERT_EQ(Inflated(e.file), rows);
            const RawImage image = DecodeRawWithLibpng(e.file);
            ASSERT_TRUE(image.ok);
            EXPECT_EQ(image.rows, reference.rows);
            if (threads == 1 || !segmented) {
                EXPECT_EQ(e.file, one.file);
                continue;
            }
            EXPECT_NE(e.file, one.file) << "written in segments";
            EXPECT_LE(double(e.file.size()), 1.01 * double(one.file.size()));
            if (threadedFile.empty()) threadedFile = e.file;
            EXPECT_EQ(e.file, threadedFile) << "the same file whatever the thread count";
            std::string report;
            EXPECT_TRUE(PngcheckAccepts(e.file, &report)) << report;
        }
    }
}

TEST(SaveThreads, IdatChunksAreFullButTheLast)
{
    ZlibOnly zlibOnly;
    const Shape &s = kShapes[2];
    const Encoded e = Save(s, PhotoLike(s.width, s.height, s.bpp, 1), nullptr, 4);
    ASSERT_EQ(e.answer, 0u);
    std::vector<size_t> lengths;
    for (const Chunk &c : Chunks(e.file))
        if (c.type == "IDAT") lengths.push_back(c.data.size());
    ASSERT_GT(lengths.size(), 2u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 32768u) << i;
    EXPECT_GT(lengths.back(), 0u);
    EXPECT_LE(lengths.back(), 32768u);
}

// Saves the segments leave to one thread: the file is the one-thread file byte for byte.
TEST(SaveThreads, OtherSavesAreTheOneThreadFile)
{
    const struct {
        const char *name;
        uint32_t level, interlace;
        bool zlibOnly;
    } kCases[] = {
        {"interlaced", 7, 1, true},       {"CLEV 1, stored", 1, 0, true}, {"CLEV 2, fast deflater", 2, 0, true},
        {"CLEV 4, ISA-L's levels", 4, 0, true}, {"whole-buffer engine's images", 7, 0, false},
    };
    const testhost::Bitmap b = PhotoLike(700, 600, 24, 9);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // Without the whole-buffer engine, zlib streams every image and segments apply.
        if (!c.zlibOnly && !fmt::HaveWholeDeflate()) continue;
        fmt::UseZlibOnly(c.zlibOnly);
        Bytes files[2];
        for (uint32_t threads : {0u, 8u}) {
            testhost::Properties p;
            p.SetInt(PROP_BPP, 24);
            p.SetInt(PROP_CLEV, c.level);
            p.SetInt(PROP_INRL, c.interlace);
            if (threads) p.SetInt(PROP_THRD, threads);
            const Encoded e = EncodeWithModule(p, b, nullptr, 0);
            ASSERT_EQ(e.answer, 0u);
            files[threads ? 1 : 0] = e.file;
        }
        fmt::UseZlibOnly(false);
        EXPECT_EQ(files[0], files[1]);
    }
}

TEST(SaveThreads, ProgressCountsRowsUpToTheHeight)
{
    ZlibOnly zlibOnly;
    const Shape &s = kShapes[2];
    testhost::ProgressRecorder progress;
    const Encoded e = Save(s, PhotoLike(s.width, s.height, s.bpp, 2), nullptr, 3, &progress);
    ASSERT_EQ(e.answer, 0u);
    const auto &events = progress.events;
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), (testhost::ProgressEvent{PROGRESS_BEGIN, s.height}));
    EXPECT_EQ(events.back(), (testhost::ProgressEvent{PROGRESS_END, s.height}));
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].phase, uint32_t(PROGRESS_STEP));
    for (size_t i = 2; i + 1 < events.size(); ++i) EXPECT_GT(events[i].value, events[i - 1].value);
    EXPECT_EQ(events[events.size() - 2].value, s.height);
}

// One threaded save of a 24-bit bitmap whose allocation number `skip` (from the encode's start)
// fails; *reached: that allocation was made.
Encoded SaveFailingAllocation(const testhost::Bitmap &b, int skip, bool *reached)
{
    Encoded e;
    testhost::MemoryStream stream;
    testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
    testhost::Properties p;
    p.SetInt(PROP_BPP, 24);
    p.SetInt(PROP_THRD, 3);
    uint32_t kind, colours, flags;
    fmt_VerifySaveFMT(handle.get(), p.get(), &kind, &colours, &flags);
    fmt::SetAllocationFailure(skip, 1);
    e.answer = fmt_EncodePage(handle.get(), p.get(), b.width, b.height, b.bits.data(), nullptr, 0, 0);
    *reached = !fmt::AllocationFailurePending();
    fmt::SetAllocationFailure(0, 0);
    e.file = stream.data;
    return e;
}

// Every allocation of a threaded save failed in turn, on whichever thread makes it: the save fails
// cleanly (the sanitizer build sees any leak), or, where it can do without the block (a thread that
// could not be started leaves its share to the others), writes the same file.
TEST(SaveThreads, EachFailedAllocationFailsTheSaveCleanly)
{
    ZlibOnly zlibOnly;
    const testhost::Bitmap b = PhotoLike(700, 600, 24, 3);
    bool reached = false;
    const Encoded good = SaveFailingAllocation(b, 100000, &reached);
    ASSERT_EQ(good.answer, 0u);
    ASSERT_FALSE(reached);
    int failures = 0;
    for (int skip = 0; skip < 400; ++skip) {
        const Encoded e = SaveFailingAllocation(b, skip, &reached);
        if (!reached) break;
        ++failures;
        if (e.answer == 0)
            EXPECT_EQ(e.file, good.file) << skip;
        else
            EXPECT_EQ(e.answer, FMT_ERR_FAILED) << skip;
    }
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 400) << "the save ran out of allocations to fail";
}

// A host that takes a write short, at every IDAT of a threaded save: the save fails with every
// worker stopped and joined.
TEST(SaveThreads, AShortWriteFailsTheSave)
{
    ZlibOnly zlibOnly;
    const Shape &s = kShapes[2];
    const testhost::Bitmap b = PhotoLike(s.width, s.height, s.bpp, 4);
    const Encoded good = Save(s, b, nullptr, 8);
    ASSERT_EQ(good.answer, 0u);
    for (uint32_t at = 100; at < good.file.size(); at += 150000) {
        testhost::MemoryStream stream;
        stream.writeShortAt = at;
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
        testhost::Properties p;
        p.SetInt(PROP_BPP, s.bpp);
        p.SetInt(PROP_GRAY, 1);
        p.SetInt(PROP_THRD, 8);
        uint32_t kind, colours, flags;
        fmt_VerifySaveFMT(handle.get(), p.get(), &kind, &colours, &flags);
        EXPECT_EQ(fmt_EncodePage(handle.get(), p.get(), b.width, b.height, b.bits.data(), nullptr, 0, 0), FMT_ERR_FAILED)
            << at;
    }
}

}  // namespace
}  // namespace pngtest
