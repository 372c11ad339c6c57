// The writer's filters and filter choice: the plain loops against the definitions, the vector
// routines against the plain loops on many random rows of every filter distance, and the choice
// among None, Sub, Up, Average and Paeth on crafted rows (least score wins, ties keep the earlier).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "png/png_writer.h"
#include "row_fixtures.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

namespace fmt {
namespace {

using Bytes = std::vector<uint8_t>;

// Predicted byte for filter types 1 to 4, where a is the left byte, b the one above and c the one
// above-left. Working in int keeps the Average sum from wrapping: 200 and 100 give 150, where an
// 8-bit sum would give 22.
uint8_t Predict(uint8_t type, int a, int b, int c)
{
    switch (type) {
    case 1: return uint8_t(a);
    case 2: return uint8_t(b);
    case 3: return uint8_t((a + b) / 2);
    // Paeth picks the neighbour nearest to a + b - c, and the order of the comparisons settles
    // ties as left, above, above-left. With a 10, b 20, c 12 the estimate is 18, the distances are
    // 8, 2 and 6, and the answer is 20.
    default: {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    }
}

// Filters a whole row byte by byte with Predict and sums the score as it goes, as the yardstick
// for the routines under test. Row and previous must have the same length, because previous is
// indexed by the row's positions.
Bytes Definition(uint8_t type, const Bytes &row, const Bytes &previous, uint32_t distance, uint32_t *score)
{
    Bytes out(row.size());
    *score = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        // The first `distance` bytes have no pixel to their left, so left and above-left count as
        // 0 there, while the byte above is still used.
        const int a = i >= distance ? row[i - distance] : 0, c = i >= distance ? previous[i - distance] : 0;
        // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, which then scores
        // 5.
        out[i] = uint8_t(row[i] - Predict(type, a, previous[i], c));
        *score += out[i] < 128 ? out[i] : 256 - out[i];
    }
    return out;
}

Bytes RandomBytes(std::mt19937 &random, size_t n, bool smooth)
{
    Bytes bytes(n);
    uint8_t level = uint8_t(random());
    // Smooth rows step by -3 to 3 from byte to byte, wrapping at the ends of the range, so their
    // Sub residues are small; the others take independent bytes.
    for (auto &b : bytes) b = smooth ? (level = uint8_t(level + random() % 7 - 3)) : uint8_t(random());
    return bytes;
}

TEST(PngFilters, PlainLoopsFollowTheDefinitions)
{
    std::mt19937 random(7);
    for (uint32_t distance : {1u, 2u, 3u, 4u, 6u, 8u}) {
        for (uint8_t type = 1; type <= 4; ++type) {
            // 41 is not a multiple of any distance but 1, so the row also ends in the middle of a
            // pixel.
            Bytes row = RandomBytes(random, 41, false), previous = RandomBytes(random, 41, false), out(41);
            uint32_t expectedScore;
            Bytes expected = Definition(type, row, previous, distance, &expectedScore);
            // A limit of UINT32_MAX is out of reach, as 41 bytes score 5248 at most, so the
            // routine has to finish the row and return its full score.
            EXPECT_EQ(FilterRow(type, row.data(), previous.data(), 41, distance, out.data(), UINT32_MAX), expectedScore);
            EXPECT_EQ(out, expected) << int(type) << "/" << distance;
            EXPECT_EQ(ScoreFilteredRow(expected.data(), 41), expectedScore);
        }
    }
    // The score of a byte is its distance from 0 modulo 256.
    const Bytes bytes = {0, 1, 127, 128, 129, 255};
    EXPECT_EQ(ScoreFilteredRow(bytes.data(), 6), 0u + 1 + 127 + 128 + 127 + 1);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(PngFilters, VectorRoutinesMatchThePlainLoops)
{
    const struct {
        const char *name;
        uint32_t needs;
        FilterRoutines routines;
    } vectors[] = {{"SSE2", CPU_SSE2, {ScoreFilteredRowSse2, FilterRowSse2}},
                   {"AVX2", CPU_AVX2, {ScoreFilteredRowAvx2, FilterRowAvx2}}};
    for (const auto &v : vectors) {
        // Calling a routine whose instructions the processor lacks would crash the test, so the
        // set is skipped with a note.
        if (!(CpuFeatures() & v.needs)) {
            std::printf("no %s: its routines are not checked\n", v.name);
            continue;
        }
        // Seeded anew for each set, so both are checked on the same rows.
        std::mt19937 random(11);
        // The lengths sit on and beside multiples of 16, 32, 64 and 128, where a vector loop hands
        // over to its tail, and include an empty row and rows shorter than the filter distance.
        for (uint32_t n : {0u, 1u, 7u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 200u, 255u, 256u, 257u, 1000u, 6001u}) {
            for (uint32_t distance : {1u, 2u, 3u, 4u, 6u, 8u}) {
                for (bool smooth : {false, true}) {
                    Bytes row = RandomBytes(random, n, smooth), previous = RandomBytes(random, n, smooth);
                    EXPECT_EQ(v.routines.Score(row.data(), n), ScoreFilteredRow(row.data(), n)) << v.name << " " << n;
                    for (uint8_t type = 1; type <= 4; ++type) {
                        Bytes plain(n), vector(n);
                        const uint32_t full = FilterRow(type, row.data(), previous.data(), n, distance, plain.data(), UINT32_MAX);
                        ASSERT_EQ(v.routines.Filter(type, row.data(), previous.data(), n, distance, vector.data(), UINT32_MAX), full);
                        ASSERT_EQ(vector, plain) << v.name << " " << int(type) << " n " << n << " distance " << distance;
                        // Any limit: both give up, or both finish with the same score.
                        for (uint32_t limit : {0u, full / 3, full / 2, full ? full - 1 : 0, full, full + 1}) {
                            // A result above the limit means the routine gave up. Limits of full -
                            // 1 and full are the tightest pair: the first must be exceeded, the
                            // second must let the row finish. A zero score has no lower limit to
                            // try, hence the guard against wrapping.
                            const uint32_t a = FilterRow(type, row.data(), previous.data(), n, distance, plain.data(), limit);
                            const uint32_t b = v.routines.Filter(type, row.data(), previous.data(), n, distance, vector.data(), limit);
                            ASSERT_EQ(a > limit, b > limit) << v.name << " " << int(type) << " n " << n << " limit " << limit;
                            // After giving up, the two totals may differ, so they are compared
                            // only when the row was finished.
                            if (a <= limit) {
                                ASSERT_EQ(a, b);
                            }
                        }
                    }
                }
            }
        }
    }
}
#endif

// Every triple of left, above and above-left once: with the filter distance at 64, the 64 bytes after
// the first 64 of a 128-byte row each take a free triple, and every vector routine must predict as the
// plain loop does.
#if defined(__i386__) || defined(__x86_64__)
TEST(PngFilters, VectorPaethMatchesThePlainLoopOnEveryTriple)
{
    const struct {
        uint32_t needs;
        FilterFunction filter;
    } vectors[] = {{CPU_SSE2, FilterRowSse2}, {CPU_AVX2, FilterRowAvx2}};
    constexpr uint32_t kDistance = 64, kBytes = 128;
    Bytes row(kBytes), previous(kBytes), plain(kBytes), vector(kBytes);
    // Each pass covers 64 consecutive triples, and 64 divides 2^24, so 262144 passes meet each
    // triple exactly once.
    for (uint32_t first = 0; first < (1u << 24); first += kDistance) {
        for (uint32_t k = 0; k < kDistance; ++k) {
            // The triple's low, middle and high bytes are left, above and above-left: 0x030201
            // means 1, 2 and 3.
            const uint32_t triple = first + k;
            row[k] = uint8_t(triple);                        // left
            previous[kDistance + k] = uint8_t(triple >> 8);  // above
            previous[k] = uint8_t(triple >> 16);             // above-left
            row[kDistance + k] = uint8_t(triple * 7);
        }
        FilterRow(4, row.data(), previous.data(), kBytes, kDistance, plain.data(), UINT32_MAX);
        for (const auto &v : vectors) {
            if (!(CpuFeatures() & v.needs)) continue;
            v.filter(4, row.data(), previous.data(), kBytes, kDistance, vector.data(), UINT32_MAX);
            // Only the second half is compared, since the first 64 bytes have no left neighbour
            // and so carry no free triple.
            ASSERT_TRUE(std::equal(plain.begin() + kDistance, plain.end(), vector.begin() + kDistance)) << "from triple " << first;
        }
    }
}
#endif

// RGB rows become RGBA in place, in the vector routine's groups of eight pixels and around them.
TEST(PngWriterRows, OpaqueAlphaFollowsEveryRgbPixel)
{
    for (uint32_t pixels : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 2001u}) {
        Bytes rgb(pixels * 3), expected;
        // The i / 251 term keeps the pattern from repeating every 256 bytes, so a pixel copied
        // from the wrong place shows.
        for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + i / 251);
        for (uint32_t i = 0; i < pixels; ++i) expected.insert(expected.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0xFF});
        for (uint32_t masked : {0u, uint32_t(CPU_AVX2)}) {
            MaskCpuFeatures(masked);
            // The buffer already has room for RGBA, with the RGB bytes packed at its front. The
            // 0xEE filler differs from 0xFF, so an alpha byte left unwritten at the end is
            // noticed.
            Bytes bytes(pixels * 4, 0xEE);
            std::copy(rgb.begin(), rgb.end(), bytes.begin());
            // The row is described as it will be after the expansion: colour type 6, RGBA.
            RowInfo row = MakeRow(6, 8, pixels);
            AddOpaqueAlpha(row, bytes.data());
            RestoreCpuFeatures();
            EXPECT_EQ(bytes, expected) << pixels << " pixels, features masked " << masked;
        }
    }
}

