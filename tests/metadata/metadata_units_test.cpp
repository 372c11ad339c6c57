// The format-neutral metadata pieces: Exif orientation, text encodings, the quality estimate and
// the record's trip through properties, including malformed host blocks.
#include <gtest/gtest.h>


#include <cstring>
#include <vector>

#include "api/properties.h"
#include "codec/jpeg/jpeg_quality.h"
#include "metadata/exif.h"
#include "metadata/metadata_record.h"
#include "metadata/text_encoding.h"
#include "runtime/alloc.h"

namespace {

// A property list in the block scheme, released at the end of the test.
struct HostList {
    PropertyList list{nullptr, 0, 0, 4};
    ~HostList() { FmtClearProperties(&list); }
    // The pointer leads into list.Items, so it holds only until the list is next changed or
    // cleared.
    const Property *Find(uint32_t key) const
    {
        int32_t i = fmt::FindProperty(list, key);
        return i < 0 ? nullptr : &list.Items[i];
    }
    // A missing key reads as 0 here, so a test that must tell absence from a stored zero has to
    // use Find.
    uint32_t Int(uint32_t key) const { return fmt::PropertyValue(list, key, 0); }
};

// Builds 38 bytes: an 8-byte header, the entry count at 8, Make at 10 to 21, Orientation at 22 to
// 33 and an empty next-directory offset. The other tests patch this block by fixed position, with
// the low byte of the orientation's type at 24 and its value at 30, so moving or resizing a field
// breaks them.
std::vector<uint8_t> LittleEndianExif(uint16_t orientation)
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
            0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'M', 'a', 'k', 0,          // Make, an ASCII field
            0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0,  // Orientation
            0, 0, 0, 0};
}

TEST(Exif, OrientationReadAndRewritten)
{
    std::vector<uint8_t> exif = LittleEndianExif(6);
    EXPECT_EQ(fmt::ExifOrientation(exif.data(), uint32_t(exif.size())), 6u);
    // The rewrite gets only a pointer and a size, so it has to work inside the existing bytes and
    // cannot lengthen the block.
    ASSERT_TRUE(fmt::SetExifOrientation(exif.data(), uint32_t(exif.size()), 1));
    EXPECT_EQ(fmt::ExifOrientation(exif.data(), uint32_t(exif.size())), 1u);
    uint8_t minimal[fmt::kMinimalExifSize];
    fmt::MakeOrientationExif(minimal, 8);
    EXPECT_EQ(fmt::ExifOrientation(minimal, sizeof minimal), 8u);
}

// Cameras write the orientation as a LONG or a signed LONG too (gdk-pixbuf's bug725582 image, type 9):
// read, and rewritten in its own four bytes, in either byte order.
TEST(Exif, OrientationOfLongTypes)
{
    const uint8_t types[] = {4, 9};
    for (uint8_t type : types) {
        std::vector<uint8_t> little = LittleEndianExif(6);
        // The count stays 1, so as a LONG the value fills all four bytes from 30 to 33 instead of
        // just the first two.
        little[24] = type;
        std::vector<uint8_t> big = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                    0x01, 0x12, 0, type, 0, 0, 0, 1, 0, 0, 0, 6,  // Orientation
                                    0, 0, 0, 0};
        for (std::vector<uint8_t> *exif : {&little, &big}) {
            EXPECT_EQ(fmt::ExifOrientation(exif->data(), uint32_t(exif->size())), 6u) << "type " << int(type);
            ASSERT_TRUE(fmt::SetExifOrientation(exif->data(), uint32_t(exif->size()), 8));
            EXPECT_EQ(fmt::ExifOrientation(exif->data(), uint32_t(exif->size())), 8u) << "type " << int(type);
        }
        // The low byte of the value comes first in little-endian order, at 30, and last in
        // big-endian order, at 21 in the shorter block that has no Make entry.
        EXPECT_EQ(little[30], 8);
        EXPECT_EQ(big[21], 8);
        // The value becomes 0x01000008, so a reader that looked only at the low half would still
        // answer 8 and fail the next check.
        little[33] = 1;  // a LONG's high byte set: no orientation of 1 to 8
        EXPECT_EQ(fmt::ExifOrientation(little.data(), uint32_t(little.size())), 0u);
    }
}

