// The LZW decoder on its own: code sequences checked against a naive dictionary decoder, the
// corner cases of clears, full tables and codes beyond the table, and the page decoder's row
// placement (interlace order, clipping, rows past the end).
#include <gtest/gtest.h>

#include <random>

#include "gif/lzw.h"
#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using giftest::CodeWriter;

// An LzwCodec reading from memory and recording every row it hands over.
class MemoryLzw : public fmt::LzwCodec {
public:
    explicit MemoryLzw(std::vector<uint8_t> input) : input_(std::move(input)) {}
    std::vector<uint8_t> output;
    std::vector<uint32_t> writes;  // length of each WriteBytes call

protected:
    uint32_t ReadBytes(uint8_t *buffer, uint32_t length) override
    {
        uint32_t n = uint32_t(std::min<size_t>(length, input_.size() - position_));
        std::copy(input_.begin() + long(position_), input_.begin() + long(position_ + n), buffer);
        position_ += n;
        return n;
    }
    void WriteBytes(const uint8_t *buffer, uint32_t length) override
    {
        output.insert(output.end(), buffer, buffer + length);
        writes.push_back(length);
    }

private:
    std::vector<uint8_t> input_;
    size_t position_ = 0;
};

constexpr uint32_t kClear = 0x10000, kEnd = 0x10001;  // symbolic codes in the sequences below

struct Sequence {
    uint32_t minCodeSize;
    std::vector<uint32_t> codes;  // kClear and kEnd stand for the clear and end codes
};

std::vector<uint8_t> Encode(const Sequence &s)
{
    CodeWriter writer(s.minCodeSize);
    for (uint32_t c : s.codes) {
        if (c == kClear)
            writer.Clear();
        else if (c == kEnd)
            writer.End();
        else
            writer.Code(c);
    }
    return writer.SubBlocks();
}

// A dictionary of byte strings, the textbook way: the oracle for the decoder.
std::vector<uint8_t> NaiveDecode(const Sequence &s)
{
    uint32_t clear = 1u << s.minCodeSize;
    std::vector<std::vector<uint8_t>> dict;
    std::vector<uint8_t> out, previous;
    auto reset = [&] {
        dict.assign(clear + 2, {});
        for (uint32_t i = 0; i < clear; ++i) dict[i] = {uint8_t(i)};
        previous.clear();
    };
    reset();
    for (uint32_t c : s.codes) {
        if (c == kClear) {
            reset();
            continue;
        }
        if (c == kEnd) break;
        std::vector<uint8_t> entry;
        if (c < dict.size() && (c < clear || c >= clear + 2)) {
            entry = dict[c];
        } else if (c == dict.size() && !previous.empty()) {
            entry = previous;
            entry.push_back(previous[0]);
        } else {
            break;
        }
        if (!previous.empty() && dict.size() < 4096) {
            std::vector<uint8_t> added = previous;
            added.push_back(entry[0]);
            dict.push_back(added);
        }
        out.insert(out.end(), entry.begin(), entry.end());
        previous = entry;
    }
    return out;
}

std::vector<uint8_t> Decode(const Sequence &s, uint32_t rowLength = 7)
{
    MemoryLzw lzw(Encode(s));
    EXPECT_TRUE(lzw.Decode(rowLength, s.minCodeSize));
    return lzw.output;
}

struct Case {
    const char *name;
    Sequence sequence;
    std::vector<uint8_t> expected;
};

void Add(std::vector<Case> &cases, const char *name, uint32_t minCodeSize, std::vector<uint32_t> codes,
         std::vector<uint8_t> expected)
{
    cases.push_back(Case{name, Sequence{minCodeSize, std::move(codes)}, std::move(expected)});
}

