// Metadata through the entry points, for hosts that ask for it: what PNG, JNG and JPEG files hold
// (checked against libpng and libjpeg reading the same files) reaches the host, and a save writes
// it back where each format keeps it. Hosts that do not ask see none of it, in either direction.
#include <gtest/gtest.h>

#include <png.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <jpeglib.h>
#include <cstdlib>
#include <map>
#include <string>

#include "png_fixtures.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testhost::Properties;

constexpr uint32_t kMetadata = FMT_OPTIONS(FMT_OPT_METADATA);

// What one decode leaves behind. If fmt_GetPageInfo fails, only answer is set and the other fields
// keep their defaults; if fmt_DecodePage fails, size and kind are already filled in.
struct Decoded {
    uint32_t answer = 0, width = 0, height = 0, kind = 0, flags = 0;
    testhost::Bitmap bitmap;
    Bytes palette = Bytes(1024);
    uint32_t colours = 0;
    Properties properties{8};
};

// Asks for the page info first, because the bitmap has to be sized from it before the decoder can
// write pixels. Both calls use the same handle and page 0, and d.answer holds the answer of the
// last call made.
void Decode(uint32_t kind, uint32_t value, const Bytes &file, Decoded &d)
{
    testhost::MemoryStream stream(file);
    testhost::Handle h(kind, testhost::Functions(&stream), value);
    PageInfo info{};
    d.answer = fmt_GetPageInfo(h.get(), 0, &info);
    if (FMT_IS_ERROR(d.answer)) return;
    d.width = info.Width;
    d.height = info.Height;
    d.kind = info.PixelKind;
    d.bitmap = testhost::Bitmap(info.Width, info.Height, testhost::BitsPerPixel(info.PixelKind));
    d.answer = fmt_DecodePage(h.get(), 0, d.bitmap.bits.data(), d.palette.data(), &d.colours, d.properties.get(),
                              &d.flags);
}

// Writes an RGB page through the save check and the encoder; the extra properties ride along.
Bytes Encode(uint32_t kind, uint32_t value, Properties &p, uint32_t width = 16, uint32_t height = 8)
{
    testhost::MemoryStream stream;
    testhost::Handle h(kind, testhost::Functions(&stream), value);
    // This changes the caller's own properties, so p comes back with PROP_BPP set to 24.
    p.SetInt(PROP_BPP, 24);
    uint32_t pixelKind = 0, colours = 0, flags = 0;
    EXPECT_EQ(fmt_VerifySaveFMT(h.get(), p.get(), &pixelKind, &colours, &flags), 0u);
    // The pixels depend only on position and wrap modulo 256, so two calls with the same size
    // compress the same picture. Tests that compare whole files byte for byte rely on that.
    testhost::Bitmap b(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < width * 3; ++i) b.row(y)[i] = uint8_t(i * 7 + y * 31);
    EXPECT_EQ(fmt_EncodePage(h.get(), p.get(), width, height, b.bits.data(), nullptr, 0, 0), 0u);
    return stream.data;
}

// A missing property and one of another type both give an empty result, which the comparisons
// below treat as "no such block". Value holds the block's address as an integer, and the length is
// found by FmtBlockSize from the data pointer.
Bytes BlockOf(const Properties &p, uint32_t key)
{
    const Property *r = p.Find(key);
    if (!r || r->Type != PROP_BLOCK) return {};
    auto *data = reinterpret_cast<const uint8_t *>(r->Value);
    return Bytes(data, data + FmtBlockSize(data));
}

// The ASSERT leaves only this helper: a failed set marks the test as failed, but the caller
// carries on.
void SetBlock(Properties &p, uint32_t key, const Bytes &data)
{
    ASSERT_TRUE(FmtSetBlockProperty(&p.list(), key, data.data(), uint32_t(data.size())));
}