TEST(Exif, MalformedBlocksHaveNoOrientation)
{
    // Each case changes one byte of a block that is otherwise good. For example, 0xF0 at byte 4
    // puts the directory at 240 in a 38-byte block, and 0x40 at byte 8 claims 64 entries of 12
    // bytes each.
    std::vector<uint8_t> good = LittleEndianExif(3);
    struct Case {
        const char *name;
        uint32_t at;
        uint8_t value;
    } cases[] = {{"IFD offset past the end", 4, 0xF0}, {"entry count past the end", 8, 0x40},
                 {"wrong byte order mark", 0, 'X'},     {"wrong magic", 2, 43},
                 {"orientation out of range", 30, 9},   {"orientation of type ASCII", 24, 2}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.value;
        EXPECT_EQ(fmt::ExifOrientation(bad.data(), uint32_t(bad.size())), 0u) << c.name;
    }
    // The last four bytes hold only the next-directory offset, so the cuts stop at 33, one byte
    // short of the complete Orientation entry. Even there the answer must be 0, although both
    // bytes of the SHORT itself are present.
    for (uint32_t cut = 0; cut < good.size() - 4; ++cut)
        EXPECT_EQ(fmt::ExifOrientation(good.data(), cut), 0u) << "cut at " << cut;
}

TEST(TextEncoding, Latin1AndUtf8)
{
    // The space after \xE9 also ends the hex escape, which would otherwise take in any hex digit
    // that followed. The two high characters become two bytes each, so 6 bytes grow to 8.
    const char latin1[] = "caf\xE9 \xFF";
    char *utf8 = fmt::Latin1ToUtf8(latin1, uint32_t(std::strlen(latin1)));
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "caf\xC3\xA9 \xC3\xBF");
    EXPECT_TRUE(fmt::FitsLatin1(utf8));
    // The returned length leaves out the terminator, but the string comparison below needs it, so
    // the buffer must hold one byte more than the text.
    char back[16];
    EXPECT_EQ(fmt::Utf8ToLatin1(utf8, back), std::strlen(latin1));
    EXPECT_STREQ(back, latin1);
    fmt::FreeBlock(utf8);
    EXPECT_FALSE(fmt::FitsLatin1("\xE2\x82\xAC"));  // the euro sign
    // In order: a lead byte with nothing after it, an overlong zero, the surrogate U+D800,
    // U+110000 just past the last code point, and a continuation byte with no lead.
    for (const char *bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(fmt::IsValidUtf8(bad)) << bad;
}

