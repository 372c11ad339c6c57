// The tRNS readers and the alpha-stream reader that the JNG decoder presets, on handles made through
// the PNG row of the dispatch table; allocation failures and the vector paths against the plain
// loops. The chunk layer's own tests are in tests/chunks.
#include <gtest/gtest.h>

#include <cstring>

#include "api/dispatch.h"
#include "api/properties.h"
#include "chunks/chunk_stream.h"
#include "chunks/metadata.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "png/png_handle.h"
#include "png_encode_fixtures.h"
#include "png_fixtures.h"
#include "runtime/test_hooks.h"

namespace pngtest {
namespace {

using fmt::PngInterface;

// A PNG handle over a stream, released at the end of the test.
struct Reader {
    testhost::MemoryStream stream;
    testhost::ProgressRecorder progress;
    PngInterface *png;
    explicit Reader(Bytes bytes) : stream(std::move(bytes))
    {
        HostFunctions f = testhost::Functions(&stream, &progress);
        png = static_cast<PngInterface *>(fmt::kPngOps.Create(0, &f));
    }
    ~Reader()
    {
        fmt::kPngOps.Destroy(png);
        fmt::FreeBlock(png);
    }
    fmt::ChunkStream &s() { return png->Stream; }
};

// tRNS readers on a header already read: the chunk and the bytes after it.
struct TrnsCase {
    const char *what;
    uint8_t bitDepth, colourType;
    Bytes data;
    uint32_t length;  // transparency length left
    int level;        // the grey level or first alpha, -1 for none
};

TEST(Transparency, ReadersByColourType)
{
    const TrnsCase cases[] = {
        {"2-bit grey sample 3", 2, 0, {0, 3}, 1, 255},
        {"16-bit grey sample 256", 16, 0, {1, 0}, 1, 1},  // the pixels' rounding, not floor(x * 255 / 65535)
        {"16-bit grey sample 257", 16, 0, {1, 1}, 1, 1},
        {"16-bit grey sample 0x12F0", 16, 0, {0x12, 0xF0}, 1, 0x13},
        {"grey chunk of 1 byte", 8, 0, {7}, 0, -1},
        {"truecolour key", 8, 2, {0, 1, 0, 2, 0, 3}, 1, 0},
        {"truecolour chunk of 4 bytes", 8, 2, {0, 1, 0, 2}, 0, -1},
        {"grey and alpha", 8, 4, {0, 1}, 0, -1},
    };
    for (const TrnsCase &c : cases) {
        Bytes stream = ChunkBytes("tRNS", c.data);
        Bytes next = ChunkBytes("IEND", {});
        stream.insert(stream.end(), next.begin(), next.end());
        Reader r(stream);
        r.png->BitDepth = c.bitDepth;
        r.png->ColourType = c.colourType;
        ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
        fmt::ReadtRNS(*r.png);
        EXPECT_EQ(r.png->TransparencyLength, c.length) << c.what;
        if (c.level >= 0) {
            ASSERT_NE(r.png->Transparency, nullptr);
            EXPECT_EQ(r.png->Transparency[0], c.level) << c.what;
        }
        ASSERT_TRUE(fmt::ReadChunkHeader(r.s())) << c.what << ": the stream stays on chunk boundaries";
        EXPECT_EQ(r.s().ChunkType, fmt::CHUNK_IEND) << c.what;
    }
}

TEST(Transparency, PaletteAlphasAreCutToThePalette)
{
    Reader r(ChunkBytes("tRNS", {1, 2, 3, 4, 5}));
    r.png->ColourType = 3;
    r.s().PaletteCount = 3;
    ASSERT_TRUE(fmt::ReadChunkHeader(r.s()));
    fmt::ReadtRNS(*r.png);
    EXPECT_EQ(r.png->TransparencyLength, 3u);
    EXPECT_EQ(r.stream.position, r.stream.data.size());
    Reader early(ChunkBytes("tRNS", {1, 2}));
    early.png->ColourType = 3;  // before PLTE: no entries yet
    ASSERT_TRUE(fmt::ReadChunkHeader(early.s()));
    fmt::ReadtRNS(*early.png);
    EXPECT_EQ(early.png->TransparencyLength, 0u);
}

// A JNG file's alpha stream: the reader stands at the first IDAT's data with its header read, and
// JNG chunks sit between the IDAT chunks (the drain after the last row would pass over none, so they stop halfway).
Bytes AlphaStream(const Bytes &compressed, size_t piece)
{
    PngBuilder b;
    for (size_t at = 0; at < compressed.size(); at += piece) {
        if (at && at < compressed.size() / 2) b.Chunk("JDAT", {1, 2, 3, 4});
        b.Chunk("IDAT", Bytes(compressed.begin() + long(at), compressed.begin() + long(std::min(compressed.size(), at + piece))));
    }
    b.Text("Comment", "in the alpha reader");
    b.Iend();
    Bytes file(b.bytes().begin() + 8, b.bytes().end());
    return file;
}

TEST(AlphaStream, PresetReaderDecodesOneBytePerPixel)
{
    struct Case {
        uint8_t bitDepth;
        Bytes row;      // one row of 5 samples, packed
        Bytes expected; // the plane's bytes
    } cases[] = {
        {1, {0xA8}, {255, 0, 255, 0, 255}},
        {2, {0x1B, 0x80}, {0, 85, 170, 255, 170}},
        {4, {0x0F, 0x84, 0x20}, {0, 255, 136, 68, 34}},
        {8, {0, 1, 128, 254, 255}, {0, 1, 128, 254, 255}},
        {16, {0x12, 0xF0, 0x12, 0x80, 0, 0x80, 0, 0x81, 0xFF, 0xFF}, {0x13, 0x12, 0, 1, 255}},
    };
    for (const Case &c : cases) {
        Bytes raw;
        for (int y = 0; y < 3; ++y) {
            raw.push_back(y == 0 ? 0 : 2);  // Up: the rows repeat
            for (uint8_t v : c.row) raw.push_back(y == 0 ? v : 0);
        }
        Bytes stream = AlphaStream(Deflate(raw), 3);
        Reader r(Bytes(stream.begin() + 8, stream.end()));  // the first IDAT header was read by the JNG reader
        uint32_t firstLength = uint32_t(stream[0]) << 24 | uint32_t(stream[1]) << 16 | uint32_t(stream[2]) << 8 | stream[3];
        ASSERT_EQ(fmt::PresetAlphaStream(*r.png, 5, 3, c.bitDepth, firstLength), 0u);
        Bytes plane(8 * 3, 0x77);
        uint32_t flags = 0;
        EXPECT_EQ(fmt::DecodePngPage(*r.png, 0, plane.data(), nullptr, nullptr, nullptr, &flags), 0u);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Bytes(plane.begin() + 8 * y, plane.begin() + 8 * y + 5), c.expected) << int(c.bitDepth) << " row " << y;
        EXPECT_EQ(Bytes(plane.begin() + 5, plane.begin() + 8), Bytes(3, 0x77)) << "plane padding untouched";
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(r.progress.events.size(), 5u) << "progress goes to the shared host";
        EXPECT_TRUE(r.s().Flags & fmt::STREAM_END_SEEN) << "the trailing scan ran to IEND";
    }
}

TEST(AlphaStream, CutOffDataIsFlaggedForTheJngReader)
{
    Bytes raw;
    for (int y = 0; y < 3; ++y) raw.insert(raw.end(), {0, 1, 2, 3, 4, 5});
    Bytes compressed = Deflate(raw);
    Bytes stream = AlphaStream(Bytes(compressed.begin(), compressed.begin() + 6), 64);  // the first row at most
    Reader r(Bytes(stream.begin() + 8, stream.end()));
    uint32_t firstLength = uint32_t(stream[0]) << 24 | uint32_t(stream[1]) << 16 | uint32_t(stream[2]) << 8 | stream[3];
    ASSERT_EQ(fmt::PresetAlphaStream(*r.png, 5, 3, 8, firstLength), 0u);
    Bytes plane(8 * 3, 0x77);
    uint32_t flags = 0;
    EXPECT_EQ(fmt::DecodePngPage(*r.png, 0, plane.data(), nullptr, nullptr, nullptr, &flags), 0u);
    EXPECT_EQ(flags, uint32_t(PAGE_DAMAGED));
    EXPECT_TRUE(fmt::RowsDamaged(*r.png));
    EXPECT_EQ(plane[16], 0x77) << "the last row never arrived";
}

TEST(AlphaStream, EmptyFirstChunkAndRefusedDepths)
{
    Reader r({});
    EXPECT_EQ(fmt::PresetAlphaStream(*r.png, 5, 3, 8, 0), FMT_ERR_DATA);
    Reader odd({});
    EXPECT_EQ(fmt::PresetAlphaStream(*odd.png, 5, 3, 3, 10), FMT_ERR_DATA);
    Reader wide({});
    EXPECT_EQ(fmt::PresetAlphaStream(*wide.png, 0x7FFFFFFF, 3, 16, 10), FMT_ERR_DATA);
}

}  // namespace
}  // namespace pngtest

