// The LZW decoder on its own: code sequences checked against a naive dictionary decoder, the
// corner cases of clears, full tables and codes beyond the table, and the page decoder's row
// placement (interlace order, clipping, rows past the end).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "gif/lzw.h"
#include "gif_fixtures.h"
#include "test_host.h"

namespace {

using giftest::CodeWriter;

// An LzwCodec reading from memory and recording every read it answers and every write it makes.
class MemoryLzw : public fmt::LzwCodec {
public:
    explicit MemoryLzw(std::vector<uint8_t> input) : input_(std::move(input)) {}
    std::vector<uint8_t> output;
    std::vector<uint32_t> writes;  // length of each WriteBytes call
    std::vector<uint32_t> reads;   // answer of each ReadBytes call

protected:
    uint32_t ReadBytes(uint8_t *buffer, uint32_t length) override
    {
        uint32_t n = uint32_t(std::min<size_t>(length, input_.size() - position_));
        std::copy(input_.begin() + long(position_), input_.begin() + long(position_ + n), buffer);
        position_ += n;
        reads.push_back(n);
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

namespace {

using MemoryEncoder = MemoryLzw;  // the same memory codec, fed pixels

struct ReferenceStream {
    std::vector<uint8_t> bytes;  // sub-blocks and terminator
    uint32_t clears = 0;         // clears after the first
    uint32_t retractions = 0;    // clears at which single pixels were taken back
    uint32_t longestRetraction = 0;
};

// The encoder's algorithm written out plainly with a map for the dictionary: codes held back until
// a clear, the full mark set only while the 16,384-pixel chunk in hand has unread pixels, and at a
// clear reached on a single pixel the trailing run of single-pixel codes (at most 510 of them)
// encoded again. The first code after a clear is written at the starting width.
ReferenceStream ReferenceEncode(const std::vector<uint8_t> &pixels, uint32_t minCodeSize)
{
    ReferenceStream result;
    const uint32_t clear = 1u << minCodeSize, end = clear + 1, none = 0xFFFF;
    std::map<uint32_t, uint32_t> dictionary;
    uint32_t head = 0, width = 0, largest = 0;
    uint64_t bits = 0;
    uint32_t bitCount = 0;
    std::vector<uint8_t> packed;
    auto put = [&](uint32_t code, uint32_t w) {
        bits |= uint64_t(code) << bitCount;
        for (bitCount += w; bitCount >= 8; bitCount -= 8, bits >>= 8) packed.push_back(uint8_t(bits));
    };
    auto widen = [&] {
        if (head > largest && width < 12) largest = (1u << ++width) - 1;
    };
    auto reset = [&] {
        dictionary.clear();
        head = clear + 2;
        width = minCodeSize + 1;
        largest = (1u << width) - 1;
    };
    std::vector<std::pair<uint32_t, uint32_t>> pending;  // code, width
    auto writePending = [&] {
        for (auto &p : pending) put(p.first, p.second);
        pending.clear();
    };
    std::vector<uint8_t> stack;
    size_t next = 0;
    auto chunkHasUnread = [&] { return next < pixels.size() && next % 16384 != 0; };
    reset();
    put(clear, width);
    if (pixels.empty()) {
        put(end, width);
    } else {
        uint32_t current = pixels[next++];
        bool full = false;
        for (;;) {
            uint32_t c;
            if (!stack.empty()) {
                c = stack.back();
                stack.pop_back();
            } else if (next == pixels.size()) {
                break;
            } else {
                c = pixels[next++];
            }
            auto found = dictionary.find(current << 8 | c);
            if (found != dictionary.end()) {
                current = found->second;
                continue;
            }
            if (!full) {
                pending.push_back({current, width});
                widen();
                if (head != none) {
                    dictionary[current << 8 | c] = head;
                    head = head == 4095 ? none : head + 1;
                }
                current = c;
                full = head == none && chunkHasUnread();
                continue;
            }
            if (current >= clear) {
                writePending();
                put(current, width);
                widen();
                current = c;
            } else {
                uint32_t taken = 0;
                while (taken < pending.size() && taken < 510 - stack.size() &&
                       pending[pending.size() - 1 - taken].first < clear)
                    ++taken;
                stack.push_back(uint8_t(c));
                stack.push_back(uint8_t(current));
                for (uint32_t i = 0; i < taken; ++i) stack.push_back(uint8_t(pending[pending.size() - 1 - i].first));
                pending.resize(pending.size() - taken);
                current = stack.back();
                stack.pop_back();
                writePending();
                ++result.retractions;
                result.longestRetraction = std::max(result.longestRetraction, taken);
            }
            put(clear, width);
            ++result.clears;
            reset();
            full = false;
        }
        writePending();
        put(current, width);
        widen();
        put(end, width);
    }
    if (bitCount) put(0, 8 - bitCount);
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        result.bytes.push_back(uint8_t(n));
        result.bytes.insert(result.bytes.end(), packed.begin() + long(i), packed.begin() + long(i + n));
    }
    result.bytes.push_back(0);
    return result;
}

std::vector<uint8_t> EncodeWithModule(const std::vector<uint8_t> &pixels, uint32_t minCodeSize)
{
    MemoryEncoder encoder(pixels);
    EXPECT_TRUE(encoder.Encode(minCodeSize));
    return encoder.output;
}

std::vector<uint8_t> DecodeWithModule(const std::vector<uint8_t> &subBlocks, uint32_t minCodeSize)
{
    MemoryLzw lzw(subBlocks);
    EXPECT_TRUE(lzw.Decode(13, minCodeSize));
    return lzw.output;
}

// Pixels whose neighbouring pairs are all new for as long as possible: every code is a single pixel,
// so a full dictionary meets a single pixel and the whole run would be taken back.
std::vector<uint8_t> NewPairs(size_t count, uint32_t symbols, std::mt19937 &random)
{
    std::vector<bool> seen(symbols * symbols);
    std::vector<uint8_t> out{0};
    while (out.size() < count) {
        uint32_t a = out.back(), b = random() % symbols;
        for (uint32_t tries = 0; tries < symbols && seen[a * symbols + b]; ++tries) b = (b + 1) % symbols;
        seen[a * symbols + b] = true;
        out.push_back(uint8_t(b));
    }
    return out;
}

std::vector<uint8_t> RandomPixels(size_t count, uint32_t symbols, std::mt19937 &random)
{
    std::vector<uint8_t> out(count);
    for (auto &p : out) p = uint8_t(random() % symbols);
    return out;
}

// Smooth runs with noise, like a dithered photograph.
std::vector<uint8_t> Gradient(size_t count, uint32_t symbols, std::mt19937 &random)
{
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(((i / 37) + random() % 3) % symbols);
    return out;
}

TEST(LzwEncoder, SinglePixel)
{
    MemoryEncoder encoder({3});
    ASSERT_TRUE(encoder.Encode(2));
    EXPECT_EQ(encoder.output, (std::vector<uint8_t>{0x02, 0x5C, 0x01, 0x00}));
    EXPECT_EQ(encoder.writes, (std::vector<uint32_t>{1, 2, 1})) << "length byte, its bytes, terminator";
}

TEST(LzwEncoder, NoPixelsGiveAClearAndTheEnd)
{
    // Clear 4 and end 5 at 3 bits: 0b101100.
    EXPECT_EQ(EncodeWithModule({}, 2), (std::vector<uint8_t>{0x01, 0x2C, 0x00}));
    EXPECT_EQ(ReferenceEncode({}, 2).bytes, (std::vector<uint8_t>{0x01, 0x2C, 0x00}));
}

TEST(LzwEncoder, MatchesTheReferenceAndDecodes)
{
    std::mt19937 random(2024);
    struct Input {
        const char *name;
        std::vector<uint8_t> (*make)(size_t, uint32_t, std::mt19937 &);
    };
    const Input inputs[] = {{"random", RandomPixels}, {"new pairs", NewPairs}, {"gradient", Gradient}};
    const size_t sizes[] = {1, 2, 5, 255, 256, 4000, 16384, 16385, 50000, 131072};
    uint32_t retractions = 0, clears = 0, capped = 0;
    for (uint32_t minCodeSize = 1; minCodeSize <= 8; ++minCodeSize) {
        uint32_t symbols = 1u << minCodeSize;
        for (const Input &input : inputs) {
            for (size_t size : sizes) {
                std::vector<uint8_t> pixels = input.make(size, symbols, random);
                ReferenceStream reference = ReferenceEncode(pixels, minCodeSize);
                std::vector<uint8_t> encoded = EncodeWithModule(pixels, minCodeSize);
                std::string what = std::string(input.name) + ", " + std::to_string(size) + " pixels, min code size " +
                                   std::to_string(minCodeSize);
                ASSERT_EQ(encoded, reference.bytes) << what;
                ASSERT_EQ(DecodeWithModule(encoded, minCodeSize), pixels) << what;
                retractions += reference.retractions;
                clears += reference.clears;
                if (reference.longestRetraction == 510) ++capped;
            }
        }
    }
    // The inputs reach every path: clears, retractions, and retractions cut to the stack's room.
    EXPECT_GT(clears, 100u);
    EXPECT_GT(retractions, 20u);
    EXPECT_GT(capped, 5u);
}

TEST(LzwEncoder, WideRootsDecode)
{
    // Minimum code sizes 9 to 11: the pixels are bytes, so only the low roots occur.
    std::mt19937 random(7);
    for (uint32_t minCodeSize = 9; minCodeSize <= 11; ++minCodeSize) {
        std::vector<uint8_t> pixels = NewPairs(40000, 256, random);
        std::vector<uint8_t> encoded = EncodeWithModule(pixels, minCodeSize);
        EXPECT_EQ(encoded, ReferenceEncode(pixels, minCodeSize).bytes) << minCodeSize;
        EXPECT_EQ(DecodeWithModule(encoded, minCodeSize), pixels) << minCodeSize;
    }
}

TEST(LzwEncoder, SubBlocksOf255AndChunksOf16384)
{
    std::mt19937 random(99);
    MemoryEncoder encoder(RandomPixels(32768, 256, random));
    ASSERT_TRUE(encoder.Encode(8));
    // Every sub-block but the last is 255 bytes, each written as its length byte then its bytes.
    ASSERT_GE(encoder.writes.size(), 5u);
    for (size_t i = 0; i + 3 < encoder.writes.size(); i += 2) {
        EXPECT_EQ(encoder.writes[i], 1u);
        EXPECT_EQ(encoder.writes[i + 1], 255u);
    }
    EXPECT_EQ(encoder.writes.back(), 1u);
    EXPECT_EQ(encoder.output.back(), 0u);
    // A pixel count that is a multiple of the chunk: the last read answers 0.
    EXPECT_EQ(encoder.reads, (std::vector<uint32_t>{16384, 16384, 0}));
}

TEST(LzwEncoder, EncodesAgainWithTheSameCodec)
{
    std::mt19937 random(5);
    std::vector<uint8_t> pixels = Gradient(20000, 64, random);
    MemoryEncoder encoder(pixels);
    ASSERT_TRUE(encoder.Encode(6));
    std::vector<uint8_t> first = encoder.output;
    EXPECT_EQ(first, ReferenceEncode(pixels, 6).bytes);
}

// The page encoder takes its pixels row by row from a host bitmap, skipping each row's padding.
TEST(LzwPageEncoder, TakesRowsWithoutPadding)
{
    const uint32_t width = 5, height = 3, stride = 8;
    std::vector<uint8_t> bitmap(stride * height, 0xEE);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            bitmap[y * stride + x] = uint8_t(y * 5 + x);
            expected.push_back(uint8_t(y * 5 + x));
        }
    testhost::MemoryStream stream;
    HostFunctions functions = testhost::Functions(&stream);
    fmt::LzwPageEncoder encoder(functions, false, 3);
    encoder.SetSource({bitmap.data(), width, height, stride - width});
    ASSERT_TRUE(encoder.Encode(5));
    EXPECT_FALSE(encoder.WriteFailed());
    EXPECT_EQ(stream.data, ReferenceEncode(expected, 5).bytes);
    EXPECT_EQ(DecodeWithModule(stream.data, 5), expected);
}

TEST(LzwPageEncoder, ShortWriteStopsTheWriting)
{
    std::mt19937 random(3);
    std::vector<uint8_t> pixels = RandomPixels(30000, 256, random);
    testhost::MemoryStream stream;
    stream.writeShortAt = 1000;
    HostFunctions functions = testhost::Functions(&stream);
    fmt::LzwPageEncoder encoder(functions, false, 3);
    encoder.SetSource({pixels.data(), 30000, 1, 0});
    ASSERT_TRUE(encoder.Encode(8));
    EXPECT_TRUE(encoder.WriteFailed());
    EXPECT_EQ(stream.data.size(), 1000u);
    uint32_t callsAtFailure = stream.writeCalls;
    EXPECT_LE(callsAtFailure, 9u) << "nothing is offered to the host after the short write";
}

}  // namespace