// A writer state over one row and its previous row, with every filter row.
struct Rows {
    // Both rows carry one byte in front for the filter type, left at 0 for None; the pixels start
    // at index 1.
    Bytes current, previous;
    Bytes filtered[4];
    // Holds raw pointers into the vectors of this object, so a copied Rows would still point at
    // the buffers of its source.
    PngWriterState w{};
    Rows(const Bytes &row, const Bytes &above, uint8_t colourType, uint8_t mask)
        : current(row.size() + 1, 0), previous(row.size() + 1, 0)
    {
        std::copy(row.begin(), row.end(), current.begin() + 1);
        std::copy(above.begin(), above.end(), previous.begin() + 1);
        w.RowBuffer = current.data();
        w.PreviousRow = previous.data();
        for (uint8_t t = 0; t < 4; ++t) {
            filtered[t].assign(row.size() + 1, 0);
            // Slot t holds filter type t + 1, as None needs no filtered copy.
            filtered[t][0] = uint8_t(t + 1);
            w.FilteredRows[t] = filtered[t].data();
        }
        w.FilterMask = mask;
        w.Row = MakeRow(colourType, 8, uint32_t(row.size() / ChannelsOf(colourType)));
        w.Filters = SelectFilterRoutines();
    }
    // The chosen row starts with its filter type, so its first byte tells which filter won.
    uint8_t Choice() { return ChooseFilter(w)[0]; }
};

