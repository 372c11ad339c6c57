// The fifteen entry points as a host sees them: the format table, handle checks, dispatch and the
// preparations made before it.
#include <gtest/gtest.h>

#include <cstring>

#include "test_host.h"

using namespace testhost;

namespace {

// Calls the C entry points as a host would, over memory streams, and compares answers, results and
// the streams' call counters. The first tests hold the published table to the expected rows here.
// The next ones pass null handles, handles with an overwritten kind and unserved operations, and
// look at what was written before the refusal. The last ones read corpus files: DecodeRoundOf
// sizes a bitmap from the page information, decodes, and returns everything as one comparable
// value, so that a repeated round can be matched against an earlier one.
struct ExpectedFormat {
    uint32_t fourcc;
    const char *name;
    const char *extensions;
    uint32_t kind;
    std::vector<uint8_t> signature;
    uint32_t flags;
};

// Rows stand in index order, because the table test pairs row i with fmt_GetFormatInfo(i). The
// signature holds the bytes as stored, which for GIF is a pattern of 10 characters rather than
// bytes found in a file.
const ExpectedFormat kExpected[] = {
    {0x504E4720, "PNG Files", "*.png", 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 0x33},
    {0x47494620, "GIF Files", "*.gif", 1, {'G', 'I', 'F', '8', '{', '7', ',', '9', '}', 'a'}, 0x8332},
    {0x4A4E4720, "JNG - JPEG Network Graphics", "*.jng", 2, {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 0x32},
    {0x4A504720, "JPEG Files", "*.jpg;*.jpe;*.jpeg", 3, {0xFF, 0xD8, 0xFF}, 0x33},
};
// Counts the file bytes a signature covers, not the bytes stored. In the GIF row {7,9} stands for
// one byte that is either 7 or 9, so 10 stored characters describe 6: G, I, F, 8, that byte, and
// a.
const uint32_t kSignatureLengths[] = {8, 6, 8, 3};

}  // namespace

TEST(EntryPoints, VersionAndCount)
{
    EXPECT_EQ(fmt_GetVersion(), 0x100u);
    // The loops over formats and kinds stop at a literal 4, so a fifth format needs new rows in
    // both tables and higher limits.
    EXPECT_EQ(fmt_GetFormatsCount(), 4u);
}

TEST(EntryPoints, FormatTableIsPublishedExactly)
{
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        FormatInfo info;
        // The 0xAB fill makes a field the call leaves unwritten fail its check; on a cleared
        // struct the zero after the signature, or the kind 0 of PNG, would pass by chance.
        std::memset(&info, 0xAB, sizeof info);
        // Stops the test on a refusal, since Name and Extensions would then be 0xAB filler that
        // the string comparisons follow as pointers.
        ASSERT_EQ(fmt_GetFormatInfo(i, &info), 0u);
        const ExpectedFormat &e = kExpected[i];
        EXPECT_EQ(info.Size, sizeof(FormatInfo));
        EXPECT_EQ(info.FourCC, e.fourcc);
        EXPECT_STREQ(info.Name, e.name);
        EXPECT_STREQ(info.Extensions, e.extensions);
        EXPECT_EQ(info.Kind, e.kind);
        EXPECT_EQ(info.SignatureLength, kSignatureLengths[i]);
        EXPECT_EQ(info.Spare, -1);
        EXPECT_EQ(info.Flags, e.flags);
        // The identifying bytes are followed in storage by one zero byte.
        EXPECT_EQ(std::memcmp(info.Signature, e.signature.data(), e.signature.size()), 0);
        // The index comes from the stored size, 10 for GIF. SignatureLength would give 6 there,
        // which is the comma inside the pattern.
        EXPECT_EQ(info.Signature[e.signature.size()], 0);
    }
}

