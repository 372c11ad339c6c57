// The codec-library layer: CRC-32, the deflate/inflate stream and the growable buffer.
#include <gtest/gtest.h>

#include <vector>

#include "codec/deflate/crc32.h"
#include "codec/dbuffer.h"
#include "codec/deflate/dzip.h"

using namespace fmt;

TEST(CodecLibrary, Crc32OfThePngStandard)
{
    EXPECT_EQ(DS_crc32(0, nullptr, 0), 0u);
    const char iend[] = "IEND";
    EXPECT_EQ(DS_crc32(0, iend, 4), 0xAE426082u);
}

TEST(CodecLibrary, DeflateThenInflateInSmallSteps)
{
    std::vector<uint8_t> input(20000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t((i * 7) ^ (i >> 5));
    DZip deflater;
    ASSERT_EQ(deflater.InitCompress(6, 8, 15, 9, 0), 0u);
    std::vector<uint8_t> packed;
    uint8_t out[100];
    deflater.SetInBuffer(input.data(), uint32_t(input.size()));
    uint32_t r;
    do {
        deflater.SetOutBuffer(out, sizeof out);
        r = deflater.Compress(deflater.AvailIn() ? DZipFlush::More : DZipFlush::Finish);
        ASSERT_LE(r, 1u);
        packed.insert(packed.end(), out, out + sizeof out - deflater.AvailOut());
    } while (r != 1);
    deflater.End();

    DZip inflater;
    ASSERT_EQ(inflater.InitDecompress(15), 0u);
    std::vector<uint8_t> unpacked(input.size() + 10);
    inflater.SetOutBuffer(unpacked.data(), uint32_t(unpacked.size()));
    size_t fed = 0;
    do {
        if (!inflater.AvailIn()) {
            uint32_t n = uint32_t(std::min<size_t>(13, packed.size() - fed));
            inflater.SetInBuffer(packed.data() + fed, n);
            fed += n;
        }
        r = inflater.Decompress();
        ASSERT_LE(r, 1u);
    } while (r != 1);
    EXPECT_EQ(unpacked.size() - inflater.AvailOut(), input.size());
    unpacked.resize(input.size());
    EXPECT_EQ(unpacked, input);
}

TEST(CodecLibrary, CorruptDataIsAFailure)
{
    const uint8_t junk[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint8_t out[64];
    DZip inflater;
    ASSERT_EQ(inflater.InitDecompress(15), 0u);
    inflater.SetInBuffer(junk, sizeof junk);
    inflater.SetOutBuffer(out, sizeof out);
    EXPECT_GT(inflater.Decompress(), 1u);
}

TEST(CodecLibrary, BufferAppendsContiguously)
{
    DBuffer buffer(16, 255);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 300; ++i) {
        uint8_t piece[7];
        for (int k = 0; k < 7; ++k) piece[k] = uint8_t(i + k);
        ASSERT_TRUE(buffer.Write(piece, 7));
        expected.insert(expected.end(), piece, piece + 7);
    }
    ASSERT_EQ(buffer.Length(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.GetBuffer()));
}
