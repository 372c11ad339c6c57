// The JPEG engine on its own, as a class that takes its bytes from elsewhere (as JNG's colour
// stream does) uses it.
#include <gtest/gtest.h>

#include "codec/jpeg/jpeg_core.h"
#include "codec/jpeg/jpeg_engine.h"
#include "fmtplug/fmtplug.h"
#include "jpeg_reference.h"
#include "jpeg_twelve_reference.h"
#include "runtime/alloc.h"
#include "runtime/test_hooks.h"

using namespace jpegtest;

namespace {

// Compressed bytes from a vector, in reads of at most `chunk` bytes; rows into a vector.
class MemoryJpeg : public fmt::JPEG_Core {
public:
    std::vector<uint8_t> input;
    size_t position = 0;
    uint32_t chunk = 1u << 30;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> source;
    size_t sourcePosition = 0;
    std::vector<uint8_t> output;

    uint32_t ReadCompressed(uint8_t *buffer, uint32_t length) override
    {
        size_t n = std::min<size_t>({length, chunk, input.size() - position});
        std::copy(input.begin() + position, input.begin() + position + n, buffer);
        position += n;
        return uint32_t(n);
    }
    void WritePixels(const uint8_t *data, uint32_t length) override { rows.insert(rows.end(), data, data + length); }
    // Odd rows are copied into the engine's buffer, even rows handed over where they lie.
    const uint8_t *ReadPixels(uint8_t *buffer, uint32_t length) override
    {
        const uint8_t *row = source.data() + sourcePosition;
        sourcePosition += length;
        if (sourcePosition / length % 2 == 0) return row;
        std::copy(row, row + length, buffer);
        return buffer;
    }
    uint32_t WriteCompressed(const uint8_t *buffer, uint32_t length) override
    {
        output.insert(output.end(), buffer, buffer + length);
        return length;
    }
};

TEST(JpegCore, NewObjectFields)
{
    MemoryJpeg engine;
    EXPECT_EQ(engine.Colour, 0u);
    EXPECT_EQ(engine.Width, 0u);
    EXPECT_EQ(engine.Height, 0u);
    EXPECT_EQ(engine.ResolutionX, 0u);
    EXPECT_EQ(engine.ResolutionY, 0u);
    EXPECT_EQ(engine.Components, 0u);
    EXPECT_EQ(engine.Precision, 8u);
}

// Decode reads the header itself when no page information came first.
TEST(JpegCore, DecodeWithoutPageInformation)
{
    for (const char *file : {"hopper.jpg", "hopper_gray.jpg", "progressive.jpg"}) {
        MemoryJpeg engine;
        engine.input = testhost::ReadFile(testhost::CorpusPath(std::string("jpeg/") + file));
        engine.chunk = 100;
        EXPECT_EQ(engine.Decode(1), 0u) << file;
        Reference ref = DecodeReference(engine.input);
        EXPECT_EQ(engine.Width, ref.width);
        EXPECT_EQ(engine.Colour, ref.components == 3 ? 1u : 0u);
        EXPECT_EQ(engine.rows, ref.pixels) << file;
    }
}

TEST(JpegCore, PageInformationThenDecode)
{
    MemoryJpeg engine;
    engine.input = testhost::ReadFile(testhost::CorpusPath("jpeg/pil_sample_cmyk.jpg"));
    uint32_t width = 0, height = 0, components = 0;
    ASSERT_EQ(engine.ReadPageInfo(&width, &height, &components), 0u);
    EXPECT_EQ(width, 100u);
    EXPECT_EQ(height, 100u);
    EXPECT_EQ(components, 4u);
    EXPECT_EQ(engine.Colour, 1u);
    EXPECT_EQ(engine.Decode(1), 0u);
    EXPECT_EQ(engine.rows, DecodeReference(engine.input).pixels);
}

TEST(JpegCore, EncodeThroughTheSlots)
{
    for (uint32_t colour : {0u, 1u}) {
        MemoryJpeg engine;
        engine.source = Gradient(17, 9, colour);
        EXPECT_EQ(engine.Encode(colour, 17, 9, 80), 0u);
        EXPECT_EQ(engine.sourcePosition, engine.source.size());
        EXPECT_EQ(engine.output, EncodeReference(engine.source, 17, 9, colour, 80));
    }
}

// An engine whose host never delivers a byte fails without touching its rows.
TEST(JpegCore, NoInput)
{
    MemoryJpeg engine;
    EXPECT_EQ(engine.Decode(1), FMT_ERR_DATA);
    EXPECT_TRUE(engine.rows.empty());
    EXPECT_EQ(engine.ReadPageInfo(nullptr, nullptr, nullptr), FMT_ERR_DATA);
}

// A 12-bit frame goes to the 12-bit engine, which reads the header again from the kept bytes.
TEST(JpegCore, TwelveBitFrame)
{
    for (uint32_t chunk : {1u << 30, 100u}) {
        MemoryJpeg engine;
        engine.input = testhost::ReadFile(testhost::CorpusPath("jpeg/monkey12.jpg"));
        engine.chunk = chunk;
        ASSERT_EQ(engine.ReadPageInfo(nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(engine.Precision, 12u);
        EXPECT_EQ(engine.Decode(1), 0u);
        EXPECT_EQ(engine.rows, DecodeTwelveBitReference(engine.input).Mapped()) << chunk;
    }
}

// Precision names the encoder: 8 and 12 write frames of that precision, anything else nothing.
TEST(JpegCore, PrecisionPicksTheEncoder)
{
    for (uint32_t precision : {8u, 12u, 0u, 16u}) {
        MemoryJpeg engine;
        engine.source = Gradient(17, 9, true);
        engine.Precision = precision;
        const bool coded = precision == 8 || precision == 12;
        EXPECT_EQ(engine.Encode(1, 17, 9, 80), coded ? 0u : FMT_ERR_FAILED) << precision;
        EXPECT_EQ(FramePrecision(engine.output), coded ? precision : 0u) << precision;
    }
}

// Every allocation of the engine's own that fails, in 8- and 12-bit decodes and encodes, fails the
// call with FMT_ERR_FAILED (the sanitizer build checks nothing leaks); the rest succeed in full.
TEST(JpegCore, EveryAllocationFailureIsAnAnswer)
{
    const std::vector<uint8_t> twelve = testhost::ReadFile(testhost::CorpusPath("jpeg/monkey12.jpg"));
    const std::vector<uint8_t> eight = testhost::ReadFile(testhost::CorpusPath("jpeg/hopper.jpg"));
    for (const std::vector<uint8_t> *file : {&eight, &twelve}) {
        MemoryJpeg whole;
        whole.input = *file;
        ASSERT_EQ(whole.Decode(1), 0u);
        int failed = 0;
        for (int skip = 0; skip < 12; ++skip) {
            MemoryJpeg engine;
            engine.input = *file;
            engine.chunk = 5000;
            fmt::SetAllocationFailure(skip, 1);
            uint32_t answer = engine.Decode(1);
            fmt::SetAllocationFailure(-1, 0);
            EXPECT_TRUE(answer == 0 || answer == FMT_ERR_FAILED) << skip << std::hex << answer;
            if (answer == 0) {
                EXPECT_EQ(engine.rows, whole.rows);
            }
            failed += answer != 0;
        }
        EXPECT_GT(failed, 2);
    }
    for (uint32_t precision : {8u, 12u}) {
        int failed = 0;
        for (int skip = 0; skip < 6; ++skip) {
            MemoryJpeg engine;
            engine.source = Gradient(17, 9, true);
            engine.Precision = precision;
            fmt::SetAllocationFailure(skip, 1);
            uint32_t answer = engine.Encode(1, 17, 9, 80);
            fmt::SetAllocationFailure(-1, 0);
            EXPECT_TRUE(answer == 0 || answer == FMT_ERR_FAILED) << precision << " " << skip;
            failed += answer != 0;
        }
        EXPECT_GT(failed, precision == 12 ? 2 : 1) << precision;
    }
}

// The decode memory limit, lowered for one scope.
class MemoryLimit {
public:
    explicit MemoryLimit(uint64_t bytes) { fmt::SetJpegDecodeMemoryLimit(bytes); }
    ~MemoryLimit() { fmt::SetJpegDecodeMemoryLimit(0); }
    MemoryLimit(const MemoryLimit &) = delete;
    MemoryLimit &operator=(const MemoryLimit &) = delete;
};

// A file whose whole-image coefficients (2 bytes a sample) need more than the limit is refused as
// memory that could not be had, before any row; row buffers alone stay under it.
TEST(JpegCore, MemoryLimit)
{
    const std::vector<uint8_t> progressive = ManyScanJpeg(1024, 1024, 10);  // 2 MiB of coefficients
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint64_t limit;
        bool decodes;
    } cases[] = {
        {"progressive over the limit", progressive, 1u << 20, false},
        {"progressive under the limit", progressive, 3u << 20, true},
        {"12-bit progressive over the limit", ManyScanJpeg(1024, 1024, 10, 3, 12), 4u << 20, false},
        {"sequential, no whole-image buffer", EncodeReference(Gradient(1024, 1024, true), 1024, 1024, true, 90),
         1u << 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLimit limit(c.limit);
        MemoryJpeg engine;
        engine.input = c.bytes;
        ASSERT_EQ(engine.ReadPageInfo(nullptr, nullptr, nullptr), 0u);
        if (!c.decodes) {
            EXPECT_EQ(engine.Decode(1), FMT_ERR_FAILED);
            EXPECT_TRUE(engine.rows.empty());
            continue;
        }
        EXPECT_EQ(engine.Decode(1), 0u);
        EXPECT_EQ(engine.rows, DecodeReference(c.bytes).pixels);
    }
}

}  // namespace
