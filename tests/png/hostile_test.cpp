// Damaged PNG streams through the entry points: cut at many offsets, a foreign chunk among the image
// data, an empty first IDAT, corrupt zlib data. Rows that can be decoded are, the others keep the
// host's bytes, and nothing is read or written outside a buffer (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include "png_fixtures.h"

namespace pngtest {
namespace {

constexpr uint8_t kUntouched = 0xC3;

// 24 rows of 16 noise pixels, stored uncompressed-ish so that a cut offset maps to a row; a title
// before the data shows whether texts reach the host. By default RGB rows without filters; rows
// that chain (grey with Paeth and Average in turn, RGB with Paeth) are unfiltered two at a time, so
// a cut inside the second row of a pair must still deliver the first.
struct Fixture {
    static constexpr uint32_t kWidth = 16, kHeight = 24;
    uint8_t colourType;
    Bytes compressed;
    explicit Fixture(uint8_t colour = 2, std::vector<uint8_t> filterTypes = {0}) : colourType(colour)
    {
        const uint32_t channels = colour == 2 ? 3 : 1;
        Bytes raw;
        for (uint32_t y = 0; y < kHeight; ++y) {
            raw.push_back(filterTypes[y % filterTypes.size()]);
            const Bytes row = NoiseBytes(kWidth * channels, 100 + y);
            raw.insert(raw.end(), row.begin(), row.end());
        }
        compressed = Deflate(raw, 0);
    }
    PngBuilder Start() const
    {
        PngBuilder b;
        b.Ihdr(kWidth, kHeight, 8, colourType).Text("Title", "before the data");
        return b;
    }
    // Rows whose every byte lies in the image data before `cut`: the stream is one stored block, so
    // the data bytes follow its 2-byte zlib header and 5-byte block header one for one.
    uint32_t WholeRowsBefore(const Bytes &file, size_t cut) const
    {
        size_t data = 0;
        for (size_t at = 8; at + 8 <= cut;) {
            const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
            if (std::equal(file.begin() + long(at + 4), file.begin() + long(at + 8), "IDAT"))
                data += std::min(length, cut - (at + 8));
            at += 12 + length;
        }
        const size_t rowSize = 1 + kWidth * (colourType == 2 ? 3 : 1);
        return data < 7 ? 0 : uint32_t((data - 7) / rowSize);
    }
};

DecodeOptions Untouched(testhost::Properties *properties)
{
    DecodeOptions options;
    options.fill = kUntouched;
    options.properties = properties;
    return options;
}

// The number of leading rows equal to the intact decode, after checking that all later rows kept
// the host's bytes.
uint32_t DecodedRows(const ModuleResult &m, const ModuleResult &intact)
{
    const testhost::Bitmap &b = m.bitmap;
    uint32_t y = 0;
    while (y < b.height && std::equal(b.row(y), b.row(y) + b.rowBytes(), intact.bitmap.row(y))) ++y;
    for (uint32_t later = y; later < b.height; ++later)
        EXPECT_EQ(Bytes(b.row(later), b.row(later) + b.rowBytes()), Bytes(b.rowBytes(), kUntouched)) << "row " << later;
    return y;
}

void ExpectCutsDecodeTheRowsBefore(const Fixture &f)
{
    Bytes file = f.Start().Idat(f.compressed, 300).Iend().bytes();
    ModuleResult intact = DecodeWithModule(file);
    ASSERT_EQ(intact.decodeAnswer, 0u);
    const uint32_t colourFlag = f.colourType == 2 ? PAGE_RGB_ORDER : 0;
    EXPECT_EQ(intact.flags, colourFlag) << "an intact file is not flagged";
    const size_t dataStart = FindChunk(file, "IDAT") + 8;
    const size_t dataEnd = FindChunk(file, "IEND");
    uint32_t previous = 0;
    int cuts = 0;
    for (size_t cut = dataStart + 1; cut < dataEnd - 8; cut += 7, ++cuts) {  // the last row stays short
        testhost::Properties properties;
        ModuleResult m = DecodeWithModule(file, [&] {
            DecodeOptions o = Untouched(&properties);
            o.readLimit = uint32_t(cut);
            return o;
        }());
        ASSERT_EQ(m.pages, 1u);
        ASSERT_EQ(m.decodeAnswer, 0u) << "cut at " << cut << " colour type " << int(f.colourType);
        EXPECT_EQ(m.flags, colourFlag | PAGE_DAMAGED) << "cut at " << cut;
        uint32_t rows = DecodedRows(m, intact);
        EXPECT_EQ(rows, f.WholeRowsBefore(file, cut)) << "cut at " << cut << " colour type " << int(f.colourType);
        EXPECT_GE(rows, previous) << "a later cut decodes no fewer rows";
        EXPECT_LT(rows, Fixture::kHeight) << "cut at " << cut;
        previous = rows;
        EXPECT_FALSE(properties.Has(PROP_TEXT(0))) << "a failed image-data search hands over no text";
        EXPECT_EQ(properties.Int(PROP_DPIX), 72u);
        EXPECT_TRUE(m.bitmap.PaddingIs(0xA5));
    }
    EXPECT_GT(previous, Fixture::kHeight / 2);
    EXPECT_GT(cuts, 40);
}

TEST(PngDamaged, CutInsideTheImageData)
{
    for (const Fixture &f : {Fixture(), Fixture(0, {4, 3}), Fixture(2, {4})})
        ExpectCutsDecodeTheRowsBefore(f);
}

TEST(PngDamaged, CutInsideTheHeaderChunks)
{
    Fixture f;
    Bytes file = f.Start().Idat(f.compressed).Iend().bytes();
    const size_t dataStart = FindChunk(file, "IDAT") + 8;
    for (size_t cut = 0; cut < dataStart; ++cut) {
        DecodeOptions o;
        o.readLimit = uint32_t(cut);
        ModuleResult m = DecodeWithModule(file, o);
        EXPECT_EQ(m.pages, 0u) << "cut at " << cut;
        EXPECT_EQ(m.decodeAnswer, FMT_ERR_DATA) << "cut at " << cut;
    }
}

TEST(PngDamaged, ForeignChunkAmongTheImageData)
{
    Fixture f;
    const size_t half = f.compressed.size() / 2;
    Bytes first(f.compressed.begin(), f.compressed.begin() + long(half));
    Bytes second(f.compressed.begin() + long(half), f.compressed.end());
    Bytes file = f.Start().Idat(first).Text("Comment", "in the way").Idat(second).Iend().bytes();
    ModuleResult intact = DecodeWithModule(f.Start().Idat(f.compressed).Iend().bytes());
    testhost::Properties properties;
    ModuleResult m = DecodeWithModule(file, Untouched(&properties));
    ASSERT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.flags, PAGE_RGB_ORDER | PAGE_DAMAGED);
    uint32_t rows = DecodedRows(m, intact);
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, Fixture::kHeight);
    EXPECT_FALSE(properties.Has(PROP_TEXT(0)));
    EXPECT_FALSE(properties.Has(PROP_TEXT(9)));
    EXPECT_TRUE(properties.Has(PROP_DPIY));
}