// Code points 0x80 to 0xFF take two bytes in UTF-8: the upper two bits go into the first and the
// lower six into the second. So 0xE9 becomes 0xC3 0xA9, while ASCII passes unchanged.
std::string Latin1ToUtf8(const std::string &latin1)
{
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- libpng as the independent reader ----

struct PngMetadata {
    // An absent chunk leaves its field empty. chrm holds eight numbers of four bytes each, 32
    // bytes in all, when there is a cHRM chunk.
    Bytes icc, exif, chrm;
    bool hasGamma = false, hasSrgb = false;
    // Gamma is in PNG's units of 1/100000, so 45455 means 0.45455. Zero is also the default, so
    // hasGamma and hasSrgb tell a stored zero from none.
    uint32_t gamma = 0, srgb = 0;
    std::multimap<std::string, std::string> texts;  // keyword to UTF-8 text
};

// The cursor of libpng's read callback. It borrows the file, which must outlive the read.
struct PngReadSource {
    const Bytes *file;
    size_t at;
};

PngMetadata ReadWithLibpng(const Bytes &file)
{
    PngMetadata m;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    PngReadSource source{&file, 0};
    // libpng reports a fatal error by jumping back here with a nonzero value, so this has to be in
    // place before reading starts. The branch frees the structs and fails the test.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        ADD_FAILURE() << "libpng failed";
        return m;
    }
    // libpng expects exactly n bytes or an error. png_error does not return, so the copy below is
    // not reached when the file is too short.
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto *s = static_cast<PngReadSource *>(png_get_io_ptr(p));
        if (s->at + n > s->file->size()) png_error(p, "short");
        std::memcpy(out, s->file->data() + s->at, n);
        s->at += n;
    });
    // Profiles are compared byte for byte, not judged.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // Lets libpng treat recoverable chunk errors as warnings, so that such a file is still read to
    // its end.
    png_set_benign_errors(png, 1);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    for (png_infop i : {info, end}) {
        png_charp name;
        int compression;
        png_bytep profile;
        png_uint_32 length;
        // The getters return zero for a chunk that is not there, and the field then keeps its
        // default.
        if (png_get_iCCP(png, i, &name, &compression, &profile, &length)) m.icc.assign(profile, profile + length);
        png_bytep exif;
        if (png_get_eXIf_1(png, i, &length, &exif)) m.exif.assign(exif, exif + length);
        png_fixed_point g;
        if (png_get_gAMA_fixed(png, i, &g)) {
            m.hasGamma = true;
            m.gamma = uint32_t(g);
        }
        int intent;
        if (png_get_sRGB(png, i, &intent)) {
            m.hasSrgb = true;
            m.srgb = uint32_t(intent);
        }
        png_fixed_point c[8];
        // The values come as x and y of white, red, green and blue, the order they have in the
        // chunk. Writing each back high byte first rebuilds the chunk's data: 31270 becomes 00 00
        // 7A 26.
        if (png_get_cHRM_fixed(png, i, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
            m.chrm.clear();
            for (png_fixed_point v : c)
                for (int shift = 24; shift >= 0; shift -= 8) m.chrm.push_back(uint8_t(uint32_t(v) >> shift));
        }
        png_textp texts;
        int count = png_get_text(png, i, &texts, nullptr);
        for (int t = 0; t < count; ++t) {
            // Only iTXt texts are UTF-8 already. tEXt and zTXt hold Latin-1 and are converted, so
            // that all texts compare in one encoding.
            bool utf8 = texts[t].compression == PNG_ITXT_COMPRESSION_NONE || texts[t].compression == PNG_ITXT_COMPRESSION_zTXt;
            std::string text = utf8 ? texts[t].text : Latin1ToUtf8(texts[t].text);
            m.texts.emplace(Latin1ToUtf8(texts[t].key), text);
        }
        if (i == info) {
            // png_read_png hands the end chunks to the same info too; read them only once.
            break;
        }
    }
    png_destroy_read_struct(&png, &info, &end);
    return m;
}

// The position is the slot number passed to PROP_TEXT, so the order matters: slot 0 is the title,
// and slot 9 is the comment that the JPEG tests use. ModuleTexts repeats the count of 11 in its
// loop.
const char *const kSlotKeywords[11] = {"Title",  "Author",     "Description", "Copyright", "Creation Time",
                                       "Software", "Disclaimer", "Warning",     "Source",    "Comment",
                                       "Annotation"};

// Every text the module handed over: the slots under their keywords, then the named texts.
std::multimap<std::string, std::string> ModuleTexts(const Properties &p)
{
    std::multimap<std::string, std::string> texts;
    for (uint32_t slot = 0; slot < 11; ++slot)
        if (p.Has(PROP_TEXT(slot))) texts.emplace(kSlotKeywords[slot], p.Text(PROP_TEXT(slot)));
    // The block is a run of keyword, zero, text, zero. For "Lens\0fifty\0", at goes from 0 to 5
    // and then to 11, the size, which ends the loop. Each string is found by its terminator, so
    // the block must end in a zero byte; an empty text is just that zero.
    Bytes named = BlockOf(p, PROP_TEXTS);
    for (size_t at = 0; at < named.size();) {
        std::string keyword(reinterpret_cast<const char *>(&named[at]));
        at += keyword.size() + 1;
        std::string text(reinterpret_cast<const char *>(&named[at]));
        at += text.size() + 1;
        texts.emplace(keyword, text);
    }
    return texts;
}