namespace pngtest {
namespace {

// Every allocation of a decode failing in turn: no crash, no leak, and the answer is an error or a
// decode that went on without the missing block.
TEST(AllocationFailure, DecodeNeverUsesABlockItCouldNotGet)
{
    Bytes file = PngBuilder().Ihdr(9, 4, 8, 3).Chunk("PLTE", {1, 2, 3}).Chunk("tRNS", {7}).Text("Title", "t")
                     .ZText("Comment", "z").Idat(Deflate(Bytes(40, 0))).Text("Author", "a").Iend().bytes();
    for (int skip = 0; skip < 40; ++skip) {
        testhost::MemoryStream stream(file);
        HostFunctions functions = testhost::Functions(&stream);
        testhost::Properties properties;
        fmt::SetAllocationFailure(skip, 1);
        FmtHandle handle = fmt_CreateInterface(FMT_KIND_PNG, 0, &functions);
        if (handle) {
            testhost::Bitmap bitmap(9, 4, 8);
            uint8_t palette[1024];
            uint32_t count = 0, flags = 0;
            uint32_t answer = fmt_DecodePage(handle, 0, bitmap.bits.data(), palette, &count, properties.get(), &flags);
            EXPECT_TRUE(answer == 0 || answer == FMT_ERR_FAILED) << "allocation " << skip;
            fmt_DestroyInterface(handle);
        }
        fmt::SetAllocationFailure(0, 0);
    }
}

// The vector routines the decoder picks against the plain loops, on whole files.
TEST(VectorPaths, SameBitmapsWithVectorRoutinesOff)
{
    std::vector<std::string> files;
    for (const char *name : {"basn2c08.png", "basi6a08.png", "basn6a16.png", "basi4a08.png", "f04n2c08.png",
                             "basn2c16.png", "s39i3p04.png", "oi9n2c16.png"})
        files.push_back(testhost::CorpusPath(std::string("png/") + name));
    for (const char *name : {"photo_rgb8.png", "photo_rgba8.png", "photo_rgb8_adam7.png", "photo_rgb16.png"})
        files.push_back(testhost::BenchPath(name));
    for (const std::string &path : files) {
        Bytes file = testhost::ReadFile(path);
        ModuleResult vector = DecodeWithModule(file);
        fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
        ModuleResult plain = DecodeWithModule(file);
        fmt::RestoreCpuFeatures();
        ASSERT_EQ(vector.decodeAnswer, 0u) << path;
        EXPECT_EQ(vector.bitmap.bits, plain.bitmap.bits) << path;
    }
}

// Writing with the vector filters and with the plain loops gives the same file, byte for byte.
TEST(VectorPaths, SameFilesWithVectorFiltersOff)
{
    struct Case {
        uint32_t bpp, grey, interlace;
    } cases[] = {{24, 0, 0}, {32, 0, 1}, {8, 1, 0}, {16, 0, 0}, {48, 0, 1}, {64, 0, 0}};
    uint32_t seed = 40;
    for (const Case &c : cases) {
        testhost::Properties p;
        p.SetInt(PROP_BPP, c.bpp);
        p.SetInt(PROP_GRAY, c.grey);
        p.SetInt(PROP_INRL, c.interlace);
        const uint32_t kind = c.bpp == 8 || c.bpp == 16 ? PIXEL_GRAY : PIXEL_RGB;
        testhost::Bitmap b = NoiseBitmap(301, 37, kind, seed++);
        // Smooth the noise so that every filter wins some rows.
        for (uint32_t y = 0; y < b.height; ++y)
            for (uint32_t x = 1; x < b.rowBytes(); ++x) b.row(y)[x] = uint8_t(b.row(y)[x - 1] + (b.row(y)[x] & 7) - 3);
        Encoded vector = EncodeWithModule(p, b, nullptr, 0);
        fmt::MaskCpuFeatures(fmt::CPU_MMX | fmt::CPU_SSE2);
        Encoded plain = EncodeWithModule(p, b, nullptr, 0);
        fmt::RestoreCpuFeatures();
        ASSERT_EQ(vector.answer, 0u) << c.bpp;
        EXPECT_EQ(vector.file, plain.file) << c.bpp;
    }
}

}  // namespace
}  // namespace pngtest