TEST(EntryPoints, FormatInfoSizeQueryAndBadIndexWriteNothing)
{
    EXPECT_EQ(fmt_GetFormatInfo(0, nullptr), sizeof(FormatInfo));
    FormatInfo info;
    std::memset(&info, 0x5A, sizeof info);
    FormatInfo untouched = info;
    EXPECT_EQ(fmt_GetFormatInfo(4, &info), FMT_ERR_INDEX);
    // The largest index is tried as well because a signed comparison would see -1 and let it
    // through as below 4.
    EXPECT_EQ(fmt_GetFormatInfo(0xFFFFFFFFu, &info), FMT_ERR_INDEX);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}

TEST(EntryPoints, CreateAndDestroyEveryKind)
{
    MemoryStream stream;
    HostFunctions functions = Functions(&stream);
    for (uint32_t kind = 0; kind < 4; ++kind) {
        FmtHandle handle = fmt_CreateInterface(kind, 1234, &functions);
        ASSERT_NE(handle, nullptr) << kind;
        // The handle points at an object whose first 32-bit word is its kind. OverwrittenKindWord
        // relies on this when it alters that word.
        EXPECT_EQ(*static_cast<uint32_t *>(handle), kind);
        EXPECT_EQ(fmt_DestroyInterface(handle), 0u);
    }
    EXPECT_EQ(fmt_CreateInterface(4, 0, &functions), nullptr);
    EXPECT_EQ(fmt_CreateInterface(255, 0, &functions), nullptr);
}

TEST(EntryPoints, JpegHandleCountsOnePageWithoutReading)
{
    MemoryStream stream;
    Handle jpeg(FMT_KIND_JPEG, Functions(&stream));
    EXPECT_EQ(fmt_GetPagesCount(jpeg.get()), 1u);
    EXPECT_EQ(stream.readCalls + stream.seekCalls, 0u);
}

TEST(EntryPoints, NullHandleIsRefusedEverywhereAndNothingIsWritten)
{
    // The 0x77 and 7 are marks that must survive: a null handle is refused before any result is
    // cleared, unlike an unsupported operation, which clears its flags first.
    uint32_t flags = 0x77, count = 0x77, kind = 0x77;
    PageInfo info{7, 7, 7};
    EXPECT_EQ(fmt_DestroyInterface(nullptr), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_SetFunctions(nullptr, nullptr), nullptr);
    EXPECT_EQ(fmt_GetPagesCount(nullptr), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_GetPageInfo(nullptr, 0, &info), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_DecodePage(nullptr, 0, nullptr, nullptr, &count, nullptr, &flags), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_DecodeAllPages(nullptr, 1, nullptr, nullptr, nullptr, nullptr, &flags), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_VerifySaveFMT(nullptr, nullptr, &kind, &count, &flags), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_EncodePage(nullptr, nullptr, 1, 1, nullptr, nullptr, 0, 0), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_InsertEncodePage(nullptr, 0, nullptr, 1, 1, nullptr, nullptr, 0), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_DeletePage(nullptr, 0), FMT_ERR_HANDLE);
    EXPECT_EQ(fmt_MovePage(nullptr, 0, 1), FMT_ERR_HANDLE);
    EXPECT_EQ(flags, 0x77u);
    EXPECT_EQ(count, 0x77u);
    EXPECT_EQ(kind, 0x77u);
    EXPECT_EQ(info.Width, 7u);
}