// The slots keep the last text of a keyword; libpng keeps them all. Compare the last of each.
std::map<std::string, std::string> LastOfEach(const std::multimap<std::string, std::string> &texts)
{
    std::map<std::string, std::string> last;
    // A multimap keeps equal keys in the order they were inserted, so the assignment that remains
    // is the last text added.
    for (const auto &t : texts) last[t.first] = t.second;
    return last;
}

// PNG carries XMP as a text under this reserved keyword. With no such text the result is empty,
// which equals what BlockOf gives for a missing block.
std::string XmpOf(const std::multimap<std::string, std::string> &texts)
{
    auto it = texts.find("XML:com.adobe.xmp");
    return it == texts.end() ? std::string() : it->second;
}

void ExpectSameAsLibpng(const Properties &p, const PngMetadata &ref, const std::string &name)
{
    EXPECT_EQ(BlockOf(p, PROP_ICCP), ref.icc) << name;
    EXPECT_EQ(BlockOf(p, PROP_EXIF), ref.exif) << name;
    EXPECT_EQ(BlockOf(p, PROP_CHRM), ref.chrm) << name;
    // Presence is compared separately from the value, so a property handed over without its chunk
    // fails here even though the value check is skipped.
    EXPECT_EQ(p.Has(PROP_GAMA), ref.hasGamma) << name;
    if (ref.hasGamma) {
        EXPECT_EQ(p.Int(PROP_GAMA), ref.gamma) << name;
    }
    EXPECT_EQ(p.Has(PROP_SRGB), ref.hasSrgb) << name;
    if (ref.hasSrgb) {
        EXPECT_EQ(p.Int(PROP_SRGB), ref.srgb) << name;
    }
    std::multimap<std::string, std::string> expected = ref.texts;
    Bytes xmp = BlockOf(p, PROP_XMP);
    EXPECT_EQ(std::string(xmp.begin(), xmp.end()), XmpOf(expected)) << name;
    // The module hands XMP over as a block of its own, not among the texts, so it has to leave the
    // expected texts before they are compared.
    expected.erase("XML:com.adobe.xmp");
    EXPECT_EQ(LastOfEach(ModuleTexts(p)), LastOfEach(expected)) << name;
}

class PngSuiteMetadata : public testing::TestWithParam<std::string> {};

// Every corpus PNG that decodes: what the module hands over is what libpng reads, and a save of it
// holds the same again for libpng.
TEST_P(PngSuiteMetadata, MatchesLibpngAndSurvivesASave)
{
    Bytes file = testhost::ReadFile(testhost::CorpusPath("png/" + GetParam()));
    Decoded d;
    Decode(FMT_KIND_PNG, kMetadata, file, d);
    // A file the module refuses counts as skipped, not failed, because there is no metadata to
    // compare.
    if (FMT_IS_ERROR(d.answer)) GTEST_SKIP() << "not decoded";
    PngMetadata ref = ReadWithLibpng(file);
    ExpectSameAsLibpng(d.properties, ref, GetParam());

    Properties save;
    for (int32_t i = 0; i < d.properties.list().Count; ++i) {
        const Property &r = d.properties.list().Items[i];
        if (r.Type == PROP_BLOCK) SetBlock(save, r.Key, BlockOf(d.properties, r.Key));
        if (r.Type == PROP_STRING) save.SetString(r.Key, reinterpret_cast<const char *>(r.Value));
        // Depth and greyness describe the source's pixels, but Encode writes its own 24-bit RGB
        // page whatever the source was. Carrying these two over could contradict that page.
        if (r.Type == PROP_INT && r.Key != PROP_BPP && r.Key != PROP_GRAY) save.SetInt(r.Key, uint32_t(r.Value));
    }
    Bytes written = Encode(FMT_KIND_PNG, kMetadata, save);
    PngMetadata again = ReadWithLibpng(written);
    EXPECT_EQ(again.icc, ref.icc);
    EXPECT_EQ(again.exif, ref.exif);
    EXPECT_EQ(again.chrm, ref.chrm);
    EXPECT_EQ(again.gamma, ref.gamma);
    // A save with an ICC profile is expected to leave the sRGB chunk out, so sRGB survives only
    // where the source had no profile.
    EXPECT_EQ(again.hasSrgb, ref.hasSrgb && ref.icc.empty());
    EXPECT_EQ(LastOfEach(again.texts), LastOfEach(ref.texts));
}

