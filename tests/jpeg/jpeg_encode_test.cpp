// The JPEG save check and encoder through the entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "jpeg_reference.h"

using namespace testhost;
using namespace jpegtest;

namespace {

// Runs the save check and the page encoder against in-memory streams and compares what they answer
// and write with reference encodes by libjpeg-turbo. Describe turns a depth and a grey value into
// properties, ToBitmap lays packed pixels out as a host bitmap, and EncodeWithModule encodes on a
// fresh handle and hands back the answer, the bytes and the progress reports. The save table
// serves two tests, first for the check alone and later to hold the encoder to the same answers.
// Tests that refuse the start or reuse a handle build their streams and recorders themselves.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// The last three fields are compared just when the answer is 0, so refused rows leave them at
// their defaults.
struct SaveCase {
    uint32_t bpp;   // kAbsent: no 'BPP ' record
    uint32_t grey;  // kAbsent: no 'GRAY' record
    uint32_t answer;
    uint32_t kind = 0, colours = 0, flags = 0;
};

// A non-zero grey value goes with 8 or 12 bits, a zero or absent one with 24 or 36. So 24 passes
// alone but is refused with grey 1, and 8 passes with grey 1 but is refused without a grey record.
const SaveCase kSaveTable[] = {
    {8, 1, 0, PIXEL_GRAY, 256, 0},
    {12, 1, 0, PIXEL_GRAY, 256, 0},
    {8, 7, 0, PIXEL_GRAY, 256, 0},  // any non-zero grey value
    {24, kAbsent, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER},
    {24, 0, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER},
    {36, kAbsent, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER},
    {36, 0, 0, PIXEL_RGB, 0, PAGE_RGB_ORDER},
    {8, kAbsent, FMT_ERR_PARAMS},
    {24, 1, FMT_ERR_PARAMS},
    {36, 1, FMT_ERR_PARAMS},
    {12, 0, FMT_ERR_PARAMS},
    {1, 1, FMT_ERR_PARAMS},
    {4, kAbsent, FMT_ERR_PARAMS},
    {32, kAbsent, FMT_ERR_PARAMS},
    {kAbsent, 1, FMT_ERR_PARAMS},
};

// A record holding 0 and a missing record are different inputs, so kAbsent skips the call instead
// of storing a value.
void Describe(Properties &props, uint32_t bpp, uint32_t grey)
{
    if (bpp != kAbsent) props.SetInt(PROP_BPP, bpp);
    if (grey != kAbsent) props.SetInt(PROP_GRAY, grey);
}

TEST(JpegSaveCheck, Table)
{
    MemoryStream stream;
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    for (const SaveCase &c : kSaveTable) {
        SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " grey " << c.grey);
        Properties props;
        Describe(props, c.bpp, c.grey);
        props.SetInt(PROP_CLEV, 50);  // never an empty list, so only the table decides
        // 99 differs from both expected colour counts, 0 and 256, so an output the check leaves
        // unwritten fails the comparison.
        uint32_t kind = 99, colours = 99, flags = 99;
        EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), props.get(), &kind, &colours, &flags), c.answer);
        if (c.answer != 0) continue;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(colours, c.colours);
        EXPECT_EQ(flags, c.flags);
    }
    // The counters add up over the whole table, so one comparison shows that the answers came from
    // the properties without touching the stream.
    EXPECT_EQ(stream.bytesRead + stream.bytesWritten, 0u);
}

TEST(JpegSaveCheck, NoPropertiesOrEmptyList)
{
    MemoryStream stream;
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    uint32_t kind = 99, colours = 99, flags = 99;
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), nullptr, &kind, &colours, &flags), FMT_ERR_PARAMS);
    Properties empty;
    EXPECT_EQ(fmt_VerifySaveFMT(handle.get(), empty.get(), &kind, &colours, &flags), FMT_ERR_PARAMS);
    // Compared after both calls, so a write by either refusal would show.
    EXPECT_EQ(kind, 99u);
    EXPECT_EQ(colours, 99u);
}