TEST(PngDamaged, EmptyFirstImageDataChunk)
{
    Fixture f;
    Bytes file = f.Start().Chunk("IDAT", {}).Idat(f.compressed).Iend().bytes();
    testhost::Properties properties;
    ModuleResult m = DecodeWithModule(file, Untouched(&properties));
    EXPECT_EQ(m.pages, 1u);
    EXPECT_EQ(m.decodeAnswer, FMT_ERR_DATA);
    EXPECT_EQ(m.colourCount, 0xDEADBEEFu);
    EXPECT_EQ(properties.list().Count, 0);
    EXPECT_EQ(m.bitmap.bits[0], kUntouched);
}

TEST(PngDamaged, CorruptZlibStream)
{
    Fixture f;
    Bytes file = f.Start().Idat(f.compressed).Iend().bytes();
    const size_t data = FindChunk(file, "IDAT") + 8;
    // A broken zlib header: the first row already fails, so no row is written.
    Bytes header = file;
    header[data] = 0xFF;
    testhost::Properties properties;
    ModuleResult m = DecodeWithModule(header, Untouched(&properties));
    EXPECT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.flags, PAGE_RGB_ORDER | PAGE_DAMAGED);
    EXPECT_EQ(m.colourCount, 0u);
    EXPECT_EQ(DecodedRows(m, DecodeWithModule(file)), 0u);
    EXPECT_TRUE(properties.Has(PROP_DPIX));
    // Damage inside the deflate data of a compressed stream, at many places: never a crash.
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < 40; ++y) rows.push_back(Bytes(60, uint8_t(y * 7)));
    Bytes compressed = Deflate(FilteredRows(rows, 1), 9);
    Bytes base = PngBuilder().Ihdr(20, 40, 8, 2).Idat(compressed, 17).Iend().bytes();
    for (size_t at = FindChunk(base, "IDAT") + 10; at < FindChunk(base, "IEND"); at += 5) {
        Bytes broken = base;
        broken[at] ^= 0x5A;
        ModuleResult r = DecodeWithModule(broken, Untouched(nullptr));
        EXPECT_EQ(r.decodeAnswer, 0u) << "damage at " << at;
        EXPECT_TRUE(r.bitmap.PaddingIs(0xA5));
    }
}

