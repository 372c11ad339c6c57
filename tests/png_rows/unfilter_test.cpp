// Row unfiltering: the plain loops against an encoder-side filter written from the definitions, the
// tie and overflow cases of the predictors, and the vector routine against the plain loops byte for
// byte on many random rows of every pixel width, around the 128-byte threshold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "png/png_unfilter.h"
#include "row_fixtures.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

namespace fmt {
namespace {

struct Shape {
    uint8_t colourType;
    uint8_t bitDepth;
    uint32_t pixelBytes;  // the filter distance this shape must give
};

// One shape per filter distance 1, 2, 3, 4, 6, 8, plus sub-byte pixels (distance 1 too).
const Shape kShapes[] = {
    {0, 1, 1}, {0, 4, 1}, {0, 8, 1}, {0, 16, 2}, {4, 8, 2}, {2, 8, 3},
    {6, 8, 4}, {4, 16, 4}, {2, 16, 6}, {6, 16, 8},
};

int Paeth(int a, int b, int c)
{
    // The predictor as the PNG standard words it: the neighbour nearest to a + b - c.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The encoder's side: filtering raw bytes against the raw previous row.
std::vector<uint8_t> FilterRow(const std::vector<uint8_t> &raw, const std::vector<uint8_t> &previous,
                               uint32_t bpp, uint8_t type)
{
    std::vector<uint8_t> out(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= bpp ? raw[i - bpp] : 0;
        const int b = previous[i];
        const int c = i >= bpp ? previous[i - bpp] : 0;
        int predictor = 0;
        if (type == FILTER_TYPE_SUB) predictor = a;
        if (type == FILTER_TYPE_UP) predictor = b;
        if (type == FILTER_TYPE_AVERAGE) predictor = (a + b) / 2;
        if (type == FILTER_TYPE_PAETH) predictor = Paeth(a, b, c);
        out[i] = static_cast<uint8_t>(raw[i] - predictor);
    }
    return out;
}

// Random bytes from a few ranges: narrow ranges make predictor ties common, the extremes stress the
// 9-bit sums of Average and Paeth.
std::vector<uint8_t> RandomBytes(std::mt19937 &random, size_t n, int kind)
{
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes) {
        const uint32_t r = random();
        switch (kind % 4) {
        case 0: b = static_cast<uint8_t>(r); break;
        case 1: b = static_cast<uint8_t>(126 + r % 5); break;
        case 2: b = (r & 1) ? 255 : 0; break;
        default: b = static_cast<uint8_t>(r % 4); break;
        }
    }
    return bytes;
}

// Pixel counts whose row bytes run from below 128 to past it, and a few long odd tails.
std::vector<uint32_t> PixelCounts(uint32_t pixelBytes)
{
    std::vector<uint32_t> counts = {0, 1, 2, 5};
    for (uint32_t bytes = 112; bytes <= 150; ++bytes) counts.push_back(bytes / pixelBytes);
    for (uint32_t bytes : {255u, 256u, 257u, 1023u, 6001u}) counts.push_back(bytes / pixelBytes + 1);
    return counts;
}

TEST(UnfilterRow, InvertsEveryFilterForEveryPixelWidth)
{
    std::mt19937 random(11);
    for (const Shape &shape : kShapes) {
        for (uint32_t pixels : PixelCounts(shape.pixelBytes)) {
            const RowInfo info = MakeRow(shape.colourType, shape.bitDepth, pixels);
            ASSERT_EQ(FilterDistance(info), shape.pixelBytes);
            for (uint8_t type = 0; type <= 4; ++type) {
                const auto raw = RandomBytes(random, info.RowBytes, type + pixels);
                const auto previous = RandomBytes(random, info.RowBytes, pixels);
                auto row = FilterRow(raw, previous, shape.pixelBytes, type);
                UnfilterRow(info, row.data(), previous.data(), type);
                ASSERT_EQ(row, raw) << "type " << int(type) << " bpp " << int(info.BitsPerPixel)
                                    << " pixels " << pixels;
            }
        }
    }
}

struct PredictorCase {
    const char *what;
    uint8_t type;
    uint8_t a, b, c;     // left (already unfiltered), up, upper-left
    uint8_t predictor;   // what the second byte of the row must receive
};

const PredictorCase kPredictorCases[] = {
    {"Paeth a = b = c takes a", FILTER_TYPE_PAETH, 10, 10, 10, 10},
    {"Paeth pb = pc < pa takes b", FILTER_TYPE_PAETH, 110, 80, 100, 80},
    {"Paeth pa = pc < pb takes a", FILTER_TYPE_PAETH, 80, 110, 100, 80},
    {"Paeth pc nearest takes c", FILTER_TYPE_PAETH, 10, 20, 15, 15},
    {"Paeth a + b - 2c far below zero", FILTER_TYPE_PAETH, 0, 0, 255, 0},
    {"Paeth pb = 0 takes b", FILTER_TYPE_PAETH, 255, 0, 255, 0},
    {"Average sums without overflow", FILTER_TYPE_AVERAGE, 200, 200, 0, 200},
    {"Average rounds down", FILTER_TYPE_AVERAGE, 255, 254, 0, 254},
    {"Average of 1 and 0 is 0", FILTER_TYPE_AVERAGE, 1, 0, 0, 0},
    {"Sub wraps modulo 256", FILTER_TYPE_SUB, 250, 0, 0, 250},
    {"Up wraps modulo 256", FILTER_TYPE_UP, 0, 250, 0, 250},
};

// A 2-byte row of 1-byte pixels: byte 0 is made to unfilter to a, byte 1 (raw 7) then gets
// 7 + predictor(a, b, c).
TEST(UnfilterRow, PredictorTiesAndOverflow)
{
    for (const PredictorCase &t : kPredictorCases) {
        const RowInfo info = MakeRow(0, 8, 2);
        const uint8_t previous[2] = {t.c, t.b};
        uint8_t lead = t.a;  // Sub and None leave byte 0; Up and Paeth add c; Average adds c / 2
        if (t.type == FILTER_TYPE_UP || t.type == FILTER_TYPE_PAETH) lead = static_cast<uint8_t>(t.a - t.c);
        if (t.type == FILTER_TYPE_AVERAGE) lead = static_cast<uint8_t>(t.a - t.c / 2);
        uint8_t row[2] = {lead, 7};
        UnfilterRow(info, row, previous, t.type);
        EXPECT_EQ(row[0], t.a) << t.what;
        EXPECT_EQ(row[1], static_cast<uint8_t>(7 + t.predictor)) << t.what;
    }
}

TEST(UnfilterRow, UnknownTypeZeroesTheFirstByteOnly)
{
    for (uint8_t type : {5, 6, 128, 255}) {
        const RowInfo info = MakeRow(2, 8, 2);
        const uint8_t previous[6] = {1, 2, 3, 4, 5, 6};
        uint8_t row[6] = {9, 8, 7, 6, 5, 4};
        UnfilterRow(info, row, previous, type);
        const uint8_t expected[6] = {0, 8, 7, 6, 5, 4};
        EXPECT_EQ(0, std::memcmp(row, expected, 6)) << "type " << int(type);
    }
}

TEST(UnfilterRow, EmptyRowIsLeftAlone)
{
    const RowInfo info = MakeRow(2, 8, 0);
    for (UnfilterFunction unfilter : {UnfilterRow, SelectUnfilter()}) {
        uint8_t row[1] = {42};
        const uint8_t previous[1] = {1};
        for (uint8_t type : {1, 2, 3, 4, 5}) unfilter(info, row, previous, type);
        EXPECT_EQ(row[0], 42);
    }
}

TEST(SelectUnfilter, MaskedFeaturesGiveThePlainLoops)
{
    for (uint32_t masked : {CPU_MMX | CPU_SSE2, uint32_t(CPU_MMX)}) {
        MaskCpuFeatures(masked);
        EXPECT_EQ(SelectUnfilter(), &UnfilterRow);
        EXPECT_EQ(SelectUnfilterPair(), &UnfilterPair);
        RestoreCpuFeatures();
    }
#if defined(__i386__) || defined(__x86_64__)
    if ((CpuFeatures() & (CPU_MMX | CPU_SSE2)) == (CPU_MMX | CPU_SSE2)) {
        EXPECT_EQ(SelectUnfilter(), &UnfilterRowSse2);
        EXPECT_EQ(SelectUnfilterPair(), &UnfilterPairSse2);
    }
#endif
}

#if defined(__i386__) || defined(__x86_64__)
// Rows sit between guard bytes in exact-size buffers, so a stray read or write shows up here or
// under the address sanitizer.
TEST(UnfilterRowSse2, MatchesThePlainLoopsByteForByte)
{
    if (!(CpuFeatures() & CPU_SSE2)) GTEST_SKIP() << "no SSE2 on this processor";
    constexpr size_t kGuard = 16;
    std::mt19937 random(29);
    const uint8_t types[] = {0, 1, 2, 3, 4, 5, 200};
    for (const Shape &shape : kShapes) {
        for (uint32_t pixels : PixelCounts(shape.pixelBytes)) {
            const RowInfo info = MakeRow(shape.colourType, shape.bitDepth, pixels);
            for (uint8_t type : types) {
                for (int kind = 0; kind < 4; ++kind) {
                    const auto previous = RandomBytes(random, info.RowBytes, kind);
                    auto plain = RandomBytes(random, info.RowBytes + 2 * kGuard, kind + 1);
                    auto vector = plain;
                    UnfilterRow(info, plain.data() + kGuard, previous.data(), type);
                    UnfilterRowSse2(info, vector.data() + kGuard, previous.data(), type);
                    ASSERT_EQ(vector, plain) << "type " << int(type) << " shape " << int(shape.colourType)
                                             << "/" << int(shape.bitDepth) << " pixels " << pixels;
                }
            }
        }
    }
}
#endif

// The pair routines against two plain calls, the first row against previous and the second against
// the first, for every pair of filter types (unknown ones too) and every pixel width, rows between
// guard bytes as above.
TEST(UnfilterPair, MatchesTwoRowsOneAfterTheOther)
{
    std::vector<UnfilterPairFunction> routines = {UnfilterPair, SelectUnfilterPair()};
    constexpr size_t kGuard = 16;
    std::mt19937 random(37);
    const uint8_t types[] = {0, 1, 2, 3, 4, 9};
    for (const Shape &shape : kShapes) {
        for (uint32_t pixels : PixelCounts(shape.pixelBytes)) {
            const RowInfo info = MakeRow(shape.colourType, shape.bitDepth, pixels);
            for (uint8_t firstType : types) {
                for (uint8_t secondType : types) {
                    const int kind = (firstType + secondType + pixels) % 4;
                    const auto previous = RandomBytes(random, info.RowBytes, kind);
                    auto first = RandomBytes(random, info.RowBytes + 2 * kGuard, kind + 1);
                    auto second = RandomBytes(random, info.RowBytes + 2 * kGuard, kind + 2);
                    auto expectedFirst = first, expectedSecond = second;
                    UnfilterRow(info, expectedFirst.data() + kGuard, previous.data(), firstType);
                    UnfilterRow(info, expectedSecond.data() + kGuard, expectedFirst.data() + kGuard, secondType);
                    for (UnfilterPairFunction unfilter : routines) {
                        auto gotFirst = first, gotSecond = second;
                        unfilter(info, gotFirst.data() + kGuard, gotSecond.data() + kGuard, previous.data(), firstType,
                                 secondType);
                        ASSERT_EQ(gotFirst, expectedFirst) << "types " << int(firstType) << "/" << int(secondType)
                                                           << " bpp " << int(info.BitsPerPixel) << " pixels " << pixels;
                        ASSERT_EQ(gotSecond, expectedSecond) << "types " << int(firstType) << "/" << int(secondType)
                                                             << " bpp " << int(info.BitsPerPixel) << " pixels " << pixels;
                    }
                }
            }
        }
    }
}

// Every (left, up, upper-left) triple of byte values once, through 1-byte pixels (the byte loop
// with its own predictor form), 4-byte pixels (the vector pair) and 8-byte pixels (the vector
// predictor): in each row the previous
// row alternates an upper-left pixel and an upper pixel, and the raw bytes are chosen with the
// reference predictor so the unfiltered row holds the wanted left values. Every routine, and every
// pair routine with the row second, must give back exactly those values.
TEST(UnfilterRow, PaethAgreesOnEveryNeighbourTriple)
{
    std::vector<UnfilterFunction> routines = {UnfilterRow};
#if defined(__i386__) || defined(__x86_64__)
    if (CpuFeatures() & CPU_SSE2) routines.push_back(UnfilterRowSse2);
#endif
    const std::vector<UnfilterPairFunction> pairs = {UnfilterPair, SelectUnfilterPair()};
    for (const Shape &shape : {Shape{0, 8, 1}, Shape{6, 8, 4}, Shape{6, 16, 8}}) {
        const uint32_t bpp = shape.pixelBytes, pixels = 4096, triplesPerRow = pixels / 2 * bpp;
        const RowInfo info = MakeRow(shape.colourType, shape.bitDepth, pixels);
        std::vector<uint8_t> previous(info.RowBytes), wanted(info.RowBytes), raw(info.RowBytes);
        for (uint32_t first = 0; first < (1u << 24); first += triplesPerRow) {
            for (uint32_t k = 0; k < triplesPerRow; ++k) {
                const uint32_t triple = first + k;  // a << 16 | b << 8 | c
                const uint32_t setup = 2 * (k / bpp) * bpp + k % bpp, tested = setup + bpp;
                wanted[setup] = static_cast<uint8_t>(triple >> 16);
                previous[setup] = static_cast<uint8_t>(triple);
                previous[tested] = static_cast<uint8_t>(triple >> 8);
                wanted[tested] = static_cast<uint8_t>(triple * 7 + 3);
            }
            for (uint32_t i = 0; i < info.RowBytes; ++i) {
                const int a = i >= bpp ? wanted[i - bpp] : 0, c = i >= bpp ? previous[i - bpp] : 0;
                raw[i] = static_cast<uint8_t>(wanted[i] - Paeth(a, previous[i], c));
            }
            for (UnfilterFunction unfilter : routines) {
                auto row = raw;
                unfilter(info, row.data(), previous.data(), FILTER_TYPE_PAETH);
                ASSERT_EQ(row, wanted) << "bpp " << bpp << " triples from " << first
                                       << (unfilter == UnfilterRow ? " plain" : " vector");
            }
            // The same triples in the second row of a pair, whose first row (Paeth over a zero row,
            // so a running sum) unfilters to the previous row above.
            std::vector<uint8_t> firstRaw(info.RowBytes);
            const std::vector<uint8_t> zero(info.RowBytes);
            for (uint32_t i = 0; i < info.RowBytes; ++i)
                firstRaw[i] = static_cast<uint8_t>(previous[i] - (i >= bpp ? previous[i - bpp] : 0));
            for (UnfilterPairFunction unfilter : pairs) {
                auto top = firstRaw, row = raw;
                unfilter(info, top.data(), row.data(), zero.data(), FILTER_TYPE_PAETH, FILTER_TYPE_PAETH);
                ASSERT_EQ(top, previous) << "bpp " << bpp << " triples from " << first << " pair's first row";
                ASSERT_EQ(row, wanted) << "bpp " << bpp << " triples from " << first << " pair's second row";
            }
        }
    }
}

}  // namespace
}  // namespace fmt