// A bitmap in the module's layout holding packed rows, padding filled with the sentinel.
Bitmap ToBitmap(const std::vector<uint8_t> &packed, uint32_t width, uint32_t height, bool colour)
{
    Bitmap bitmap(width, height, colour ? 24 : 8, kPadding);
    // Rows are copied one at a time because the source has no padding: a grey image 5 wide has its
    // rows at offsets 0, 5 and 10, while bitmap rows may lie further apart.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(bitmap.row(y), packed.data() + size_t(y) * bitmap.rowBytes(), bitmap.rowBytes());
    return bitmap;
}

struct Encoded {
    uint32_t answer;
    std::vector<uint8_t> file;
    std::vector<ProgressEvent> progress;
};

// The stream is taken by value, so a caller can preset a fault such as writeShortAt and keep its
// own copy unchanged.
Encoded EncodeWithModule(PageProperties *properties, const Bitmap &bitmap, MemoryStream stream = MemoryStream())
{
    ProgressRecorder recorder;
    // The handle is given pointers to the stream and the recorder, so both must outlive it;
    // declared after them, it is destroyed first.
    Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
    Encoded out;
    out.answer = fmt_EncodePage(handle.get(), properties, bitmap.width, bitmap.height, bitmap.bits.data(), nullptr,
                                0, 0);
    // Copied while the handle is still open, so the file must be complete when the encode returns,
    // not when the handle closes.
    out.file = stream.data;
    out.progress = recorder.events;
    return out;
}

// The module's file equals libjpeg-turbo's own encode at the quality it was meant to use, and
// decodes to the same size and kind.
TEST(JpegEncode, QualityFromClev)
{
    // 256 + 40 expects quality 40, the low byte of 296. 0 and 200 go to the reference encoder
    // unchanged, so both sides must treat out-of-range qualities alike.
    struct Row {
        uint32_t clev;  // kAbsent: no 'CLEV'
        int quality;
    } rows[] = {{kAbsent, 75}, {75, 75}, {90, 90}, {20, 20}, {256 + 40, 40}, {0, 0}, {200, 200}};
    for (bool colour : {false, true}) {
        std::vector<uint8_t> packed = Gradient(37, 21, colour);
        Bitmap bitmap = ToBitmap(packed, 37, 21, colour);
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << (colour ? "colour" : "grey") << " CLEV " << row.clev);
            Properties props;
            Describe(props, colour ? 24 : 8, colour ? kAbsent : 1);
            if (row.clev != kAbsent) props.SetInt(PROP_CLEV, row.clev);
            Encoded got = EncodeWithModule(props.get(), bitmap);
            ASSERT_EQ(got.answer, 0u);
            // The comparison is byte for byte, so a change to tables, subsampling or markers fails
            // here even if the picture looks the same.
            EXPECT_EQ(got.file, EncodeReference(packed, 37, 21, colour, row.quality));
            Reference back = DecodeReference(got.file);
            ASSERT_TRUE(back.ok);
            EXPECT_EQ(back.width, 37u);
            EXPECT_EQ(back.height, 21u);
            EXPECT_EQ(back.components, colour ? 3u : 1u);
        }
    }
}

TEST(JpegEncode, PhotoRoundTripAtQuality90)
{
    ModuleDecode photo = DecodeWithModule(ReadFile(CorpusPath("jpeg/flower.jpg")));
    ASSERT_EQ(photo.answer, 0u);
    Properties props;
    props.SetInt(PROP_BPP, 24);
    props.SetInt(PROP_CLEV, 90);
    // The decoded photo is already in the module's bitmap layout and goes in without repacking.
    Encoded got = EncodeWithModule(props.get(), photo.bitmap);
    ASSERT_EQ(got.answer, 0u);
    ModuleDecode back = DecodeWithModule(got.file);
    ASSERT_EQ(back.answer, 0u);
    // JPEG is lossy, so the second decode is held to a noise bound in decibels rather than to
    // equality with the pixels encoded.
    EXPECT_GT(Psnr(Packed(photo.bitmap), Packed(back.bitmap)), 35.0);
}

