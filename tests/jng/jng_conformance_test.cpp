// Every corpus JNG, and rearrangements of their chunks, against the independent reference: the
// module's pixels byte for byte, through reads of every size, with the page described as the file says.
#include <gtest/gtest.h>

#include <cstring>

#include "jng_fixtures.h"

using namespace jngtest;
using namespace testhost;

namespace {

// What the tests expect of one corpus file: kind is the pixel kind in the page information, bpp
// the PROP_BPP value, which stays 24 or 8 when the file has alpha, and pngAlpha tells whether
// decoding reports progress.
struct CorpusRow {
    const char *name;
    uint32_t kind;
    uint32_t bpp;
    bool pngAlpha;
};

const CorpusRow kCorpus[] = {
    {"colour.jng", PIXEL_RGB, 24, false},
    {"grey.jng", PIXEL_GRAY, 8, false},
    {"colour_alpha_png.jng", PIXEL_RGB, 24, true},         // 8-bit IDAT alpha before the JDAT
    {"grey_alpha_png.jng", PIXEL_GRAY, 8, true},
    {"binary_alpha.jng", PIXEL_RGB, 24, true},             // 1-bit IDAT alpha
    {"small_alpha_png.jng", PIXEL_RGB, 24, true},
    {"colour_alpha_jpeg.jng", PIXEL_RGB, 24, false},       // JDAA before the JDAT
    {"alpha_jdaa_lower_after.jng", PIXEL_RGB, 24, false},  // JdAA after JDAT chunks of 4096 bytes
    {"alpha_png_after_jdat.jng", PIXEL_RGB, 24, true},     // IDAT after JDAT chunks of 5000 bytes
};

// Goes by the file name, since the rearrangement cases carry no pixel kind. A new grey source must
// have a name that begins with "grey".
bool JngIsGrey(const std::string &name) { return name.compare(0, 4, "grey") == 0; }

// A failed ASSERT leaves only this helper, so the caller's loop still goes on to its next file.
void ExpectMatchesReference(const Bytes &file, const std::string &what, uint32_t kind)
{
    Reference ref = DecodeReference(file);
    ASSERT_TRUE(ref.ok) << what;
    for (uint32_t readChunk : {UINT32_MAX, 4096u, 7u, 1u}) {
        SCOPED_TRACE(what + " reads of " + std::to_string(readChunk));
        DecodeOptions options;
        options.readChunk = readChunk;
        ModuleDecode got = DecodeWithModule(file, options);
        ASSERT_EQ(got.pages, 1u);
        ASSERT_EQ(got.infoAnswer, 0u);
        ASSERT_EQ(got.answer, 0u);
        EXPECT_EQ(got.info.PixelKind, kind);
        ASSERT_EQ(got.info.Width, ref.width);
        ASSERT_EQ(got.info.Height, ref.height);
        // Compared inside EXPECT_TRUE, so a mismatch does not print both pixel buffers. The sizes
        // are asserted first, which keeps a wrong width or height from showing up as a mere pixel
        // difference.
        EXPECT_TRUE(got.Pixels() == ref.pixels);
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        if (readChunk < 4096) break;  // the slow reads once are enough
    }
}

TEST(JngConformance, CorpusMatchesReference)
{
    for (const CorpusRow &row : kCorpus) ExpectMatchesReference(Corpus(row.name), row.name, row.kind);
}

TEST(JngConformance, PageDescribedAsTheFileSays)
{
    for (const CorpusRow &row : kCorpus) {
        SCOPED_TRACE(row.name);
        Properties props;
        DecodeOptions options;
        options.properties = &props;
        ModuleDecode got = DecodeWithModule(Corpus(row.name), options);
        ASSERT_EQ(got.answer, 0u);
        EXPECT_EQ(props.Int(PROP_FMT), FMT_FOURCC('J', 'N', 'G', ' '));
        EXPECT_EQ(props.Int(PROP_BPP), row.bpp);
        EXPECT_EQ(props.Int(PROP_GRAY), row.kind == PIXEL_GRAY ? 1u : 0u);
        EXPECT_EQ(props.Int(PROP_INRL), 0u);
        EXPECT_EQ(props.Int(PROP_COMP), 3u);
        EXPECT_EQ(props.Int(PROP_DPIX), 72u);
        EXPECT_EQ(props.Int(PROP_DPIY), 72u);
        if (row.kind == PIXEL_GRAY) {
            EXPECT_EQ(got.colourCount, 256u);
            EXPECT_EQ(got.flags, 0u);
            // A grey page comes with a full ramp of four-byte entries: entry 5, at byte 20, must
            // be 5, 5, 5, 255.
            for (uint32_t i = 0; i < 256; ++i) {
                const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0xFF};
                ASSERT_EQ(0, std::memcmp(&got.palette[4 * i], entry, 4)) << i;
            }
        } else {
            EXPECT_EQ(got.colourCount, 0u);
            EXPECT_EQ(got.flags, uint32_t(PAGE_RGB_ORDER));
            // A colour page has no palette, so all 1024 bytes must still hold the 0xEE filler.
            EXPECT_EQ(got.palette, Bytes(1024, 0xEE));
        }
    }
}

// The chunks of one stream cut small and dealt out among the other's: each stream's reader steps
// over the other's chunks, with texts and a pHYs among them and after them.
std::vector<Chunk> Interleave(const std::vector<Chunk> &a, const std::vector<Chunk> &b)
{
    std::vector<Chunk> out;
    // Takes one chunk from each list in turn, and the longer list's remainder follows in order.
    // Three chunks in a and one in b give a0, b0, a1, tEXt, a2. The text goes in only if one of
    // the lists has at least two chunks.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) out.push_back(a[i]);
        if (i < b.size()) out.push_back(b[i]);
        if (i == 1) out.push_back({"tEXt", Bytes{'T', 'i', 't', 'l', 'e', 0, 'x'}});
    }
    return out;
}