TEST(PngFilterChoice, LeastScoreWinsAndTiesKeepTheEarlier)
{
    // In the ramp, None scores 210 and Sub 60, while the first byte alone costs Up and Paeth 66
    // and Average 90. In the Up and Sub tie, all four filters score 5 against 20 for None, and Sub
    // comes first.
    struct Case {
        const char *what;
        Bytes row, above;
        uint8_t mask, chosen;
    } cases[] = {
        {"all zero: None scores 0", {0, 0, 0, 0}, {0, 0, 0, 0}, FILTER_ALL, 0},
        {"a ramp: Sub", {10, 20, 30, 40, 50, 60}, {200, 3, 90, 7, 1, 250}, FILTER_ALL, 1},
        {"the row above again: Up", {9, 200, 14, 77, 3, 120}, {9, 200, 14, 77, 3, 120}, FILTER_ALL, 2},
        {"Sub ties with None", {0, 0, 0, 0}, {50, 60, 70, 80}, FILTER_ALL, 0},
        {"Up ties with Sub", {5, 5, 5, 5}, {0, 5, 5, 5}, FILTER_ALL, 1},
        {"None alone", {10, 20, 30, 40}, {0, 0, 0, 0}, FILTER_NONE, 0},
        {"Paeth alone, without scoring", {9, 9, 9, 9}, {9, 9, 9, 9}, FILTER_PAETH, 4},
        {"None left out", {0, 0, 0, 0}, {0, 0, 0, 0}, uint8_t(FILTER_ALL & ~FILTER_NONE), 1},
    };
    for (const Case &c : cases) {
        Rows rows(c.row, c.above, 0, c.mask);
        EXPECT_EQ(rows.Choice(), c.chosen) << c.what;
    }
    // A second pass starts with a zero previous row: its Up equals None, so None is kept.
    Rows first({40, 90, 13, 200}, {0, 0, 0, 0}, 0, FILTER_ALL);
    // None scores 199 here, Up the same, Average 204, and Sub and Paeth 236.
    EXPECT_NE(first.Choice(), 2);
}

TEST(PngFilterChoice, ChosenRowHoldsTheFilteredBytes)
{
    std::mt19937 random(5);
    for (uint8_t colourType : {0, 2, 6}) {
        // At 8 bits a sample, the filter distance in bytes equals the number of channels.
        const uint32_t distance = ChannelsOf(colourType);
        Bytes row = RandomBytes(random, 12 * distance, true), above = RandomBytes(random, 12 * distance, true);
        Rows rows(row, above, colourType, FILTER_ALL);
        // The result points into buffers owned by `rows`, which must outlive its use.
        const uint8_t *best = ChooseFilter(rows.w);
        uint32_t least = ScoreFilteredRow(row.data(), uint32_t(row.size()));
        uint8_t expectedType = 0;
        for (uint8_t type = 1; type <= 4; ++type) {
            uint32_t score;
            Definition(type, row, above, distance, &score);
            // The strict comparison keeps the earlier type on a tie, the same rule the chooser is
            // held to.
            if (score < least) least = score, expectedType = type;
        }
        ASSERT_EQ(best[0], expectedType);
        Bytes chosen(best + 1, best + 1 + row.size());
        uint32_t score;
        // For None the expected bytes are the row itself, because Definition would treat type 0 as
        // Paeth.
        EXPECT_EQ(chosen, expectedType ? Definition(expectedType, row, above, distance, &score) : row);
    }
}

}  // namespace
}  // namespace fmt
