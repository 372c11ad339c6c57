// The chunk layer: reading chunk headers and data with the running CRC, skipping through the one
// chunk buffer, accepting IEND, and writing whole chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "chunk_fixtures.h"

namespace chunktest {
namespace {

// Lengths asked of RecordingRead, in call order. It is global because the callback's context is
// already the memory stream, so a test clears it before the calls it wants to measure.
std::vector<uint32_t> g_readLengths;
// Logs the length requested, not the length delivered, then copies what the stream still has; at
// the end of the data it returns a short count or 0.
uint32_t RecordingRead(uint8_t *buffer, uint32_t length, void *context)
{
    g_readLengths.push_back(length);
    auto *s = static_cast<testhost::MemoryStream *>(context);
    uint32_t n = std::min<uint32_t>(length, uint32_t(s->data.size() - s->position));
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    return n;
}

TEST(ChunkStream, FinishChunkSkipsThroughTheBufferThenReadsTheCrc)
{
    Bytes chunk = ChunkBytes("huGe", Bytes(100000, 7));
    chunk.insert(chunk.end(), {0, 0, 0, 0});  // the next chunk's length
    Reader r(chunk);
    r.s().Head.Functions.Read = RecordingRead;
    ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
    EXPECT_EQ(r.s().ChunkLength, 100000u);
    // Forgets the reads made for the chunk header, leaving only those of FinishChunk.
    g_readLengths.clear();
    EXPECT_EQ(fmt::FinishChunk(r.s(), r.s().ChunkLength), 100000u);
    // 100000 bytes are three full buffers of 32768 (98304) and a rest of 1696; the 4 is the CRC,
    // read on its own.
    EXPECT_EQ(g_readLengths, (std::vector<uint32_t>{32768, 32768, 32768, 1696, 4}));
    EXPECT_EQ(r.s().StoredCrc, r.s().RunningCrc) << "an intact chunk's CRC matches";
    // The four bytes of the next chunk's length must still be unread.
    EXPECT_EQ(r.stream.position, chunk.size() - 4);
    EXPECT_EQ(r.s().ChunkLength, 100000u) << "FinishChunk leaves the length field to its caller";
}

TEST(ChunkStream, DamagedCrcIsReadLikeAnIntactOne)
{
    Bytes chunk = ChunkBytes("teST", {1, 2, 3});
    // Flips one bit of the stored CRC's last byte, so it no longer matches the data. CheckCrc
    // still answers 1 and the stream ends up past the chunk: a mismatch does not stop reading.
    chunk.back() ^= 1;
    Reader r(chunk);
    ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
    uint8_t data[3];
    EXPECT_EQ(fmt::ReadChunkData(r.s(), data, 3), 3u);
    EXPECT_EQ(fmt::CheckCrc(r.s()), 1u);
    EXPECT_EQ(r.stream.position, chunk.size());
}

TEST(ChunkStream, HeaderCutShortAndEmptyReads)
{
    // A chunk header takes 8 bytes, 4 of length and 4 of type; only 6 are here.
    Reader r(Bytes{0, 0, 0, 5, 'I', 'D'});
    EXPECT_FALSE(fmt::ReadChunkHeader(r.s()));
    uint32_t calls = r.stream.readCalls;
    uint8_t byte;
    EXPECT_EQ(fmt::ReadChunkData(r.s(), &byte, 0), 0u);
    EXPECT_EQ(r.stream.readCalls, calls) << "a read of 0 bytes does not reach the host";
    EXPECT_EQ(fmt::FinishChunk(r.s(), 70000), 0u) << "data that has ended: nothing skipped, no CRC read";
}

TEST(ChunkStream, IendOnlyAfterHeaderAndImageData)
{
    Reader r(ChunkBytes("IEND", {}));
    ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
    size_t at = r.stream.position;
    EXPECT_EQ(fmt::HandleIEND(r.s()), FMT_ERR_DATA);
    EXPECT_EQ(r.stream.position, at) << "a refused IEND is left unread";
    // Sets by hand the two flags HandleIEND asks for, so the same unread chunk is now accepted.
    r.s().Flags |= fmt::STREAM_HEADER_READ | fmt::STREAM_IMAGE_DATA;
    EXPECT_EQ(fmt::HandleIEND(r.s()), 0u);
    EXPECT_TRUE(r.s().Flags & fmt::STREAM_END_SEEN);
    EXPECT_TRUE(r.s().Flags & fmt::STREAM_DATA_DONE);
}

TEST(ChunkStream, WritersFrameWholeChunks)
{
    Reader r({});
    // An empty chunk is 12 bytes: length, type and CRC at 4 each. The 3 data bytes further down
    // make it 15.
    EXPECT_EQ(fmt::WriteChunk(r.s(), fmt::CHUNK_IEND, 0, nullptr), 12u);
    EXPECT_EQ(r.stream.data, (Bytes{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
    r.stream.data.clear();
    r.stream.position = 0;
    const uint8_t data[3] = {9, 8, 7};
    EXPECT_EQ(fmt::WriteChunk(r.s(), FMT_FOURCC('t', 'e', 'S', 'T'), 3, data), 15u);
    EXPECT_EQ(r.stream.data, ChunkBytes("teST", {9, 8, 7}));
    // Cuts the write after the 4 length bytes and the first byte of the type, hence the count of
    // 5.
    r.stream.writeShortAt = r.stream.position + 5;
    EXPECT_EQ(fmt::WriteChunk(r.s(), FMT_FOURCC('t', 'e', 'S', 'T'), 3, data), 5u) << "short writes come out short";
}

}  // namespace
}  // namespace chunktest
