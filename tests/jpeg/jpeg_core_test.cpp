// The JPEG engine on its own, as a class that takes its bytes from elsewhere (as JNG's colour
// stream does) uses it.
#include <gtest/gtest.h>

#include "common/jpeg_core.h"
#include "fmtplug/fmtplug.h"
#include "jpeg_reference.h"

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

}  // namespace