// Joins each stream's data, cuts it again into pieces of the given sizes and rebuilds the file
// around them. Only the first chunk, the JHDR, is carried over unchanged; other chunks of the
// source are dropped. As the JHDR still names the source's alpha compression, alphaType may swap
// JDAA and JdAA but must not turn a JPEG alpha into IDAT or the reverse.
Bytes Rearranged(const Bytes &file, const std::string &alphaType, size_t jdatPiece, size_t alphaPiece, bool alphaFirst)
{
    std::vector<Chunk> chunks = ParseChunks(file);
    std::vector<Chunk> colour = Split("JDAT", Concatenated(chunks, {"JDAT"}), jdatPiece);
    // The three types are collected together because the source may use any of them; the new
    // chunks all get alphaType.
    std::vector<Chunk> alpha = Split(alphaType, Concatenated(chunks, {"IDAT", "JDAA", "JdAA"}), alphaPiece);
    std::vector<Chunk> out = {chunks[0]};
    std::vector<Chunk> data = alphaFirst ? Interleave(alpha, colour) : Interleave(colour, alpha);
    out.insert(out.end(), data.begin(), data.end());
    Bytes phys = {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1};  // 3780 per metre: 96 dpi
    out.push_back({"pHYs", phys});
    out.push_back({"IEND", {}});
    return BuildJng(out);
}

// Besides the pixels, each rearranged file must yield the properties of the chunks added to it.
// The piece sizes have to cut at least one stream in two, or Interleave adds no text and the title
// check fails. The last case puts each alpha byte in a chunk of its own.
TEST(JngConformance, AlphaAmongTheColourChunks)
{
    struct Case {
        const char *source, *alphaType;
        size_t jdatPiece, alphaPiece;
        bool alphaFirst;
    } cases[] = {
        {"colour_alpha_png.jng", "IDAT", 3000, 300, false},
        {"colour_alpha_png.jng", "IDAT", 3000, 300, true},
        {"binary_alpha.jng", "IDAT", 20000, 100, false},
        {"grey_alpha_png.jng", "IDAT", 1000, 50, true},
        {"colour_alpha_jpeg.jng", "JDAA", 5000, 700, false},
        {"colour_alpha_jpeg.jng", "JdAA", 5000, 700, true},
        {"alpha_jdaa_lower_after.jng", "JDAA", 70000, 1, false},
    };
    for (const Case &c : cases) {
        Bytes file = Rearranged(Corpus(c.source), c.alphaType, c.jdatPiece, c.alphaPiece, c.alphaFirst);
        std::string what = std::string(c.source) + " with " + c.alphaType + (c.alphaFirst ? " first" : " second");
        ExpectMatchesReference(file, what, JngIsGrey(c.source) ? PIXEL_GRAY : PIXEL_RGB);
        Properties props;
        DecodeOptions options;
        options.properties = &props;
        // The result is dropped because the pixels were checked above; this run only fills props.
        DecodeWithModule(file, options);
        EXPECT_EQ(props.Text(PROP_TEXT(0)), "x") << what;
        // The pHYs follows the last data chunk, so 96 instead of the corpus files' 72 shows that
        // chunks after the picture data are read too.
        EXPECT_EQ(props.Int(PROP_DPIX), 96u) << what;
    }
}

// A second decoding through the same handle finds its chunks again and gives the same page.
TEST(JngConformance, SecondDecodeOnTheSameHandle)
{
    for (const char *name : {"colour_alpha_png.jng", "alpha_jdaa_lower_after.jng", "grey.jng"}) {
        SCOPED_TRACE(name);
        Bytes file = Corpus(name);
        // Declared before the handle so that it is destroyed after it: the handle's callbacks
        // point at this stream.
        MemoryStream stream(file);
        Handle handle(FMT_KIND_JNG, Functions(&stream));
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
        Bytes first;
        for (int pass = 0; pass < 2; ++pass) {
            // A fresh bitmap for each pass, so pixels left from the first cannot hide a second
            // decoding that writes nothing. The stream is not rewound here; the module has to seek
            // back itself.
            Bitmap bitmap(info.Width, info.Height, BitsPerPixel(info.PixelKind), kPadding);
            Bytes palette(1024);
            uint32_t count = 0, flags = 0;
            ASSERT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &count, nullptr, &flags), 0u);
            if (pass == 1) {
                EXPECT_TRUE(bitmap.bits == first);
            }
            first = bitmap.bits;
        }
    }
}

// The alpha stream's PNG reader is the only one reporting progress: one pass, a step per row.
TEST(JngConformance, ProgressComesFromThePngAlphaOnly)
{
    for (const CorpusRow &row : kCorpus) {
        ProgressRecorder progress;
        DecodeOptions options;
        options.progress = &progress;
        ModuleDecode got = DecodeWithModule(Corpus(row.name), options);
        ASSERT_EQ(got.answer, 0u) << row.name;
        if (!row.pngAlpha) {
            EXPECT_TRUE(progress.events.empty()) << row.name;
            continue;
        }
        // One begin, one step per row and one end: a page of 48 rows gives 50 events. This must be
        // an ASSERT, since front and back below need a list that is not empty.
        ASSERT_EQ(progress.events.size(), got.info.Height + 2) << row.name;
        EXPECT_EQ(progress.events.front(), (ProgressEvent{PROGRESS_BEGIN, got.info.Height})) << row.name;
        EXPECT_EQ(progress.events.back().phase, uint32_t(PROGRESS_END)) << row.name;
    }
}

}  // namespace