TEST(JpegEncode, ProgressForThreeRows)
{
    Bitmap bitmap = ToBitmap(Gradient(5, 3, false), 5, 3, false);
    Properties props;
    Describe(props, 8, 1);
    Encoded got = EncodeWithModule(props.get(), bitmap);
    ASSERT_EQ(got.answer, 0u);
    // The begin and end reports carry the page height, and each step carries the number of rows
    // done so far, counted from 1.
    std::vector<ProgressEvent> expected = {
        {PROGRESS_BEGIN, 3}, {PROGRESS_STEP, 1}, {PROGRESS_STEP, 2}, {PROGRESS_STEP, 3}, {PROGRESS_END, 3}};
    EXPECT_EQ(got.progress, expected);
}

TEST(JpegEncode, RefusedStartWritesNothing)
{
    Bitmap bitmap = ToBitmap(Gradient(5, 3, true), 5, 3, true);
    Properties props;
    Describe(props, 24, 0);
    MemoryStream stream;
    ProgressRecorder recorder;
    // Must be set before the encode, which is why this test doesn't use EncodeWithModule with its
    // own recorder.
    recorder.beginAnswer = 0;
    Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
    EXPECT_EQ(fmt_EncodePage(handle.get(), props.get(), 5, 3, bitmap.bits.data(), nullptr, 0, 0), FMT_ERR_FAILED);
    EXPECT_EQ(stream.writeCalls, 0u);
    // No end report follows a refused start, unlike an encode that fails after an accepted one.
    EXPECT_EQ(recorder.events, (std::vector<ProgressEvent>{{PROGRESS_BEGIN, 3}}));
}

// Missing or unusable descriptions answer FMT_ERR_PARAMS before anything is written; the end
// report still follows the accepted start.
TEST(JpegEncode, UnusableDescriptions)
{
    Bitmap bitmap = ToBitmap(Gradient(5, 3, false), 5, 3, false);
    // In turn: no depth, 8 bits without the grey record it needs, grey with a colour depth, and a
    // depth that is not taken. The bitmap itself is a valid 8-bit one.
    struct Row {
        uint32_t bpp, grey;
    } rows[] = {{kAbsent, 1}, {8, kAbsent}, {24, 1}, {1, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "bpp " << row.bpp << " grey " << row.grey);
        Properties props;
        Describe(props, row.bpp, row.grey);
        Encoded got = EncodeWithModule(props.get(), bitmap);
        EXPECT_EQ(got.answer, FMT_ERR_PARAMS);
        EXPECT_TRUE(got.file.empty());
        EXPECT_EQ(got.progress, (std::vector<ProgressEvent>{{PROGRESS_BEGIN, 3}, {PROGRESS_END, 3}}));
    }
    Encoded none = EncodeWithModule(nullptr, bitmap);
    EXPECT_EQ(none.answer, FMT_ERR_PARAMS);
    EXPECT_TRUE(none.file.empty());
    EXPECT_EQ(none.progress, (std::vector<ProgressEvent>{{PROGRESS_BEGIN, 3}, {PROGRESS_END, 3}}));
}

// Whatever the save check refuses, the encoder refuses with the same answer, and what it takes
// the encoder writes: a host that follows the check is never surprised by the encode.
TEST(JpegEncode, AgreesWithTheSaveCheck)
{
    MemoryStream checkStream;
    Handle checker(FMT_KIND_JPEG, Functions(&checkStream));
    for (const SaveCase &c : kSaveTable) {
        if (c.bpp == kAbsent) continue;
        SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " grey " << c.grey);
        // The bitmap follows the grey value, not the depth, so 12 bits with grey 0 gets a 24-bit
        // bitmap. 12- and 36-bit saves are fed 8-bit samples too.
        bool colour = c.grey == kAbsent || c.grey == 0;
        Bitmap bitmap = ToBitmap(Gradient(6, 2, colour), 6, 2, colour);
        Properties props;
        Describe(props, c.bpp, c.grey);
        uint32_t kind = 0, colours = 0, flags = 0;
        uint32_t check = fmt_VerifySaveFMT(checker.get(), props.get(), &kind, &colours, &flags);
        Encoded got = EncodeWithModule(props.get(), bitmap);
        EXPECT_EQ(got.answer, check);
        // Holds in both directions: a refusal leaves no bytes, and an accepted save must leave
        // some.
        EXPECT_EQ(got.file.empty(), check != 0);
    }
}