// libjpeg's scaling of the standard luminance table, as cjpeg -quality makes it.
std::vector<uint16_t> LibjpegTable(uint32_t quality)
{
    static const uint16_t standard[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Quality must be at least 1, since it is a divisor here. Quality 75 gives a scale of 50,
    // which turns the first entry 16 into (800 + 50) / 100 = 8.
    uint32_t scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<uint16_t> table(64);
    for (int i = 0; i < 64; ++i) {
        uint32_t v = (standard[i] * scale + 50) / 100;
        // The limits matter at both ends: quality 100 has scale 0 and would give all zeros, and
        // quality 1 has scale 5000, which turns 16 into 800.
        table[i] = uint16_t(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    return table;
}

TEST(JpegQuality, EveryLibjpegQualityIsFoundAgain)
{
    // Qualities whose tables coincide (the top and bottom clamp) answer the highest of them.
    for (uint32_t q = 1; q <= 100; ++q) {
        uint32_t found = fmt::EstimateJpegQuality(LibjpegTable(q).data());
        // Tables are compared rather than numbers, so an estimate passes if it reproduces the same
        // quantization.
        EXPECT_EQ(LibjpegTable(found), LibjpegTable(q)) << q;
    }
    EXPECT_EQ(fmt::EstimateJpegQuality(LibjpegTable(75).data()), 75u);
    EXPECT_EQ(fmt::EstimateJpegQuality(LibjpegTable(95).data()), 95u);
}

TEST(MetadataRecord, PropertiesRoundTripAndOrientation)
{
    HostList host;
    std::vector<uint8_t> exif = LittleEndianExif(6);
    const char texts[] = "Make\0Nikon\0Empty\0\0Broken";  // the last pair has no text: dropped
    ASSERT_TRUE(FmtSetBlockProperty(&host.list, PROP_EXIF, exif.data(), uint32_t(exif.size())));
    // Leaving out the literal's own terminator makes Broken end at the edge of the block, with
    // neither a zero byte nor a text after it.
    ASSERT_TRUE(FmtSetBlockProperty(&host.list, PROP_TEXTS, texts, sizeof texts - 1));
    FmtSetIntProperty(&host.list, PROP_ORNT, 3);
    FmtSetIntProperty(&host.list, PROP_SRGB, 7);  // no such intent: not kept
    fmt::MetadataRecord record{};
    ASSERT_TRUE(fmt::MetadataFromProperties(host.list, record));
    // The separate orientation property, 3, wins over the 6 inside the Exif block.
    EXPECT_EQ(fmt::ExifOrientation(record.Exif.Data, record.Exif.Length), 3u);
    EXPECT_FALSE(record.HasSrgb);
    uint32_t offset = 0;
    const char *text = nullptr;
    std::vector<std::string> seen;
    // NextNamedText moves offset on at each call and returns null at the end, so offset must start
    // at 0 and be left alone between calls.
    for (const char *keyword; (keyword = fmt::NextNamedText(record, offset, &text));)
        seen.push_back(std::string(keyword) + "=" + text);
    EXPECT_EQ(seen, (std::vector<std::string>{"Make=Nikon", "Empty="}));

    HostList out;
    ASSERT_TRUE(fmt::MetadataToProperties(record, out.list));
    EXPECT_EQ(out.Int(PROP_ORNT), 3u);
    const Property *block = out.Find(PROP_EXIF);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Type, PROP_BLOCK);
    // A block property carries its address in the integer Value, hence the cast. The size matches
    // the original because changing the orientation did not resize the block.
    EXPECT_EQ(FmtBlockSize(reinterpret_cast<void *>(block->Value)), exif.size());
    fmt::ReleaseMetadata(record);
}

TEST(MetadataRecord, OrientationWithoutExifMakesOne)
{
    HostList host;
    FmtSetIntProperty(&host.list, PROP_ORNT, 5);
    fmt::MetadataRecord record{};
    ASSERT_TRUE(fmt::MetadataFromProperties(host.list, record));
    EXPECT_EQ(fmt::ExifOrientation(record.Exif.Data, record.Exif.Length), 5u);
    fmt::ReleaseMetadata(record);
    // The same record is filled again after its release, so the zero length below also shows that
    // nothing of the first block is left in it.
    FmtSetIntProperty(&host.list, PROP_ORNT, 1);  // the default needs no block
    ASSERT_TRUE(fmt::MetadataFromProperties(host.list, record));
    EXPECT_EQ(record.Exif.Length, 0u);
}

TEST(MetadataRecord, BlocksAreBounded)
{
    fmt::ByteRun run{};
    std::vector<uint8_t> mib(1 << 20, 7);
    // Sixteen runs of 1 << 20 bytes come to 16777216, exactly the limit, so the last of them must
    // still fit. The single byte after that is refused and must leave the length unchanged.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(fmt::AppendBytes(run, mib.data(), uint32_t(mib.size())));
    EXPECT_FALSE(fmt::AppendBytes(run, mib.data(), 1));
    EXPECT_EQ(run.Length, fmt::kMaxMetadataBytes);
    fmt::ClearBytes(run);
}

}  // namespace