TEST(PngDamaged, CompressedDataEndingEarly)
{
    // A complete zlib stream holding only 10 of the 24 rows: row 10 onwards keep the host's bytes.
    Fixture f;
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < 10; ++y) rows.push_back(NoiseBytes(Fixture::kWidth * 3, 100 + y));
    Bytes file = f.Start().Idat(Deflate(FilteredRows(rows))).Text("Comment", "after").Iend().bytes();
    testhost::Properties properties;
    ModuleResult m = DecodeWithModule(file, Untouched(&properties));
    EXPECT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.flags, PAGE_RGB_ORDER | PAGE_DAMAGED);
    EXPECT_EQ(DecodedRows(m, DecodeWithModule(f.Start().Idat(f.compressed).Iend().bytes())), 10u);
    EXPECT_EQ(properties.Text(PROP_TEXT(9)), "after") << "an early end is no failed search";
}

TEST(PngDamaged, TrailingChunksAfterTheData)
{
    Fixture f;
    // Extra IDAT after the end of the stream, an unknown chunk, a text; then no IEND at all.
    Bytes file = f.Start()
                     .Idat(f.compressed)
                     .Chunk("IDAT", {1, 2, 3})
                     .Chunk("prVt", Bytes(70000, 4))
                     .Text("Comment", "kept")
                     .bytes();
    testhost::Properties properties;
    ModuleResult m = DecodeWithModule(file, Untouched(&properties));
    EXPECT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.flags, PAGE_RGB_ORDER) << "every row arrived from a whole compressed stream";
    EXPECT_EQ(DecodedRows(m, DecodeWithModule(f.Start().Idat(f.compressed).Iend().bytes())), Fixture::kHeight);
    EXPECT_EQ(properties.Text(PROP_TEXT(9)), "kept");
    EXPECT_EQ(properties.Text(PROP_TEXT(0)), "before the data");
}

TEST(PngDamaged, CompressedStreamCutAfterTheLastRow)
{
    // Every row is there, but the stream's checksum is not: the data is cut off all the same.
    Fixture f;
    Bytes cut(f.compressed.begin(), f.compressed.end() - 4);
    ModuleResult m = DecodeWithModule(f.Start().Idat(cut).Iend().bytes(), Untouched(nullptr));
    EXPECT_EQ(m.decodeAnswer, 0u);
    EXPECT_EQ(m.flags, PAGE_RGB_ORDER | PAGE_DAMAGED);
    EXPECT_EQ(DecodedRows(m, DecodeWithModule(f.Start().Idat(f.compressed).Iend().bytes())), Fixture::kHeight);
}

}  // namespace
}  // namespace pngtest

namespace pngtest {
namespace {

// Headers claiming more than a reader takes are refused before any row buffer is sized from them,
// however small the image data; the largest page still taken is described as it stands.
TEST(PngHostile, PageSizeBound)
{
    struct Case {
        uint32_t width, height;
        uint8_t bitDepth, colourType;
        bool taken;
    } cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 8, 6, false}, {1, 0x7FFFFFFF, 8, 0, false},
        {67000000, 1, 16, 6, false},           {1000001, 1, 8, 0, false},
        {1, 1000001, 8, 0, false},             {16384, 16385, 8, 0, false},
        {16384, 16384, 16, 6, true},           {1000000, 268, 1, 0, true},
    };
    for (const Case &c : cases) {
        testhost::MemoryStream stream(PngBuilder().Ihdr(c.width, c.height, c.bitDepth, c.colourType).Idat(Deflate({0})).Iend().bytes());
        testhost::Handle handle(FMT_KIND_PNG, testhost::Functions(&stream));
        PageInfo info{};
        EXPECT_EQ(fmt_GetPagesCount(handle.get()), c.taken ? 1u : 0u) << c.width << " x " << c.height;
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), c.taken ? 0u : FMT_ERR_DATA) << c.width << " x " << c.height;
        if (c.taken) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        }
    }
}

}  // namespace
}  // namespace pngtest