TEST(LzwDecoder, CornerCases)
{
    std::vector<Case> cases;
    Add(cases, "end code first yields no pixel", 2, {kClear, kEnd, 1, 2}, {});
    Add(cases, "two clears in a row", 2, {kClear, kClear, 1, 2, kEnd}, {1, 2});
    Add(cases, "no clear at the start", 2, {3, 0, kEnd}, {3, 0});
    Add(cases, "string from the table", 2, {kClear, 0, 1, 6, kEnd}, {0, 1, 0, 1});
    Add(cases, "KwKwK: the code being defined", 2, {kClear, 1, 6, kEnd}, {1, 1, 1});
    Add(cases, "KwKwK twice", 2, {kClear, 2, 6, 7, kEnd}, {2, 2, 2, 2, 2, 2});
    Add(cases, "code above the next free code ends the page", 2, {kClear, 1, 7, 0, kEnd}, {1});
    Add(cases, "first code after a clear not a root", 2, {kClear, 6, 1, kEnd}, {});
    Add(cases, "clear in the middle forgets the table", 2, {kClear, 1, 2, kClear, 6, kEnd}, {1, 2});
    Add(cases, "no end code: the data just stops", 3, {kClear, 5, 4, 3}, {5, 4, 3});
    Add(cases, "codes after the end code are ignored", 2, {kClear, 3, kEnd, 2, 2}, {3});
    Add(cases, "minimum code size 1", 1, {kClear, 1, 0, 4, 5, kEnd}, {1, 0, 1, 0, 0, 1});
    for (const Case &c : cases) {
        EXPECT_EQ(Decode(c.sequence), c.expected) << c.name;
        EXPECT_EQ(NaiveDecode(c.sequence), c.expected) << "oracle: " << c.name;
    }
}

TEST(LzwDecoder, MinimumCodeSizeAboveElevenEndsQuietly)
{
    MemoryLzw lzw({2, 0xFF, 0xFF, 0});
    EXPECT_TRUE(lzw.Decode(4, 12));
    EXPECT_TRUE(lzw.output.empty());
}

