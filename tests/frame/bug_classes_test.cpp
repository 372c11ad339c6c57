// The bug classes every writer shares, through the entry points: an empty bitmap after a save check
// that accepted its description. The readers' tables are beside each codec's hostile tests.
#include <gtest/gtest.h>

#include "guarded_host.h"

namespace {

using namespace guarded;

// fmt_EncodePage with width or height 0, after a save check that accepted the description.
struct EmptyEncode {
    uint32_t verifyAnswer = 0, answer = 0;
    Bytes file;
};

EmptyEncode EncodeEmpty(uint32_t kind, uint32_t bpp, bool grey, uint32_t width, uint32_t height)
{
    EmptyEncode e;
    testhost::MemoryStream stream;
    testhost::Handle handle(kind, testhost::Functions(&stream));
    testhost::Properties props;
    props.SetInt(PROP_BPP, bpp);
    if (grey) props.SetInt(PROP_GRAY, 1);
    uint32_t pixelKind = 0, colours = 0, flags = 0;
    e.verifyAnswer = fmt_VerifySaveFMT(handle.get(), props.get(), &pixelKind, &colours, &flags);
    Guarded bits(0);
    Guarded palette(1024, 0x40);
    e.answer = fmt_EncodePage(handle.get(), props.get(), width, height, bits.data(), palette.data(), 2, 0);
    EXPECT_TRUE(bits.GuardsIntact());
    e.file = stream.data;
    return e;
}

// PNG, JNG and JPEG writers refuse an empty bitmap before they write anything, as their readers
// would refuse the file; GIF writes a page that its reader takes.
TEST(BugClasses, ZeroSizesInEveryWriter)
{
    struct Writer {
        const char *name;
        uint32_t kind, bpp;
        bool grey;
    } writers[] = {{"PNG", FMT_KIND_PNG, 24, false}, {"PNG 1-bit", FMT_KIND_PNG, 1, true},
                   {"PNG 16-bit", FMT_KIND_PNG, 16, true}, {"GIF", FMT_KIND_GIF, 8, false},
                   {"JNG", FMT_KIND_JNG, 24, false},       {"JPEG", FMT_KIND_JPEG, 8, true}};
    struct Size {
        uint32_t width, height;
    } sizes[] = {{0, 5}, {5, 0}, {0, 0}};
    for (const Writer &w : writers)
        for (const Size &s : sizes) {
            SCOPED_TRACE(testing::Message() << w.name << " " << s.width << " x " << s.height);
            EmptyEncode e = EncodeEmpty(w.kind, w.bpp, w.grey, s.width, s.height);
            ASSERT_EQ(e.verifyAnswer, 0u);
            if (w.kind != FMT_KIND_GIF) {
                EXPECT_TRUE(FMT_IS_ERROR(e.answer)) << FmtErrorName(e.answer);
                EXPECT_TRUE(e.file.empty()) << e.file.size() << " bytes written";
                continue;
            }
            // A GIF page may be empty: it is written as one transparent pixel, which every screen clips.
            EXPECT_EQ(e.answer, 0u);
            GifPages g = DecodeGif(e.file);
            EXPECT_EQ(g.pages, 1u);
            EXPECT_EQ(g.info.Width, s.width);
            EXPECT_EQ(g.info.Height, s.height);
            EXPECT_EQ(g.answer, 0u);
            EXPECT_TRUE(g.Intact());
        }
}

}  // namespace
