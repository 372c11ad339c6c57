// Faults swept over every corpus file and every encoder: the host's data ending at each offset (a
// sample for large files), memory running out at the n-th allocation for every n, and a write
// falling short at each write call. Every answer is a result or an error code; a page given without
// PAGE_DAMAGED is the page itself; a file is never called written unless every byte of it was.
// Leaks and stray accesses are the sanitizer build's to catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// One page to save: the kind and the description its save check takes.
struct SaveCase {
    const char *name;
    uint32_t kind;
    uint32_t bpp;
    uint32_t grey;
    uint32_t interlaced;
};

const SaveCase kSaves[] = {
    {"PNG 1 bit", FMT_KIND_PNG, 1, 0, 0},       {"PNG 4-bit grey", FMT_KIND_PNG, 4, 1, 0},
    {"PNG 8-bit palette", FMT_KIND_PNG, 8, 0, 1}, {"PNG RGB", FMT_KIND_PNG, 24, 0, 0},
    {"PNG RGBA 16", FMT_KIND_PNG, 64, 0, 1},    {"GIF", FMT_KIND_GIF, 8, 0, 0},
    {"JNG grey", FMT_KIND_JNG, 8, 1, 0},        {"JNG colour", FMT_KIND_JNG, 24, 0, 0},
    {"JPEG grey", FMT_KIND_JPEG, 8, 1, 0},      {"JPEG colour", FMT_KIND_JPEG, 24, 0, 0},
};

struct Encoded {
    uint32_t answer;
    Bytes file;
    uint32_t writeCalls;
};

// Encodes a 37 x 23 page of the case with the stream's faults; allocation failures as set.
Encoded Encode(const SaveCase &c, testhost::MemoryStream &stream)
{
    testhost::Properties properties;
    properties.SetInt(PROP_BPP, c.bpp);
    if (c.grey) properties.SetInt(PROP_GRAY, 1);
    if (c.interlaced) properties.SetInt(PROP_INRL, 1);
    properties.SetString(PROP_TEXT(0), "fault sweep");
    testhost::Handle handle(c.kind, testhost::Functions(&stream));
    if (!handle) return {FMT_ERR_FAILED, stream.data, stream.writeCalls};
    uint32_t kind = 0, colours = 0, flags = 0;
    uint32_t answer = fmt_VerifySaveFMT(handle.get(), properties.get(), &kind, &colours, &flags);
    if (answer != 0) return {answer, stream.data, stream.writeCalls};
    testhost::Bitmap bitmap(37, 23, testhost::BitsPerPixel(kind));
    for (size_t i = 0; i < bitmap.bits.size(); ++i) bitmap.bits[i] = uint8_t((i * 29) % (colours ? colours : 256));
    Bytes palette(1024);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
    answer = fmt_EncodePage(handle.get(), properties.get(), 37, 23, bitmap.bits.data(), palette.data(), colours, 0);
    return {answer, stream.data, stream.writeCalls};
}

// A finished encode under a fault gives the page the clean one gives (the bytes may differ: memory
// running out moves deflate to another engine).
void ExpectSamePage(const SaveCase &c, const Encoded &faulty, const Encoded &whole, const std::string &what)
{
    EXPECT_TRUE(IsAnswer(faulty.answer)) << what;
    if (faulty.answer != 0) return;
    const Outcome got = corpus::Decode(c.kind, faulty.file), want = corpus::Decode(c.kind, whole.file);
    EXPECT_EQ(got.decodeAnswer, 0u) << what;
    EXPECT_TRUE(got == want) << what << " answered success for another file";
}

TEST(EncoderFaults, WriteFallingShortAtEachCall)
{
    for (const SaveCase &c : kSaves) {
        testhost::MemoryStream clean;
        const Encoded whole = Encode(c, clean);
        ASSERT_EQ(whole.answer, 0u) << c.name;
        for (uint32_t call = 0; call < whole.writeCalls; ++call) {
            testhost::MemoryStream stream;
            stream.writeShortCall = call;
            const Encoded faulty = Encode(c, stream);
            // Only a write of nothing can fall short and leave the file whole.
            ExpectSamePage(c, faulty, whole, std::string(c.name) + ": write " + std::to_string(call));
        }
    }
}

TEST(EncoderFaults, MemoryRunningOutAtEachAllocation)
{
    for (const SaveCase &c : kSaves) {
        testhost::MemoryStream clean;
        const Encoded whole = Encode(c, clean);
        ASSERT_EQ(whole.answer, 0u) << c.name;
        int n = 0;
        for (; n < kAllocationLimit; ++n) {
            testhost::MemoryStream stream;
            fmt::SetAllocationFailure(n, 1);
            const Encoded faulty = Encode(c, stream);
            const bool reached = !fmt::AllocationFailurePending();
            fmt::SetAllocationFailure(-1, 0);
            if (!reached) break;
            ExpectSamePage(c, faulty, whole, std::string(c.name) + ": allocation " + std::to_string(n));
        }
        EXPECT_LT(n, kAllocationLimit) << c.name;
    }
}

}  // namespace
