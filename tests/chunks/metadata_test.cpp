// The metadata chunks PNG and JNG share: pHYs and gAMA read into the stream state, zTXt inflated into
// a text slot, texts and resolution written back.
#include <gtest/gtest.h>

#include "chunk_fixtures.h"
#include "chunks/metadata.h"

namespace chunktest {
namespace {

using pngtest::Deflate;

TEST(Metadata, PhysAndGamaReaders)
{
    struct Case {
        Bytes chunk;
        uint32_t dpiX, dpiY;
    } cases[] = {
        {ChunkBytes("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0E, 0xC4, 1}), 72, 96},   // 2835 and 3780 per metre
        {ChunkBytes("pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 0}), 72, 72},   // unit unknown
        {ChunkBytes("pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1, 0}), 72, 72},  // 10 bytes: skipped
    };
    for (const Case &c : cases) {
        Bytes stream = c.chunk;
        // Bytes after the chunk let a reader that goes too far do so, which the position check
        // then shows.
        stream.insert(stream.end(), {0, 0, 0, 1});
        Reader r(stream);
        ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
        fmt::ReadPHYs(r.s());
        EXPECT_EQ(r.s().ResolutionX, c.dpiX);
        EXPECT_EQ(r.s().ResolutionY, c.dpiY);
        EXPECT_EQ(r.stream.position, c.chunk.size()) << "the whole chunk and its CRC are consumed";
    }
    // The chunk holds gamma times 100000, so 45455 reads as 0.45455, about 1/2.2. For that value
    // the table must map each byte to itself.
    Reader g(ChunkBytes("gAMA", {0, 0, 0xB1, 0x8F}));  // 45455
    ASSERT_TRUE(fmt::ReadChunkHeader(g.s()));
    fmt::ReadGAMA(g.s());
    EXPECT_DOUBLE_EQ(g.s().FileGamma, 0.45455);
    fmt::BuildGammaTable(g.s());
    ASSERT_NE(g.s().GammaTable, nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g.s().GammaTable[i], i);
    // The plain quotient of 2147483647 would be 21474.83647; the expected 21474.83 is lower, so
    // the reader has to limit the largest values.
    Reader big(ChunkBytes("gAMA", {0x7F, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(fmt::ReadChunkHeader(big.s()));
    fmt::ReadGAMA(big.s());
    EXPECT_DOUBLE_EQ(big.s().FileGamma, 21474.83);
    // A negative gamma gives a negative exponent: the table stays made of bytes.
    Reader negative(ChunkBytes("gAMA", {0xFF, 0xFF, 0x00, 0x00}));
    ASSERT_TRUE(fmt::ReadChunkHeader(negative.s()));
    fmt::ReadGAMA(negative.s());
    fmt::BuildGammaTable(negative.s());
    ASSERT_NE(negative.s().GammaTable, nullptr);
    // Taken as signed, the chunk's number is -65536. Zero raised to a negative power is infinite,
    // so entry 0 has to be held at 255.
    EXPECT_EQ(negative.s().GammaTable[0], 255);
}

TEST(Metadata, ZtxtWithUnknownMethodOrCorruptDataKeepsNoText)
{
    Bytes z = Deflate({'a', 'b', 'c'});
    Bytes keyword = {'T', 'i', 't', 'l', 'e', 0};
    // Lays out keyword, its terminating zero, method byte and compressed data. Damage is done
    // before ChunkBytes frames the result, so the chunk's CRC still fits and only inflating can
    // find the fault.
    auto ztxt = [&](uint8_t method, Bytes data) {
        Bytes d = keyword;
        d.push_back(method);
        d.insert(d.end(), data.begin(), data.end());
        return ChunkBytes("zTXt", d);
    };
    Bytes corrupt = z;
    // Index 3 lies past the 2-byte zlib header, inside the compressed data.
    corrupt[3] ^= 0xFF;
    // Removes three of the four checksum bytes that end a zlib stream. The compressed text itself
    // is complete, but without its checksum it must not be kept.
    Bytes cut(z.begin(), z.end() - 3);
    struct Case {
        Bytes chunk;
        bool kept;
    } cases[] = {{ztxt(0, z), true}, {ztxt(1, z), false}, {ztxt(0, corrupt), false}, {ztxt(0, cut), false}};
    for (const Case &c : cases) {
        Reader r(c.chunk);
        ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
        fmt::ReadZTXt(r.s());
        EXPECT_EQ(r.s().TextSlots[0] != nullptr, c.kept);
        if (c.kept) {
            EXPECT_STREQ(r.s().TextSlots[0], "abc");
        }
        // Kept or dropped, the chunk is consumed to its end, so the next header would be read from
        // the right place.
        EXPECT_EQ(r.stream.position, c.chunk.size());
    }
}

TEST(Metadata, WritersTakeTheTableTextsAndTheResolution)
{
    Reader r({});
    testhost::Properties properties;
    // Text 9 is set before text 0, yet Title is expected ahead of Comment: the output follows the
    // table, not the order of setting.
    properties.SetString(PROP_TEXT(9), "c");
    properties.SetString(PROP_TEXT(0), "t");
    properties.SetString(PROP_TXFF, "never written");
    properties.SetInt(PROP_TEXT(1), 5);  // not a text
    fmt::PropertiesToText(r.s(), properties.get());
    Bytes expected = ChunkBytes("tEXt", {'T', 'i', 't', 'l', 'e', 0, 't'});
    Bytes comment = ChunkBytes("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'c'});
    expected.insert(expected.end(), comment.begin(), comment.end());
    EXPECT_EQ(r.stream.data, expected);
    // Writing must leave no text behind in the stream's slots.
    for (char *slot : r.s().TextSlots) EXPECT_EQ(slot, nullptr);

    r.stream.data.clear();
    r.stream.position = 0;
    testhost::Properties dpi;
    // Only the horizontal value is set, and the vertical one must follow it. 300 / 0.0254 is
    // 11811.02, written as 11811 (0x2E23) for both axes.
    dpi.SetInt(PROP_DPIX, 300);
    EXPECT_EQ(fmt::WritePHYs(r.s(), dpi.get()), 1u);
    EXPECT_EQ(r.stream.data, ChunkBytes("pHYs", {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));  // 11811 per metre
    EXPECT_EQ(r.s().ResolutionY, 300u);
    dpi.SetInt(PROP_DPIX, 0xFFFFFFFFu);  // beyond what a PNG number holds: the largest one
    r.stream.data.clear();
    r.stream.position = 0;
    EXPECT_EQ(fmt::WritePHYs(r.s(), dpi.get()), 1u);
    // Skips the 4 length and 4 type bytes to compare the horizontal field alone.
    EXPECT_EQ(Bytes(r.stream.data.begin() + 8, r.stream.data.begin() + 12), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    // Cuts the chunk two bytes into its data; WritePHYs must answer 0 for an incomplete write.
    r.stream.writeShortAt = r.stream.position + 10;
    EXPECT_EQ(fmt::WritePHYs(r.s(), dpi.get()), 0u);
    testhost::Properties none;
    size_t before = r.stream.data.size();
    // Having no resolution to write counts as success: the answer is 1 and the stream does not
    // grow.
    EXPECT_EQ(fmt::WritePHYs(r.s(), none.get()), 1u);
    EXPECT_EQ(r.stream.data.size(), before);
}

}  // namespace
}  // namespace chunktest