std::vector<std::string> CorpusPngs()
{
    // Files that are not in the corpus folder are left out, so a partial corpus gives fewer tests
    // instead of failing ones.
    std::vector<std::string> names;
    for (const char *n : {"ccwn2c08.png", "ccwn3p08.png", "cdfn2c08.png", "ch1n3p04.png", "cm0n0g04.png", "cm7n0g04.png",
                          "ct0n0g04.png", "ct1n0g04.png", "cten0g04.png", "ctfn0g04.png", "ctgn0g04.png",
                          "cthn0g04.png", "ctjn0g04.png", "ctzn0g04.png", "exif2c08.png", "g03n2c08.png",
                          "g10n0g16.png", "basn2c08.png", "f99n0g04.png", "pp0n6a08.png", "ps2n2c16.png"})
        if (std::filesystem::exists(testhost::CorpusPath(std::string("png/") + n))) names.push_back(n);
    return names;
}

// Test names may hold only letters, digits and underscores, so the extension is cut off:
// ccwn2c08.png becomes ccwn2c08. The first eight characters must therefore differ between files.
INSTANTIATE_TEST_SUITE_P(Corpus, PngSuiteMetadata, testing::ValuesIn(CorpusPngs()),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param.substr(0, 8); });

// An RGB display profile libpng's checks accept: a header, a white point tag and filler bytes.
Bytes SampleProfile()
{
    Bytes icc(2048, 0);
    // ICC numbers are stored high byte first: put(0, 2048) writes 00 00 08 00.
    auto put = [&icc](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) icc[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // The filler starts where the only tag ends, 144 + 20 = 164, so it cannot touch the header,
    // the tag table or the tag.
    for (size_t i = 164; i < icc.size(); ++i) icc[i] = uint8_t(i * 13);
    put(0, uint32_t(icc.size()));
    put(8, 0x02100000);
    // Three four-letter fields in a row: device class, colour space and connection space. The
    // class "mntr" is what the exiftool test looks for later.
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    std::memcpy(&icc[36], "acsp", 4);
    // The numbers are 16.16 fixed point: 0x00010000 is 1.0, and 0x0000F6D6 is 63190 / 65536, about
    // 0.9642.
    const uint32_t d50[3] = {0x0000F6D6, 0x00010000, 0x0000D32D};
    put(128, 1);  // one tag: wtpt, an XYZ value at 144
    std::memcpy(&icc[132], "wtpt", 4);
    put(136, 144);
    put(140, 20);
    std::memcpy(&icc[144], "XYZ ", 4);
    // The same white goes into the header at 68 and into the tag at 152, which is 144 plus the
    // tag's four-byte type and four reserved bytes.
    for (int i = 0; i < 3; ++i) {
        put(68 + 4 * i, d50[i]);
        put(152 + 4 * i, d50[i]);
    }
    return icc;
}

TEST(PngMetadata, EveryKindOfBlockIsWrittenAndReadBack)
{
    Properties p;
    Bytes icc = SampleProfile();
    ASSERT_FALSE(icc.empty());
    // A big-endian TIFF block whose directory, at offset 8, has one entry: tag 0x0112
    // (orientation), type 3 (short), count 1, value 6. The last four zeros say that no other
    // directory follows.
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\xE2\x82\xAC</x:xmpmeta>";
    // An empty text is a text too: gdk-pixbuf's save test round-trips one.
    const char named[] = "Camera\0caf\xC3\xA9\0Empty\0\0Motto\0\xE2\x82\xAC only\0";
    SetBlock(p, PROP_ICCP, icc);
    SetBlock(p, PROP_EXIF, exif);
    SetBlock(p, PROP_XMP, Bytes(xmp.begin(), xmp.end()));
    // sizeof counts the terminator that the literal adds by itself, and the - 1 drops it. The
    // zeros written out in the literal belong to the block and stay.
    SetBlock(p, PROP_TEXTS, Bytes(named, named + sizeof named - 1));
    p.SetInt(PROP_GAMA, 45455);
    p.SetString(PROP_TEXT(0), "T\xC3\xADtulo");
    Bytes file = Encode(FMT_KIND_PNG, kMetadata, p);

    PngMetadata ref = ReadWithLibpng(file);
    EXPECT_EQ(ref.icc, icc);
    EXPECT_EQ(ref.exif, exif);
    EXPECT_EQ(ref.gamma, 45455u);
    EXPECT_EQ(XmpOf(ref.texts), xmp);
    EXPECT_EQ(ref.texts.find("Camera")->second, "caf\xC3\xA9");
    EXPECT_EQ(ref.texts.find("Motto")->second, "\xE2\x82\xAC only");
    // An ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(ref.texts.find("Empty"), ref.texts.end());
    EXPECT_EQ(ref.texts.find("Empty")->second, "");
    EXPECT_EQ(ref.texts.find("Title")->second, "T\xC3\xADtulo");
    // Texts that fit Latin-1 go as tEXt, the others as iTXt.
    EXPECT_NE(pngtest::FindChunk(file, "tEXt"), SIZE_MAX);
    EXPECT_NE(pngtest::FindChunk(file, "iTXt"), SIZE_MAX);

    Decoded d;
    Decode(FMT_KIND_PNG, kMetadata, file, d);
    ASSERT_EQ(d.answer, 0u);
    ExpectSameAsLibpng(d.properties, ref, "written");
    // No orientation was set as a property: the 6 comes from the tag inside the Exif block.
    EXPECT_EQ(d.properties.Int(PROP_ORNT), 6u);
}

TEST(PngMetadata, HostsThatDoNotAskSeeTodaysFiles)
{
    Properties plain, extra;
    // Both sides carry the same title, so the Exif block and the gamma are the only differences.
    // The saves below must be identical byte for byte, which shows that a handle without the
    // option ignores both.
    plain.SetString(PROP_TEXT(0), "same");
    extra.SetString(PROP_TEXT(0), "same");
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    SetBlock(extra, PROP_EXIF, exif);
    extra.SetInt(PROP_GAMA, 45455);
    EXPECT_EQ(Encode(FMT_KIND_PNG, 0, plain), Encode(FMT_KIND_PNG, 0, extra));
    EXPECT_EQ(Encode(FMT_KIND_JPEG, 0, plain), Encode(FMT_KIND_JPEG, 0, extra));

    Bytes file = Encode(FMT_KIND_PNG, kMetadata, extra);
    // None of these values asks for metadata. The third is the metadata bit without the
    // FMT_OPTIONS wrapping, which must not count as asking.
    for (uint32_t value : {0u, 1u, uint32_t(FMT_OPT_METADATA), FMT_OPTIONS(FMT_OPT_ALPHA)}) {
        Decoded d;
        Decode(FMT_KIND_PNG, value, file, d);
        EXPECT_FALSE(d.properties.Has(PROP_EXIF)) << value;
        EXPECT_FALSE(d.properties.Has(PROP_GAMA)) << value;
    }
}

TEST(PngMetadata, HostileChunksAreDroppedAndTheImageDecodes)
{
    const Bytes rows = pngtest::FilteredRows({Bytes(4, 0x55), Bytes(4, 0xAA)});
    Bytes bomb(64u << 20, 0);  // inflates far past the block bound
    Bytes packedBomb = pngtest::Deflate(bomb, 9);
    // An iCCP chunk begins with the profile name, its zero and the compression method 0; the zlib
    // stream follows.
    Bytes iccp = {'p', 0, 0};
    iccp.insert(iccp.end(), packedBomb.begin(), packedBomb.end());
    // An iTXt chunk begins with the keyword and its zero, then compression flag 1 and method 0,
    // then an empty language and an empty translated keyword, each just a zero.
    Bytes itxt = {'k', 0, 1, 0, 0, 0};
    itxt.insert(itxt.end(), packedBomb.begin(), packedBomb.end());
    // Each case breaks one rule of its chunk. PNG keywords have at most 79 letters, and the one of
    // 90 also lacks its zero; 0xC3 opens a two-byte UTF-8 sequence that never continues; sRGB
    // intents run from 0 to 3; cHRM needs 32 bytes.
    struct Case {
        const char *name, *type;
        Bytes data;
    } cases[] = {{"iCCP bomb", "iCCP", iccp},
                 {"compressed iTXt bomb", "iTXt", itxt},
                 {"iCCP without its method", "iCCP", {'p', 0}},
                 {"iCCP with damaged zlib", "iCCP", {'p', 0, 0, 0x78, 0x9C, 1, 2, 3}},
                 {"iTXt without fields", "iTXt", {'k', 0, 0}},
                 {"iTXt with unknown compression", "iTXt", {'k', 0, 1, 7, 0, 0, 'x'}},
                 {"iTXt that is no UTF-8", "iTXt", {'k', 0, 0, 0, 0, 0, 0xC3}},
                 {"keyword of 90 letters", "iTXt", Bytes(90, 'k')},
                 {"sRGB intent 9", "sRGB", {9}},
                 {"cHRM too short", "cHRM", {1, 2, 3}}};
    for (const Case &c : cases) {
        pngtest::PngBuilder b;
        // The chunk goes between IHDR and IDAT, because iCCP, sRGB and cHRM must come before the
        // image data.
        b.Ihdr(4, 2, 8, 0).Chunk(c.type, c.data).Idat(pngtest::Deflate(rows)).Iend();
        Decoded d;
        Decode(FMT_KIND_PNG, kMetadata, b.bytes(), d);
        EXPECT_EQ(d.answer, 0u) << c.name;
        EXPECT_FALSE(d.properties.Has(PROP_ICCP)) << c.name;
        EXPECT_FALSE(d.properties.Has(PROP_TEXTS)) << c.name;
        EXPECT_FALSE(d.properties.Has(PROP_SRGB)) << c.name;
        EXPECT_FALSE(d.properties.Has(PROP_CHRM)) << c.name;
        // The second row was filled with 0xAA, so this shows that the pixels after the bad chunk
        // were really decoded, not merely that the call succeeded.
        EXPECT_EQ(d.bitmap.row(1)[0], 0xAA) << c.name;
    }
}

TEST(JngMetadata, ProfileAndTextsSurviveASave)
{
    Properties p;
    Bytes icc = SampleProfile();
    SetBlock(p, PROP_ICCP, icc);
    const char named[] = "Lens\0fifty\0";
    SetBlock(p, PROP_TEXTS, Bytes(named, named + sizeof named - 1));
    Bytes file = Encode(FMT_KIND_JNG, kMetadata, p);
    Decoded d;
    Decode(FMT_KIND_JNG, kMetadata, file, d);
    ASSERT_EQ(d.answer, 0u);
    // There is no independent reader here: the blocks are compared with what went into the save,
    // so the order and the terminators of the texts must survive too.
    EXPECT_EQ(BlockOf(d.properties, PROP_ICCP), icc);
    EXPECT_EQ(BlockOf(d.properties, PROP_TEXTS), Bytes(named, named + sizeof named - 1));
}

// What other tools read from the files the module writes: exiftool the orientation and gamma, and
// ImageMagick the profile, the orientation of a JPEG and the gamma of a PNG.
std::string ToolOutput(const std::string &command, const Bytes &file, const std::string &name)
{
    std::string folder = std::string(FMT_BINARY_DIR) + "/metadata-readers";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::string path = folder + "/" + name, out = path + ".txt";
    testhost::WriteFile(path, file);
    // The tool's error messages go into the same output file. A nonzero exit, as from a tool that
    // is not installed, gives "(failed)", which contains none of the texts searched for, so the
    // test fails. Path and name stand in single quotes and must not contain any.
    if (std::system((command + " '" + path + "' >'" + out + "' 2>&1").c_str()) != 0) return "(failed)";
    Bytes text = testhost::ReadFile(out);
    return std::string(text.begin(), text.end());
}

TEST(MetadataReaders, ExiftoolAndImageMagickReadWhatIsWritten)
{
    Properties p;
    SetBlock(p, PROP_ICCP, SampleProfile());
    p.SetInt(PROP_ORNT, 6);
    p.SetInt(PROP_GAMA, 45455);
    Bytes png = Encode(FMT_KIND_PNG, kMetadata, p), jpeg = Encode(FMT_KIND_JPEG, kMetadata, p);
    for (const auto &file : {std::make_pair(png, std::string("m.png")), std::make_pair(jpeg, std::string("m.jpg"))}) {
        // With -n, exiftool prints the stored number instead of a phrase. It also pads the tag
        // names to a fixed column, so the spaces in the expected strings matter.
        std::string exif = ToolOutput("exiftool -n -Orientation -ProfileClass", file.first, file.second);
        EXPECT_NE(exif.find("Orientation                     : 6"), std::string::npos) << exif;
        EXPECT_NE(exif.find("Profile Class                   : mntr"), std::string::npos) << exif;
        std::string magick = ToolOutput("identify -verbose", file.first, file.second);
        // 2048 is the size of SampleProfile, so a change there has to be made here as well.
        EXPECT_NE(magick.find("Profile-icc: 2048 bytes"), std::string::npos) << magick;
    }
    // ImageMagick names the orientation instead of numbering it; RightTop is its word for 6.
    EXPECT_NE(ToolOutput("identify -verbose", jpeg, "o.jpg").find("Orientation: RightTop"), std::string::npos);
    EXPECT_NE(ToolOutput("identify -verbose", png, "g.png").find("Gamma: 0.45455"), std::string::npos);
    EXPECT_NE(ToolOutput("pngcheck", png, "c.png").find("OK"), std::string::npos);
}

// ---- libjpeg as the independent reader ----

struct JpegFacts {
    Bytes icc, exif, xmp;
    std::string comment;
    // A unit of -1 means that the file has no JFIF marker. Otherwise 0 gives only a pixel aspect
    // ratio, 1 means dots per inch and 2 dots per centimetre.
    int unit = -1, x = 0, y = 0;
    bool progressive = false;
    int h = 0, v = 0;
    std::vector<uint16_t> luminance;
};

JpegFacts ReadWithLibjpeg(const Bytes &file)
{
    JpegFacts f;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    // libjpeg's standard handler ends the process on a fatal error, so this reader must be given
    // files that libjpeg can read.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    // libjpeg drops these segments unless told to keep them before the header is read. 0xFFFF is
    // at least as long as a segment can be, so none is cut short.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    // Reads up to the start of the first scan, so a profile placed after the frame header is still
    // collected. No pixels are decoded.
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        Bytes data(m->data, m->data + m->data_length);
        if (m->marker == JPEG_COM && f.comment.empty()) f.comment.assign(data.begin(), data.end());
        // The first comment and the first Exif segment win. The six-byte prefix is removed,
        // because the host's Exif block starts at the TIFF header.
        if (m->marker == JPEG_APP0 + 1 && data.size() > 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0 && f.exif.empty())
            f.exif.assign(data.begin() + 6, data.end());
        // The 29 bytes are the 28 characters of the XMP signature and its terminating zero.
        if (m->marker == JPEG_APP0 + 1 && data.size() > 29 && std::memcmp(data.data(), "http://ns.adobe.com/xap/1.0/", 29) == 0)
            f.xmp.assign(data.begin() + 29, data.end());
    }
    JOCTET *icc = nullptr;
    unsigned int length = 0;
    // libjpeg joins the APP2 chunks into one buffer from malloc, which the caller has to free.
    // Without a profile the pointer stays null, and free accepts that.
    if (jpeg_read_icc_profile(&info, &icc, &length)) f.icc.assign(icc, icc + length);
    free(icc);
    if (info.saw_JFIF_marker) {
        f.unit = info.density_unit;
        f.x = info.X_density;
        f.y = info.Y_density;
    }
    f.progressive = info.progressive_mode;
    f.h = info.comp_info[0].h_samp_factor;
    f.v = info.comp_info[0].v_samp_factor;
    f.luminance.assign(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_decompress(&info);
    return f;
}

// Re-saving a decoded JPEG page with the properties it came with.
Bytes Resave(const Decoded &d)
{
    testhost::MemoryStream stream;
    testhost::Handle h(FMT_KIND_JPEG, testhost::Functions(&stream), kMetadata);
    // The save gets the very list that the decode filled, not a filtered copy as in the PNG test,
    // so depth and greyness go along and match the decoded page.
    PageProperties *p = const_cast<Properties &>(d.properties).get();
    uint32_t kind = 0, colours = 0, flags = 0;
    EXPECT_EQ(fmt_VerifySaveFMT(h.get(), p, &kind, &colours, &flags), 0u);
    EXPECT_EQ(fmt_EncodePage(h.get(), p, d.width, d.height, d.bitmap.bits.data(), nullptr, 0, 0), 0u);
    return stream.data;
}

class JpegCorpusMetadata : public testing::TestWithParam<std::string> {};

TEST_P(JpegCorpusMetadata, MatchesLibjpegAndSurvivesASave)
{
    Bytes file = testhost::ReadFile(testhost::CorpusPath("jpeg/" + GetParam()));
    Decoded d;
    Decode(FMT_KIND_JPEG, kMetadata, file, d);
    ASSERT_FALSE(FMT_IS_ERROR(d.answer));
    JpegFacts ref = ReadWithLibjpeg(file);
    EXPECT_EQ(BlockOf(d.properties, PROP_ICCP), ref.icc);
    EXPECT_EQ(BlockOf(d.properties, PROP_EXIF), ref.exif);
    EXPECT_EQ(BlockOf(d.properties, PROP_XMP), ref.xmp);
    EXPECT_EQ(d.properties.Int(PROP_PROG), ref.progressive ? 1u : 0u);
    if (!ref.comment.empty()) {
        // Only presence is checked here; the text itself is compared further down, once the page
        // has been saved.
        EXPECT_TRUE(d.properties.Has(PROP_TEXT(9)));
    }

    JpegFacts again = ReadWithLibjpeg(Resave(d));
    EXPECT_EQ(again.icc, ref.icc);
    EXPECT_EQ(again.exif, ref.exif);
    EXPECT_EQ(again.xmp, ref.xmp);
    EXPECT_EQ(again.progressive, ref.progressive);
    // Sampling factors say how the chroma is reduced against the luminance, so they are compared
    // only for colour pages. The sum packs both into one number: 2 by 1 gives 33.
    if (d.kind == PIXEL_RGB) {
        EXPECT_EQ(again.h * 16 + again.v, ref.h * 16 + ref.v);
    }
    // With unit 0 or no JFIF marker there is no real density to keep. For the other two units the
    // value may move by one in rounding.
    if (ref.unit == 1 || ref.unit == 2) {
        EXPECT_EQ(again.unit, ref.unit);
        EXPECT_NEAR(again.x, ref.x, 1);
        EXPECT_NEAR(again.y, ref.y, 1);
    }
    // The saved file's tables are those of the quality estimated for the source.
    Decoded reread;
    Decode(FMT_KIND_JPEG, kMetadata, Resave(d), reread);
    EXPECT_NEAR(double(reread.properties.Int(PROP_CLEV)), double(d.properties.Int(PROP_CLEV)), 1.0);
    if (!ref.comment.empty()) {
        // The expected text is the one handed to the host, since that is what the save was given,
        // not the raw bytes of the source's comment.
        EXPECT_EQ(again.comment, d.properties.Text(PROP_TEXT(9)));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, JpegCorpusMetadata,
                         testing::Values("icc-after-SOF.jpg", "dpi300.jpg", "jfif_unit_cm.jpg", "photoshop-200dpi.jpg",
                                         "flower.jpg", "hopper.jpg", "progressive.jpg", "testorig.jpg"),
                         [](const testing::TestParamInfo<std::string> &i) {
                             // The name is cut at the first dot and other characters become
                             // underscores, as test names require: photoshop-200dpi.jpg becomes
                             // photoshop_200dpi. The results must stay distinct.
                             std::string n = i.param.substr(0, i.param.find('.'));
                             for (char &c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

TEST(JpegMetadata, QualityDensityAndCodingAreKept)
{
    Properties p;
    p.SetInt(PROP_CLEV, 95);
    p.SetInt(PROP_DPIX, 300);
    p.SetInt(PROP_DPIY, 300);
    p.SetInt(PROP_PROG, 1);
    p.SetInt(PROP_SAMP, 0x11);
    p.SetInt(PROP_ORNT, 6);
    p.SetString(PROP_TEXT(9), "a comment");
    // A segment carries at most 65533 bytes, 14 of them the ICC chunk header, which leaves 65519:
    // 65519 + 65519 + 18962 = 150000. The profile therefore tests splitting on save and joining on
    // both readers' side.
    Bytes icc(150000);  // three APP2 chunks
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 13);
    SetBlock(p, PROP_ICCP, icc);
    Bytes file = Encode(FMT_KIND_JPEG, kMetadata, p, 40, 24);
    JpegFacts f = ReadWithLibjpeg(file);
    EXPECT_EQ(f.unit, 1);
    EXPECT_EQ(f.x, 300);
    EXPECT_TRUE(f.progressive);
    // The sampling of 0x11 asked for above means one by one, that is, chroma at full resolution.
    EXPECT_EQ(f.h, 1);
    EXPECT_EQ(f.icc, icc);
    EXPECT_EQ(f.comment, "a comment");
    Decoded d;
    Decode(FMT_KIND_JPEG, kMetadata, file, d);
    // JPEG has no standard field for the quality, so the 95 has to be worked back from the
    // quantization tables. It must be exact here, while the corpus test allows a difference of
    // one.
    EXPECT_EQ(d.properties.Int(PROP_CLEV), 95u);
    EXPECT_EQ(d.properties.Int(PROP_DPIX), 300u);
    EXPECT_EQ(d.properties.Int(PROP_ORNT), 6u);
    EXPECT_EQ(d.properties.Int(PROP_SAMP), 0x11u);
    EXPECT_EQ(d.properties.Text(PROP_TEXT(9)), "a comment");
}

}  // namespace
