// The codec-library layer: CRC-32, the deflate/inflate stream and the growable buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/deflate/crc32.h"
#include "codec/dbuffer.h"
#include "codec/deflate/dzip.h"
#include "runtime/cpu.h"
#include "runtime/test_hooks.h"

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

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t NextRandom(uint32_t &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// Bytes that look like filtered rows: small values with runs of zeros of every length between them.
Bytes ZeroRunsAndNoise(size_t size, uint32_t longestRun)
{
    Bytes bytes;
    uint32_t state = 7;
    while (bytes.size() < size) {
        bytes.insert(bytes.end(), NextRandom(state) * NextRandom(state) % (longestRun + 1), 0);
        for (uint32_t n = NextRandom(state) % 40; n-- > 0;) bytes.push_back(uint8_t(NextRandom(state) % 7 * 37));
    }
    bytes.resize(size);
    return bytes;
}

Bytes Noise(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 3;
    for (uint8_t &b : bytes) b = uint8_t(NextRandom(state));
    return bytes;
}

// Deflates at level 1 handing over `feed` bytes a call into an output buffer of `drain` bytes.
Bytes FastDeflate(DZip &deflater, const Bytes &input, size_t feed, size_t drain)
{
    Bytes packed, out(drain);
    size_t given = 0;
    for (;;) {
        if (deflater.AvailIn() == 0 && given < input.size()) {
            const size_t n = std::min(feed, input.size() - given);
            deflater.SetInBuffer(input.data() + given, uint32_t(n));
            given += n;
        }
        deflater.SetOutBuffer(out.data(), uint32_t(out.size()));
        const bool last = given == input.size() && deflater.AvailIn() == 0;
        const uint32_t r = deflater.Compress(last ? DZipFlush::Finish : DZipFlush::More);
        packed.insert(packed.end(), out.data(), out.data() + out.size() - deflater.AvailOut());
        if (r == DZIP_END) return packed;
        if (r != DZIP_PROGRESS) return {};
    }
}

// Residuals of a photo: mostly near zero, rare large values whose codes run to the longest lengths, and
// a group of eight zeros now and then at any offset, so that the vector loop and the plain steps take
// turns at every alignment.
Bytes Residuals(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 5;
    for (uint8_t &b : bytes) {
        const uint32_t r = NextRandom(state);
        b = r < 250 ? uint8_t(int(r % 9) - 4) : uint8_t(NextRandom(state));
    }
    for (size_t at = 0; at + 8 <= size; at += 70 + NextRandom(state)) std::fill(bytes.begin() + at, bytes.begin() + at + 8, 0);
    return bytes;
}

// One value most of the time: codes of one, two and three bits, so that four of them often fill
// less than a byte, or exactly one.
Bytes MostlyOneValue(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 9;
    for (uint8_t &b : bytes) {
        const uint32_t r = NextRandom(state);
        b = r < 150 ? 1 : r < 220 ? uint8_t(2 + r % 3) : uint8_t(NextRandom(state) | 1);
    }
    return bytes;
}

// Palette rows: runs of one index, of every length, between a few single indices.
Bytes IndexRuns(size_t size)
{
    Bytes bytes;
    uint32_t state = 11;
    while (bytes.size() < size) {
        const uint8_t index = uint8_t(NextRandom(state));
        bytes.insert(bytes.end(), NextRandom(state) * NextRandom(state) % 600, index);
        for (uint32_t n = NextRandom(state) % 5; n-- > 0;) bytes.push_back(uint8_t(NextRandom(state)));
    }
    bytes.resize(size);
    return bytes;
}

Bytes ZlibInflate(const Bytes &packed, size_t size)
{
    Bytes out(size + 1);
    uLongf length = uLongf(out.size());
    if (uncompress(out.data(), &length, packed.data(), uLong(packed.size())) != Z_OK) return {0xEE};
    out.resize(length);
    return out;
}

}  // namespace

// Level 1's own deflater: every shape of input reads back through zlib, however it is fed and drained;
// runs of one value cross its 256 KiB segments and the 258-byte match limit.
TEST(CodecLibrary, FastDeflaterWritesStreamsZlibReads)
{
    const struct {
        const char *what;
        Bytes input;
        size_t feed, drain;
    } cases[] = {
        {"nothing", {}, 1, 100},
        {"one zero", {0}, 1, 1},
        {"one byte", {0x80}, 1, 3},
        {"a short run after a literal", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 1, 1},
        {"zeros across segments", Bytes(600000, 0), 6001, 32768},
        {"noise, every byte a literal", Noise(300000), 32768, 32768},
        {"zero runs and noise", ZeroRunsAndNoise(700000, 700), 6001, 32768},
        {"zero runs byte by byte", ZeroRunsAndNoise(70000, 300), 1, 7},
        {"residuals, long codes among short", Residuals(400000), 6001, 32768},
        {"residuals in odd pieces", Residuals(20000), 63, 65},
        {"one value mostly, groups of a byte and less", MostlyOneValue(300000), 32768, 32768},
        {"runs of one index across segments", IndexRuns(700000), 6001, 32768},
    };
    for (const auto &c : cases) {
        DZip deflater;
        ASSERT_EQ(deflater.InitCompress(1, 8, 15, 9, 0, c.input.size()), 0u);
        const Bytes packed = FastDeflate(deflater, c.input, c.feed, c.drain);
        ASSERT_FALSE(packed.empty()) << c.what;
        EXPECT_EQ(ZlibInflate(packed, c.input.size()), c.input) << c.what;
        // A reset stream writes the same bytes again, and so does every coding loop this processor
        // runs: the AVX-512 one, the BMI2 one and the plain one.
        for (uint32_t masked : {0u, uint32_t(CPU_AVX512_VBMI), uint32_t(CPU_AVX512_VBMI | CPU_BMI2)}) {
            MaskCpuFeatures(masked);
            deflater.Reset();
            EXPECT_EQ(FastDeflate(deflater, c.input, c.feed, c.drain), packed) << c.what << ", features masked " << masked;
            RestoreCpuFeatures();
        }
    }
}

TEST(CodecLibrary, FastDeflaterRunsOfZerosCostFewBits)
{
    const Bytes zeros(1 << 20, 0);
    DZip deflater;
    ASSERT_EQ(deflater.InitCompress(1, 8, 15, 9, 0), 0u);
    const Bytes packed = FastDeflate(deflater, zeros, 65536, 32768);
    EXPECT_EQ(ZlibInflate(packed, zeros.size()), zeros);
    // A literal a byte would be 128 KiB at least; matches of 258 bytes take a few bits each.
    EXPECT_LT(packed.size(), 8192u);
}