// Puts 7, which is no kind, into the handle's first word. Page counting, page information,
// single-page decoding, the save check and encoding then answer FMT_ERR_HANDLE, while decoding all
// pages, inserting, deleting and moving answer FMT_ERR_UNSUPPORTED.
TEST(EntryPoints, OverwrittenKindWord)
{
    MemoryStream stream;
    HostFunctions functions = Functions(&stream);
    for (uint32_t kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        FmtHandle handle = fmt_CreateInterface(kind, 0, &functions);
        ASSERT_NE(handle, nullptr);
        uint32_t saved = *static_cast<uint32_t *>(handle);
        *static_cast<uint32_t *>(handle) = 7;
        uint32_t flags[2] = {9, 9};
        uint32_t pixelKind = 9, colours = 9;
        PageInfo info{};
        EXPECT_EQ(fmt_GetPagesCount(handle), FMT_ERR_HANDLE);
        EXPECT_EQ(fmt_GetPageInfo(handle, 0, &info), FMT_ERR_HANDLE);
        EXPECT_EQ(fmt_DecodePage(handle, 0, nullptr, nullptr, &colours, nullptr, &flags[0]), FMT_ERR_HANDLE);
        EXPECT_EQ(fmt_VerifySaveFMT(handle, nullptr, &pixelKind, &colours, &flags[1]), FMT_ERR_HANDLE);
        EXPECT_EQ(fmt_EncodePage(handle, nullptr, 1, 1, nullptr, nullptr, 0, 0), FMT_ERR_HANDLE);
        EXPECT_EQ(fmt_DecodeAllPages(handle, 2, nullptr, nullptr, nullptr, nullptr, flags), FMT_ERR_UNSUPPORTED);
        EXPECT_EQ(fmt_InsertEncodePage(handle, 0, nullptr, 1, 1, nullptr, nullptr, 0), FMT_ERR_UNSUPPORTED);
        EXPECT_EQ(fmt_DeletePage(handle, 0), FMT_ERR_UNSUPPORTED);
        EXPECT_EQ(fmt_MovePage(handle, 0, 1), FMT_ERR_UNSUPPORTED);
        // With the word at 7 even a JPEG handle answers itself here, not its codec object as in
        // SetFunctionsAnswersAndInstalls, so the answer follows the kind word.
        EXPECT_EQ(fmt_SetFunctions(handle, &functions), handle);
        // The refusal must leave the object alive: the next line writes to it, and the second
        // destroy, with the kind restored, is the one that succeeds.
        EXPECT_EQ(fmt_DestroyInterface(handle), FMT_ERR_HANDLE);
        *static_cast<uint32_t *>(handle) = saved;
        EXPECT_EQ(fmt_DestroyInterface(handle), 0u);
    }
}

