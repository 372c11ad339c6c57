// Faults swept over every corpus file and every encoder: the host's data ending at each offset (a
// sample for large files), memory running out at the n-th allocation for every n, and a write
// falling short at each write call. The encoders' table holds each codec's own sweeps as rows, with
// the stricter rules those pages are held to. Every answer is a result or an error code; a page given without
// PAGE_DAMAGED is the page itself; a file is never called written unless every byte of it was.
// Leaks and stray accesses are the sanitizer build's to catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "corpus_pages.h"
#include "runtime/alloc.h"
#include "runtime/test_hooks.h"

namespace {

using corpus::Bytes;
using corpus::Outcome;

constexpr uint32_t kAllOffsetsUpTo = 2048;  // files this small are cut at every offset
constexpr uint32_t kSampledCuts = 128;      // larger ones at their first 64 bytes, this many more and,
                                            // in PNG and JNG, around every chunk boundary
constexpr int kAllocationLimit = 400;      // no decode or encode of these files needs more

bool IsAnswer(uint32_t answer) { return answer == 0 || FMT_IS_ERROR(answer); }

// The pages a faulty run gave without PAGE_DAMAGED, up to the first it marked, are those of the
// whole run; later GIF pages are composed over a damaged one and may differ.
void ExpectUndamagedPagesAreWhole(const Outcome &faulty, const Outcome &whole, const std::string &what)
{
    EXPECT_TRUE(IsAnswer(faulty.decodeAnswer)) << what;
    if (faulty.decodeAnswer != 0) return;
    const size_t n = std::min(faulty.bitmaps.size(), whole.bitmaps.size());
    for (size_t i = 0; i < n; ++i) {
        if (faulty.flags[i] & PAGE_DAMAGED) return;
        EXPECT_EQ(faulty.bitmaps[i], whole.bitmaps[i]) << what << ": page " << i << " is not marked damaged";
    }
}

// Inside each chunk's length, type, data and CRC, walking the chunks after the 8-byte signature.
void AddChunkBoundaries(const Bytes &file, std::vector<uint32_t> &cuts)
{
    for (uint64_t at = 8; at + 12 <= file.size();) {
        const uint64_t length = uint64_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        const uint64_t end = at + 12 + length;
        for (uint64_t c : {at, at + 2, at + 4, at + 8, at + 9, end - 4, end - 1})
            if (c < file.size()) cuts.push_back(uint32_t(c));
        at = end;
    }
}

std::vector<uint32_t> CutOffsets(const Bytes &file, uint32_t kind)
{
    const uint32_t size = uint32_t(file.size());
    std::vector<uint32_t> cuts;
    for (uint32_t c = 0; c < size && (size <= kAllOffsetsUpTo || c < 64); ++c) cuts.push_back(c);
    if (size > kAllOffsetsUpTo) {
        for (uint32_t i = 0; i < kSampledCuts; ++i) cuts.push_back(64 + uint32_t(uint64_t(size - 64) * i / kSampledCuts));
        if (kind == FMT_KIND_PNG || kind == FMT_KIND_JNG) AddChunkBoundaries(file, cuts);
    }
    cuts.push_back(size - 1);
    return cuts;
}

class CorpusFaults : public testing::TestWithParam<corpus::Folder> {};

TEST_P(CorpusFaults, DataEndingAnywhere)
{
    for (const std::string &name : corpus::Files(GetParam().name)) {
        const Bytes file = testhost::ReadFile(testhost::CorpusPath(name));
        const Outcome whole = corpus::Decode(GetParam().kind, file);
        for (uint32_t cut : CutOffsets(file, GetParam().kind)) {
            testhost::MemoryStream stream(file);
            stream.readLimit = cut;
            const Outcome faulty = corpus::Decode(GetParam().kind, stream);
            const std::string what = name + " cut at " + std::to_string(cut);
            ExpectUndamagedPagesAreWhole(faulty, whole, what);
        }
    }
}

TEST_P(CorpusFaults, MemoryRunningOutAtEachAllocation)
{
    for (const std::string &name : corpus::Files(GetParam().name)) {
        const Bytes file = testhost::ReadFile(testhost::CorpusPath(name));
        const Outcome whole = corpus::Decode(GetParam().kind, file);
        int n = 0;
        for (; n < kAllocationLimit; ++n) {
            fmt::SetAllocationFailure(n, 1);
            const Outcome faulty = corpus::Decode(GetParam().kind, file);
            const bool reached = !fmt::AllocationFailurePending();
            fmt::SetAllocationFailure(-1, 0);
            if (!reached) break;  // the run needs fewer allocations: every one has failed once
            ExpectUndamagedPagesAreWhole(faulty, whole, name + " with allocation " + std::to_string(n) + " failing");
        }
        EXPECT_LT(n, kAllocationLimit) << name;
    }
}

std::string FolderName(const testing::TestParamInfo<corpus::Folder> &info)
{
    std::string n = info.param.name;
    n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFaults, testing::ValuesIn(corpus::kFolders), FolderName);

// What a fault must leave in an encoder sweep, beyond an answer and, for an encode that still
// finishes, the clean page.
enum : uint32_t {
    RULE_FAILED = 1,        // writes: FMT_ERR_FAILED; memory: 0 or FMT_ERR_FAILED, and some encode fails
    RULE_SAME_BYTES = 2,    // an encode that finishes writes the clean file byte for byte
    RULE_KEEPS_STREAM = 4,  // an encode that fails leaves the host's stream as it was
    RULE_STOPS_WRITING = 8, // nothing is written after the write that fell short
};

using testhost::Shortfall;

// One page to save: the kind and the description its save check takes, the page, and the rules
// each sweep holds it to.
struct SaveCase {
    const char *name;
    uint32_t kind;
    uint32_t bpp;
    uint32_t grey;
    uint32_t interlaced;
    uint32_t width = 37, height = 23;
    bool noise = false;    // pseudo-random pixels, which hardly compress; else a pattern
    bool extras = false;   // a second text, a resolution and, for JPEG data, the best quality
    bool appends = false;  // written after the same page already in the stream
    uint32_t writeRules = 0, memoryRules = 0;
    std::vector<Shortfall> shortfalls = {Shortfall::Half};
    uint32_t minWriteCalls = 0;  // the clean encode makes more write calls than this
};

const SaveCase kSaves[] = {
    {"PNG 1 bit", FMT_KIND_PNG, 1, 0, 0},
    {"PNG 4-bit grey", FMT_KIND_PNG, 4, 1, 0},
    {"PNG 8-bit palette", FMT_KIND_PNG, 8, 0, 1},
    {"PNG RGB", FMT_KIND_PNG, 24, 0, 0},
    {"PNG RGBA 16", FMT_KIND_PNG, 64, 0, 1},
    {"GIF", FMT_KIND_GIF, 8, 0, 0},
    {"JNG grey", FMT_KIND_JNG, 8, 1, 0},
    {"JNG colour", FMT_KIND_JNG, 24, 0, 0},
    {"JPEG grey", FMT_KIND_JPEG, 8, 1, 0},
    {"JPEG colour", FMT_KIND_JPEG, 24, 0, 0},
    // Many IDATs: every write of every chunk falling short by a byte or taking nothing.
    {"PNG 8-bit palette 150 x 120 noise", FMT_KIND_PNG, 8, 0, 1, 150, 120, true, true, false,
     RULE_FAILED | RULE_STOPS_WRITING, 0, {Shortfall::AllButOne, Shortfall::Nothing}, 20},
    {"PNG RGB 150 x 120 noise", FMT_KIND_PNG, 24, 0, 1, 150, 120, true, true, false,
     RULE_FAILED | RULE_STOPS_WRITING, 0, {Shortfall::AllButOne, Shortfall::Nothing}, 20},
    {"PNG RGB 40 x 30 noise", FMT_KIND_PNG, 24, 0, 1, 40, 30, true, false, false, 0, RULE_FAILED | RULE_SAME_BYTES},
    {"JNG colour 40 x 30 noise", FMT_KIND_JNG, 24, 0, 0, 40, 30, true, false, false, 0, RULE_FAILED | RULE_SAME_BYTES},
    // Several JDAT chunks, each write of them a byte short.
    {"JNG colour 600 x 400 noise", FMT_KIND_JNG, 24, 0, 0, 600, 400, true, true, false, RULE_FAILED, 0,
     {Shortfall::AllButOne}, 6},
    {"GIF 7 x 5", FMT_KIND_GIF, 8, 0, 0, 7, 5, false, false, false, 0,
     RULE_FAILED | RULE_SAME_BYTES | RULE_KEEPS_STREAM},
    {"GIF 7 x 5 appended", FMT_KIND_GIF, 8, 0, 0, 7, 5, false, false, true, 0,
     RULE_FAILED | RULE_SAME_BYTES | RULE_KEEPS_STREAM},
};

struct Encoded {
    uint32_t answer;
    Bytes file;
    uint32_t writeCalls;
    bool handled;  // the handle was made: the answer is the encoder's
};

Bytes PagePixels(const SaveCase &c, const testhost::Bitmap &bitmap, uint32_t colours)
{
    Bytes bits(bitmap.bits.size());
    uint32_t seed = c.width * 31 + c.bpp;
    for (size_t i = 0; i < bits.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bits[i] = c.noise ? uint8_t(seed >> 16) : uint8_t((i * 29) % (colours ? colours : 256));
    }
    return bits;
}

// Encodes the case's page into the stream with its faults; allocation failures as set.
Encoded Encode(const SaveCase &c, testhost::MemoryStream &stream)
{
    testhost::Properties properties;
    properties.SetInt(PROP_BPP, c.bpp);
    if (c.grey) properties.SetInt(PROP_GRAY, 1);
    if (c.interlaced) properties.SetInt(PROP_INRL, 1);
    properties.SetString(PROP_TEXT(0), "fault sweep");
    if (c.extras) {
        properties.SetString(PROP_TEXT(5), "software");
        properties.SetInt(PROP_DPIX, 96);
        if (c.kind == FMT_KIND_JNG || c.kind == FMT_KIND_JPEG) properties.SetInt(PROP_CLEV, 100);
    }
    testhost::Handle handle(c.kind, testhost::Functions(&stream));
    if (!handle) return {FMT_ERR_FAILED, stream.data, stream.writeCalls, false};
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = fmt_VerifySaveFMT(handle.get(), properties.get(), &kind, &colours, &flags);
    if (answer != 0) return {answer, stream.data, stream.writeCalls, true};
    testhost::Bitmap bitmap(c.width, c.height, testhost::BitsPerPixel(kind));
    bitmap.bits = PagePixels(c, bitmap, colours);
    Bytes palette(1024);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
    answer = fmt_EncodePage(handle.get(), properties.get(), c.width, c.height, bitmap.bits.data(), palette.data(),
                            colours, 0);
    return {answer, stream.data, stream.writeCalls, true};
}

// The stream an encode of the case starts from: empty, or the page already written.
Bytes StartOf(const SaveCase &c)
{
    if (!c.appends) return {};
    SaveCase fresh = c;
    fresh.appends = false;
    testhost::MemoryStream stream;
    return Encode(fresh, stream).file;
}

// A finished encode under a fault gives the page the clean one gives (the bytes may differ: memory
// running out moves deflate to another engine).
void ExpectSamePage(const SaveCase &c, const Encoded &faulty, const Encoded &whole, const std::string &what)
{
    EXPECT_TRUE(IsAnswer(faulty.answer)) << what;
    if (faulty.answer != 0) return;
    if (c.kind == FMT_KIND_GIF && c.appends) {
        EXPECT_EQ(faulty.file, whole.file) << what;
        return;
    }
    const Outcome got = corpus::Decode(c.kind, faulty.file), want = corpus::Decode(c.kind, whole.file);
    EXPECT_EQ(got.decodeAnswer, 0u) << what;
    EXPECT_TRUE(got == want) << what << " answered success for another file";
}

class EncoderFaults : public testing::TestWithParam<SaveCase> {};

TEST_P(EncoderFaults, WriteFallingShortAtEachCall)
{
    const SaveCase &c = GetParam();
    const Bytes start = StartOf(c);
    testhost::MemoryStream clean(start);
    const Encoded whole = Encode(c, clean);
    ASSERT_EQ(whole.answer, 0u);
    ASSERT_GT(whole.writeCalls, c.minWriteCalls);
    for (Shortfall by : c.shortfalls)
        for (uint32_t call = 0; call < whole.writeCalls; ++call) {
            testhost::MemoryStream stream(start);
            stream.writeShortCall = call;
            stream.writeShortBy = by;
            const Encoded faulty = Encode(c, stream);
            const std::string what = std::string(c.name) + ": write " + std::to_string(call) +
                                     (by == Shortfall::Nothing ? " taking nothing" : "");
            // Only a write of nothing can fall short and leave the file whole.
            ExpectSamePage(c, faulty, whole, what);
            if (c.writeRules & RULE_FAILED) {
                EXPECT_EQ(faulty.answer, FMT_ERR_FAILED) << what;
            }
            if (c.writeRules & RULE_STOPS_WRITING) {
                EXPECT_EQ(faulty.writeCalls, call + 1) << what;
            }
        }
}

TEST_P(EncoderFaults, MemoryRunningOutAtEachAllocation)
{
    const SaveCase &c = GetParam();
    const Bytes start = StartOf(c);
    testhost::MemoryStream clean(start);
    const Encoded whole = Encode(c, clean);
    ASSERT_EQ(whole.answer, 0u);
    int n = 0, failed = 0;
    for (; n < kAllocationLimit; ++n) {
        testhost::MemoryStream stream(start);
        fmt::SetAllocationFailure(n, 1);
        const Encoded faulty = Encode(c, stream);
        const bool reached = !fmt::AllocationFailurePending();
        fmt::SetAllocationFailure(-1, 0);
        if (!reached) break;
        const std::string what = std::string(c.name) + ": allocation " + std::to_string(n);
        ExpectSamePage(c, faulty, whole, what);
        if (c.memoryRules & RULE_FAILED) {
            EXPECT_TRUE(faulty.answer == 0 || faulty.answer == FMT_ERR_FAILED) << what;
        }
        if (faulty.handled && faulty.answer == FMT_ERR_FAILED) ++failed;
        if ((c.memoryRules & RULE_SAME_BYTES) && faulty.answer == 0) {
            EXPECT_EQ(faulty.file, whole.file) << what;
        }
        if ((c.memoryRules & RULE_KEEPS_STREAM) && faulty.answer != 0) {
            EXPECT_EQ(faulty.file, start) << what;
        }
    }
    EXPECT_LT(n, kAllocationLimit);
    if (c.memoryRules & RULE_FAILED) {
        EXPECT_GT(failed, 0) << "no encode failed for memory";
    }
}

std::string SaveName(const testing::TestParamInfo<SaveCase> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
    return n;
}

INSTANTIATE_TEST_SUITE_P(Saves, EncoderFaults, testing::ValuesIn(kSaves), SaveName);

}  // namespace