TEST(LzwDecoder, RowsHandedOverWhole)
{
    Sequence s{3, {kClear, 1, 2, 3, 4, 5, 6, 7, kEnd}};
    MemoryLzw lzw(Encode(s));
    EXPECT_TRUE(lzw.Decode(3, 3));
    EXPECT_EQ(lzw.writes, (std::vector<uint32_t>{3, 3, 1}));
    EXPECT_EQ(lzw.output, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

// Random valid code streams: every code a defined one, the entry being defined, or now and then
// a clear; long enough to fill the table without a clear (a deferred clear) and go on at 12 bits.
Sequence RandomSequence(uint32_t minCodeSize, uint32_t length, uint32_t clearOneIn, std::mt19937 &random)
{
    uint32_t clear = 1u << minCodeSize;
    Sequence s{minCodeSize, {kClear}};
    uint32_t nextFree = clear + 2;
    bool first = true;
    for (uint32_t i = 0; i < length; ++i) {
        if (clearOneIn && random() % clearOneIn == 0) {
            s.codes.push_back(kClear);
            nextFree = clear + 2;
            first = true;
            continue;
        }
        uint32_t code;
        if (first) {
            code = random() % clear;
        } else {
            do code = random() % (nextFree + 1);
            while (code == clear || code == clear + 1 || code > 4095);
        }
        s.codes.push_back(code);
        if (!first && nextFree < 4096) ++nextFree;
        first = false;
    }
    s.codes.push_back(kEnd);
    return s;
}

TEST(LzwDecoder, MatchesNaiveDictionary)
{
    std::mt19937 random(12345);
    for (uint32_t minCodeSize = 1; minCodeSize <= 11; ++minCodeSize) {
        for (uint32_t clearOneIn : {0u, 50u, 3000u}) {
            Sequence s = RandomSequence(minCodeSize, 6000, clearOneIn, random);
            EXPECT_EQ(Decode(s, 13), NaiveDecode(s)) << "min code size " << minCodeSize << ", clear 1/" << clearOneIn;
        }
    }
}

TEST(LzwDecoder, FullTableWithoutClearKeepsTwelveBitCodes)
{
    // 8-bit roots fill the table after 3839 codes; then the last entry is used twice.
    Sequence s{8, {kClear}};
    for (uint32_t i = 0; i < 4000; ++i) s.codes.push_back(i % 251);
    s.codes.push_back(4095);
    s.codes.push_back(4095);
    s.codes.push_back(kEnd);
    std::vector<uint8_t> expected = NaiveDecode(s);
    ASSERT_GT(expected.size(), 4002u);
    EXPECT_EQ(Decode(s), expected);
}

// The page decoder over the test host's stream.
struct PagePlacement {
    std::vector<uint8_t> buffer;
    uint32_t stride;
};

PagePlacement Place(uint32_t width, uint32_t height, bool interlaced, const std::vector<uint8_t> &pixels,
                    uint32_t visibleWidth, uint32_t visibleHeight)
{
    CodeWriter writer(8);
    writer.Clear();
    writer.Pixels(pixels);
    writer.End();
    testhost::MemoryStream stream(writer.SubBlocks());
    HostFunctions functions = testhost::Functions(&stream);
    PagePlacement p{{}, (visibleWidth + 3) & ~3u};
    p.buffer.assign(size_t(p.stride) * visibleHeight + 8, 0xEE);
    fmt::LzwPageDecoder decoder(functions, width, height, interlaced,
                                {p.buffer.data(), p.stride, visibleWidth, visibleHeight});
    EXPECT_TRUE(decoder.Decode(width, 8));
    return p;
}

TEST(LzwPageDecoder, InterlacedRowsLandInPassOrder)
{
    // Row values are their position in the stream; expected: the page row each arrives at.
    const std::vector<std::vector<uint32_t>> order = {
        {0}, {0, 1}, {0, 2, 1}, {0, 2, 1, 3}, {0, 8, 4, 2, 6, 1, 3, 5, 7}};
    for (const auto &rows : order) {
        uint32_t height = uint32_t(rows.size());
        std::vector<uint8_t> pixels;
        for (uint32_t i = 0; i < height; ++i) pixels.insert(pixels.end(), {uint8_t(i + 1), uint8_t(i + 1)});
        PagePlacement p = Place(2, height, true, pixels, 2, height);
        for (uint32_t i = 0; i < height; ++i) {
            EXPECT_EQ(p.buffer[rows[i] * p.stride], i + 1) << "height " << height << ", stream row " << i;
            EXPECT_EQ(p.buffer[rows[i] * p.stride + 1], i + 1);
        }
    }
}

TEST(LzwPageDecoder, KeepsTheVisiblePartAndDropsExtraRows)
{
    for (bool interlaced : {false, true}) {
        // A 5 x 4 page of which 3 x 2 lie on the screen, with a fifth row of extra pixels.
        std::vector<uint8_t> pixels;
        for (uint32_t i = 0; i < 25; ++i) pixels.push_back(uint8_t(i + 1));
        PagePlacement p = Place(5, 4, interlaced, pixels, 3, 2);
        // Interlaced, the stream rows land on page rows 0, 2, 1, 3: page row 1 is stream row 2.
        uint32_t streamRowOfPageRow1 = interlaced ? 2 : 1;
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(p.buffer[x], x + 1);
            EXPECT_EQ(p.buffer[p.stride + x], streamRowOfPageRow1 * 5 + x + 1);
        }
        EXPECT_EQ(p.buffer[3], 0xEE) << "padding untouched";
        EXPECT_EQ(p.buffer[2 * p.stride], 0xEE) << "nothing written past the buffer";
    }
}

TEST(LzwPageDecoder, ShortDataLeavesTheRestAlone)
{
    // Only 3 of 6 pixels arrive before the data ends.
    PagePlacement p = Place(3, 2, false, {9, 8, 7}, 3, 2);
    EXPECT_EQ(p.buffer[0], 9);
    EXPECT_EQ(p.buffer[2], 7);
    EXPECT_EQ(p.buffer[p.stride], 0xEE);
}

}  // namespace