// 12- and 36-bit saves report progress as 8-bit ones do, a step a row; their pixels are checked
// against djpeg in jpeg_twelve_test.cpp.
TEST(JpegEncode, TwelveBitSavesReportProgress)
{
    MemoryStream stream;
    ProgressRecorder recorder;
    Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
    for (uint32_t bpp : {12u, 36u}) {
        bool colour = bpp == 36;
        Bitmap bitmap = ToBitmap(Gradient(6, 2, colour), 6, 2, colour);
        Properties props;
        Describe(props, bpp, colour ? 0 : 1);
        recorder.events.clear();
        // Assigned in place, so the pointer the handle holds stays valid while data and counters
        // start again for the second depth.
        stream = MemoryStream();
        EXPECT_EQ(fmt_EncodePage(handle.get(), props.get(), 6, 2, bitmap.bits.data(), nullptr, 0, 0), 0u);
        EXPECT_GT(stream.writeCalls, 0u);
        EXPECT_EQ(recorder.events, (std::vector<ProgressEvent>{
                                       {PROGRESS_BEGIN, 2}, {PROGRESS_STEP, 1}, {PROGRESS_STEP, 2}, {PROGRESS_END, 2}}));
    }
}

// A host that takes fewer bytes than written fails the encode; the end report still comes.
TEST(JpegEncode, ShortWriteFails)
{
    std::vector<uint8_t> packed = Gradient(300, 200, true);
    Bitmap bitmap = ToBitmap(packed, 300, 200, true);
    // The reference length stands in for the module's, since QualityFromClev requires the two
    // files to be equal.
    size_t full = EncodeReference(packed, 300, 200, true, 95).size();
    // At 0 not even the first byte is taken; at full - 1 just the last one is missing, so the
    // failure must be noticed in the final write.
    for (uint32_t at : {0u, 100u, 16384u, uint32_t(full - 1)}) {
        SCOPED_TRACE(testing::Message() << "host takes " << at << " of " << full << " bytes");
        Properties props;
        Describe(props, 24, 0);
        props.SetInt(PROP_CLEV, 95);
        MemoryStream stream;
        stream.writeShortAt = at;
        Encoded got = EncodeWithModule(props.get(), bitmap, stream);
        EXPECT_EQ(got.answer, FMT_ERR_FAILED);
        // Calling back() on an empty vector is undefined, so an empty list ends the test here.
        ASSERT_FALSE(got.progress.empty());
        EXPECT_EQ(got.progress.back(), (ProgressEvent{PROGRESS_END, 200}));
    }
}

TEST(JpegEncode, SizesTheEngineRefuses)
{
    // Four bytes are far fewer than a row of 70000 pixels, so the refusal has to come before any
    // pixels are read.
    std::vector<uint8_t> row(4, 0);
    for (uint32_t width : {0u, 70000u}) {
        Properties props;
        Describe(props, 8, 1);
        MemoryStream stream;
        Handle handle(FMT_KIND_JPEG, Functions(&stream));
        // The height is non-zero in both cases, 3 for width 0 and 1 for width 70000, so the width
        // alone causes the refusal.
        uint32_t height = width ? 1 : 3;
        EXPECT_EQ(fmt_EncodePage(handle.get(), props.get(), width, height, row.data(), nullptr, 0, 0), FMT_ERR_FAILED)
            << width;
    }
}

}  // namespace