TEST(EntryPoints, UnservedCellsAnswerUnsupportedAfterTheirPreparations)
{
    MemoryStream stream;
    HostFunctions functions = Functions(&stream);
    Handle gif(FMT_KIND_GIF, functions);
    uint32_t flags = 0x55, colours = 0;
    EXPECT_EQ(fmt_DecodePage(gif.get(), 0, nullptr, nullptr, &colours, nullptr, &flags), FMT_ERR_UNSUPPORTED);
    // The mark 0x55 is gone although GIF does not serve single-page decoding: the flags are
    // cleared before the refusal is given.
    EXPECT_EQ(flags, 0u);

    for (uint32_t kind : {FMT_KIND_PNG, FMT_KIND_JNG, FMT_KIND_JPEG}) {
        SCOPED_TRACE(kind);
        Handle handle(kind, functions);
        uint32_t three[3] = {1, 2, 3};
        EXPECT_EQ(fmt_DecodeAllPages(handle.get(), 3, nullptr, nullptr, nullptr, nullptr, three), FMT_ERR_UNSUPPORTED);
        // The OR is 0 only if all three words are, so the clearing has to cover as many flags as
        // the page count of 3 passed in.
        EXPECT_EQ(three[0] | three[1] | three[2], 0u);
        EXPECT_EQ(fmt_InsertEncodePage(handle.get(), 0, nullptr, 1, 1, nullptr, nullptr, 0), FMT_ERR_UNSUPPORTED);
        EXPECT_EQ(fmt_DeletePage(handle.get(), 0), FMT_ERR_UNSUPPORTED);
        EXPECT_EQ(fmt_MovePage(handle.get(), 0, 1), FMT_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(stream.readCalls + stream.writeCalls + stream.seekCalls, 0u);
}

TEST(EntryPoints, SetFunctionsAnswersAndInstalls)
{
    MemoryStream first, second(ReadFile(CorpusPath("png/basn0g08.png")));
    Handle png(FMT_KIND_PNG, Functions(&first));
    HostFunctions replacement = Functions(&second);
    EXPECT_EQ(fmt_SetFunctions(png.get(), &replacement), png.get());
    EXPECT_EQ(fmt_GetPagesCount(png.get()), 1u);
    EXPECT_EQ(first.readCalls, 0u);
    EXPECT_GT(second.readCalls, 0u);

    Handle jpeg(FMT_KIND_JPEG, Functions(&first));
    void *codec = fmt_SetFunctions(jpeg.get(), &replacement);
    EXPECT_NE(codec, nullptr);
    EXPECT_NE(codec, jpeg.get());  // the JPEG handle answers its codec object
}

// The save check of every format takes null result pointers, answering as it does with them: a
// host asking only whether a layout can be saved leaves the results out.
TEST(EntryPoints, SaveCheckWithoutResults)
{
    // No expected answer is listed: the call with result pointers supplies it, so a layout that is
    // refused makes as good a row as one that is accepted.
    struct Case {
        uint32_t kind, bpp, grey;
    } cases[] = {
        {FMT_KIND_PNG, 8, 1},  {FMT_KIND_PNG, 24, 0},  {FMT_KIND_GIF, 8, 0},  {FMT_KIND_JNG, 8, 1},
        {FMT_KIND_JNG, 24, 0}, {FMT_KIND_JNG, 7, 0},   {FMT_KIND_JPEG, 8, 1}, {FMT_KIND_JPEG, 24, 0},
        {FMT_KIND_JPEG, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", bpp " << c.bpp << ", grey " << c.grey);
        MemoryStream stream;
        Handle withResults(c.kind, Functions(&stream));
        Handle withoutResults(c.kind, Functions(&stream));
        Properties asked, askedBare;
        // Each handle gets its own list, so one check cannot affect the other and the keys left in
        // both can be compared.
        for (Properties *p : {&asked, &askedBare}) {
            p->SetInt(PROP_BPP, c.bpp);
            p->SetInt(PROP_GRAY, c.grey);
        }
        uint32_t kind = 0, colours = 0, flags = 0;
        const uint32_t answer = fmt_VerifySaveFMT(withResults.get(), asked.get(), &kind, &colours, &flags);
        EXPECT_EQ(fmt_VerifySaveFMT(withoutResults.get(), askedBare.get(), nullptr, nullptr, nullptr), answer);
        EXPECT_EQ(askedBare.Keys(), asked.Keys());
    }
}

// The single-page formats answer the same for a page that is not there in page information and
// in decoding: PNG and JNG refuse it; a JPEG handle does not look at the index.
TEST(EntryPoints, PageBeyondTheOne)
{
    struct Case {
        uint32_t kind;
        const char *file;
        uint32_t answer;
    } cases[] = {
        {FMT_KIND_PNG, "png/basn2c08.png", FMT_ERR_PAGE},
        {FMT_KIND_JNG, "jng/colour.jng", FMT_ERR_PAGE},
        {FMT_KIND_JPEG, "jpeg/hopper.jpg", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        MemoryStream stream(ReadFile(CorpusPath(c.file)));
        Handle handle(c.kind, Functions(&stream));
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
        PageInfo beyond{};
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 5, &beyond), c.answer);
        // PNG and JNG are to refuse page 5, but a JPEG handle decodes its image into this buffer,
        // so the size is taken from page 0.
        Bitmap bitmap(info.Width, info.Height, BitsPerPixel(info.PixelKind));
        std::vector<uint8_t> palette(1024);
        uint32_t colours = 0, flags = 0;
        EXPECT_EQ(fmt_DecodePage(handle.get(), 5, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags),
                  c.answer);
    }
}

// What one round of page information and decoding gave.
struct DecodeRound {
    uint32_t infoAnswer = 0, answer = 0, colours = 0, flags = 0;
    PageInfo info{};
    std::vector<uint8_t> bits, palette;
    std::vector<std::string> properties;  // key = value, in the list's order
    bool operator==(const DecodeRound &o) const
    {
        return infoAnswer == o.infoAnswer && answer == o.answer && colours == o.colours && flags == o.flags &&
               info.Width == o.info.Width && info.Height == o.info.Height && info.PixelKind == o.info.PixelKind &&
               bits == o.bits && palette == o.palette && properties == o.properties;
    }
};

DecodeRound DecodeRoundOf(FmtHandle handle)
{
    DecodeRound round;
    round.infoAnswer = fmt_GetPageInfo(handle, 0, &round.info);
    if (round.infoAnswer != 0) return round;
    Bitmap bitmap(round.info.Width, round.info.Height, BitsPerPixel(round.info.PixelKind));
    // Zeroed so that entries the decoder leaves alone compare equal between rounds.
    round.palette.assign(1024, 0);
    Properties properties;
    round.answer = fmt_DecodePage(handle, 0, bitmap.bits.data(), round.palette.data(), &round.colours,
                                  properties.get(), &round.flags);
    round.bits = bitmap.bits;
    for (uint32_t key : properties.Keys()) {
        const Property *p = properties.Find(key);
        // A string record holds the address of its text in Value, which can differ from round to
        // round, so the text is compared instead of the number.
        const std::string value = p->Type == PROP_STRING ? properties.Text(key) : std::to_string(properties.Int(key));
        round.properties.push_back(std::to_string(key) + " = " + value);
    }
    return round;
}

// Page information and decoding asked again on the same handle give the same page, properties and
// texts, as long as the host can seek; a host that cannot gets a refusal the second time (JPEG: it
// reads the header from where the stream stands, past the image), and the first again once it
// rewinds its stream itself.
TEST(EntryPoints, PageDecodedTwice)
{
    struct Case {
        uint32_t kind;
        const char *file;
    } cases[] = {
        {FMT_KIND_PNG, "png/tbbn3p08.png"},  {FMT_KIND_PNG, "png/ctzn0g04.png"},
        {FMT_KIND_PNG, "png/basi3p02.png"},  {FMT_KIND_PNG, "png/cdfn2c08.png"},
        {FMT_KIND_JNG, "jng/colour_alpha_png.jng"}, {FMT_KIND_JPEG, "jpeg/hopper.jpg"},
        {FMT_KIND_JPEG, "jpeg/progressive.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadFile(CorpusPath(c.file));
        MemoryStream stream(bytes);
        Handle handle(c.kind, Functions(&stream));
        const DecodeRound first = DecodeRoundOf(handle.get());
        ASSERT_EQ(first.answer, 0u);
        // A round cut short at page information has answer 0 as well; the properties, read out
        // only after decoding, show that a page was decoded.
        ASSERT_FALSE(first.properties.empty());
        EXPECT_TRUE(DecodeRoundOf(handle.get()) == first) << "second round";
        EXPECT_TRUE(DecodeRoundOf(handle.get()) == first) << "third round";
        if (c.kind == FMT_KIND_JNG) continue;  // JNG seeks to its chunks from the start

        MemoryStream unseekable(bytes);
        HostFunctions functions = Functions(&unseekable);
        // With a null slot HostSeek answers 0 and the stream stays where the last read left it, so
        // the second round finds the data already consumed.
        functions.Seek = nullptr;
        Handle once(c.kind, functions);
        ASSERT_EQ(DecodeRoundOf(once.get()).answer, 0u);
        const DecodeRound again = DecodeRoundOf(once.get());
        EXPECT_TRUE(again.infoAnswer != 0 || again.answer == FMT_ERR_DATA);
        if (c.kind != FMT_KIND_JPEG) continue;
        // Plays the host rewinding on its own. The same handle must recover from the refused round
        // and match what the seekable handle gave.
        unseekable.position = 0;
        EXPECT_TRUE(DecodeRoundOf(once.get()) == first) << "rewound by the host";
    }
}
