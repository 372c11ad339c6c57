// JPEG streams that cannot be decoded, or only in part: the answers, and nothing written outside
// the rows that were really decodable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jpeg_reference.h"
#include "jpeg_twelve_reference.h"

using namespace testhost;
using namespace jpegtest;

namespace {

std::vector<uint8_t> Corpus(const char *file) { return ReadFile(CorpusPath(std::string("jpeg/") + file)); }

// The complete file's decode: Debian's libjpeg-turbo, or for 12-bit files the 12-bit engine's djpeg
// mapped to 8 bits.
Reference FullDecode(const std::vector<uint8_t> &bytes)
{
    if (FramePrecision(bytes) != 12) return DecodeReference(bytes);
    TwelveBitReference twelve = DecodeTwelveBitReference(bytes);
    Reference full;
    full.ok = twelve.ok;
    full.width = twelve.width;
    full.height = twelve.height;
    full.components = twelve.components;
    full.pixels = twelve.Mapped();
    return full;
}

// Delivered rows equal the complete file's decode; the rest keep the host's zero fill. Rows that
// are missing come with PAGE_DAMAGED and success, or, when there is none at all, with an error.
void ExpectOnlyRealRows(const ModuleDecode &got, const Reference &full)
{
    uint32_t rows = got.RowsDelivered();
    ASSERT_LE(rows, got.info.Height);
    if (rows < got.info.Height) {
        EXPECT_EQ(got.answer, rows ? 0u : FMT_ERR_DATA);
    }
    if (got.answer == 0 && rows < got.info.Height) {
        EXPECT_TRUE(got.flags & PAGE_DAMAGED);
    }
    std::vector<uint8_t> zero(got.bitmap.rowBytes(), 0);
    for (uint32_t y = 0; y < got.info.Height; ++y) {
        const uint8_t *expected = y < rows ? full.row(y) : zero.data();
        ASSERT_EQ(0, std::memcmp(got.bitmap.row(y), expected, got.bitmap.rowBytes())) << "row " << y << " of " << rows;
    }
    EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
}

// The stream ends at every offset (sampled for the larger files) of sequential files, Huffman and
// arithmetic coded, 8- and 12-bit: page information fails, or decoding answers success with every
// row, or an error with only the rows that the data held.
TEST(JpegHostile, StreamEndsAnywhere)
{
    struct Row {
        const char *file;
        uint32_t step;
        bool rowsInParts;  // more than one row group, so some cut delivers part of the rows
    } rows[] = {{"tiny_grey_7x5.jpg", 1, false},
                {"hopper.jpg", 7, true},
                {"testimgari.jpg", 11, true},
                {"odd_444.jpg", 13, true},
                {"monkey12.jpg", 29, true}};
    for (const Row &row : rows) {
        std::vector<uint8_t> bytes = Corpus(row.file);
        Reference full = FullDecode(bytes);
        ASSERT_TRUE(full.ok);
        uint32_t partial = 0;
        for (uint32_t end = 0; end < bytes.size(); end += row.step) {
            SCOPED_TRACE(testing::Message() << row.file << " ending at " << end);
            MemoryStream stream(bytes);
            stream.readLimit = end;
            ModuleDecode got = DecodeWithModule(stream);
            if (got.infoAnswer != 0) {
                EXPECT_EQ(got.infoAnswer, 0xFFFFFFFFu);
                continue;
            }
            EXPECT_TRUE(got.answer == 0 || got.answer == FMT_ERR_DATA) << std::hex << got.answer;
            partial += got.RowsDelivered() > 0 && got.RowsDelivered() < got.info.Height;
            ExpectOnlyRealRows(got, full);
        }
        if (row.rowsInParts) {
            EXPECT_GT(partial, 0u) << row.file;
        }
    }
}

// djpeg's exit status for the bytes: 0 decoded, 1 refused, 2 decoded with warnings.
int DjpegStatus(const std::vector<uint8_t> &bytes)
{
    char folder[] = "/tmp/fmt-djpeg8-XXXXXX";
    if (!mkdtemp(folder)) return -1;
    const std::string in = std::string(folder) + "/in.jpg";
    WriteFile(in, bytes);
    const int status = std::system((std::string(FMT_DJPEG8) + " -outfile /dev/null " + in + " 2>/dev/null").c_str());
    std::remove(in.c_str());
    rmdir(folder);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where each scan's SOS marker lies.
std::vector<size_t> ScanOffsets(const std::vector<uint8_t> &bytes)
{
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) offsets.push_back(i);
    return offsets;
}

// Where each scan's entropy-coded data begins and ends (at the next marker that is not RSTn).
struct ScanData {
    size_t begin, end;
};
std::vector<ScanData> ScanDataOf(const std::vector<uint8_t> &bytes)
{
    std::vector<ScanData> scans;
    for (size_t sos : ScanOffsets(bytes)) {
        size_t at = sos + 2 + (size_t(bytes[sos + 2]) << 8 | bytes[sos + 3]);
        const size_t begin = at;
        while (at + 1 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] != 0 && (bytes[at + 1] & 0xF8) != 0xD0))
            ++at;
        scans.push_back({begin, at});
    }
    return scans;
}

// What djpeg decodes to the module's picture of a file cut at end: the cut file, or, cut among the
// markers between two scans (where libjpeg would read its EOI inside a segment and give up), the
// file cut where the last scan's data ends.
std::vector<uint8_t> SameAsCut(const std::vector<uint8_t> &bytes, size_t end)
{
    const std::vector<ScanData> scans = ScanDataOf(bytes);
    for (size_t i = 0; i < scans.size(); ++i) {
        const size_t next = i + 1 < scans.size() ? scans[i + 1].begin : bytes.size() + 1;
        if (end > scans[i].end && end < next) return {bytes.begin(), bytes.begin() + long(scans[i].end)};
    }
    return {bytes.begin(), bytes.begin() + long(end)};
}

// The frame's width and height replaced, the data left as it is.
std::vector<uint8_t> ClaimingSize(std::vector<uint8_t> bytes, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = uint8_t(height >> 8);
            bytes[i + 6] = uint8_t(height);
            bytes[i + 7] = uint8_t(width >> 8);
            bytes[i + 8] = uint8_t(width);
            break;
        }
    return bytes;
}

// The first rows delivered equal libjpeg-turbo's decode of the same bytes (djpeg's picture of
// them); the rest keep the host's zero fill.
void ExpectRowsOf(const ModuleDecode &got, const Reference &same)
{
    const uint32_t rows = got.RowsDelivered();
    ASSERT_LE(rows, got.info.Height);
    ASSERT_EQ(same.height, got.info.Height);
    std::vector<uint8_t> zero(got.bitmap.rowBytes(), 0);
    for (uint32_t y = 0; y < got.info.Height; ++y) {
        const uint8_t *expected = y < rows ? same.row(y) : zero.data();
        ASSERT_EQ(0, std::memcmp(got.bitmap.row(y), expected, got.bitmap.rowBytes())) << "row " << y << " of " << rows;
    }
    EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
}

// A progressive file cut at every offset: once the header is read, the page is decoded as djpeg
// decodes the cut file (libjpeg-turbo with its inserted end marker, warning), flagged as damaged;
// cut among the markers between scans, where djpeg gives up, from the scans before the cut. Cut
// inside the first scan, only the rows the data reached come (none: an error); cut later, every
// row comes, from the scans that are there.
TEST(JpegHostile, ProgressiveEndsAnywhere)
{
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t step;
    } rows[] = {
        {"colour 70 x 46", EncodeReference(Gradient(70, 46, true), 70, 46, true, 90, true), 1},
        {"grey 37 x 21", EncodeReference(Gradient(37, 21, false), 37, 21, false, 75, true), 1},
        {"progressive.jpg", Corpus("progressive.jpg"), 97},
    };
    for (const Row &row : rows) {
        const std::vector<size_t> scans = ScanOffsets(row.bytes);
        ASSERT_GE(scans.size(), 3u) << row.name;
        uint32_t partial = 0, previousRows = 0, height = 0;
        for (size_t end = 0; end <= row.bytes.size(); end += end + row.step > row.bytes.size() ? 1 : row.step) {
            SCOPED_TRACE(testing::Message() << row.name << " ending at " << end << " of " << row.bytes.size());
            const std::vector<uint8_t> cut(row.bytes.begin(), row.bytes.begin() + long(end));
            ModuleDecode got = DecodeWithModule(cut);
            if (got.infoAnswer != 0) {
                EXPECT_EQ(got.infoAnswer, 0xFFFFFFFFu);
                EXPECT_LE(end, scans[0] + 2 + (row.bytes[scans[0] + 2] << 8 | row.bytes[scans[0] + 3]))
                    << "the header is complete";
                continue;
            }
            const Reference same = DecodeReference(SameAsCut(row.bytes, end));
            ASSERT_TRUE(same.ok);
            const uint32_t delivered = got.RowsDelivered();
            height = got.info.Height;
            const bool complete = end == row.bytes.size();
            EXPECT_EQ(got.answer, delivered ? 0u : FMT_ERR_DATA);
            EXPECT_EQ((got.flags & PAGE_DAMAGED) != 0, delivered && !complete);
            if (end > scans[1]) {
                EXPECT_EQ(delivered, got.info.Height) << "the first scan is complete";
            }
            EXPECT_GE(delivered, previousRows);
            previousRows = delivered;
            partial += delivered > 0 && delivered < got.info.Height;
            ExpectRowsOf(got, same);
            EXPECT_EQ(got.progress.back(), (ProgressEvent{PROGRESS_END, got.info.Height}));
        }
        EXPECT_EQ(previousRows, height) << row.name << ": the whole file gives every row";
        EXPECT_GT(partial, 0u) << row.name << ": some cut inside the first scan delivers some rows";
    }
}

// Every sample of the row is mid-grey, libjpeg's picture of blocks without data.
bool AllMidGrey(const Reference &picture, uint32_t y)
{
    const uint8_t *row = picture.row(y);
    return std::all_of(row, row + picture.width * picture.components, [](uint8_t v) { return v == 128; });
}

// Four smooth inks a pixel, packed rows.
std::vector<uint8_t> Inks(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> inks(size_t(width) * height * 4);
    for (size_t i = 0; i < inks.size(); ++i) {
        const size_t pixel = i / 4, x = pixel % width, y = pixel / width;
        inks[i] = uint8_t(x * 5 + y * 3 + (i % 4) * 60);
    }
    return inks;
}

// With FMT_OPT_CUT_ROW, data that ends inside a row of blocks (in a progressive file, of the first
// scan) also hands that iMCU row out, as djpeg decodes the cut file: the page stops one iMCU row
// below the whole iMCU rows it stops at without the option. Where libjpeg makes up mid-grey from
// no data (Huffman coding without vertical subsampling), that row is the last one not mid-grey.
TEST(JpegHostile, CutRowAsLibjpegDecodesIt)
{
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t iMcuHeight;
        bool greyBelow;
    } rows[] = {
        {"grey 64 x 64", EncodeReference(Gradient(64, 64, false), 64, 64, false, 90), 8, true},
        {"odd_444.jpg", Corpus("odd_444.jpg"), 8, true},
        {"colour 4:2:0 96 x 80", EncodeReference(Gradient(96, 80, true), 96, 80, true, 90), 16, false},
        {"testimgari.jpg (arithmetic)", Corpus("testimgari.jpg"), 16, false},
        {"CMYK 48 x 40", EncodeReferenceCmyk(Inks(48, 40), 48, 40, true), 8, false},
        {"progressive 70 x 46", EncodeReference(Gradient(70, 46, true), 70, 46, true, 90, true), 16, false},
    };
    for (const Row &row : rows) {
        const ScanData first = ScanDataOf(row.bytes)[0];
        for (size_t part = 1; part < 8; ++part) {
            const size_t end = first.begin + (first.end - first.begin) * part / 8;
            SCOPED_TRACE(testing::Message() << row.name << " ending at " << end);
            const std::vector<uint8_t> cut(row.bytes.begin(), row.bytes.begin() + long(end));
            const ModuleDecode plain = DecodeWithModule(cut);
            const ModuleDecode got = DecodeWithModule(cut, nullptr, FMT_OPTIONS(FMT_OPT_CUT_ROW));
            const Reference same = DecodeReference(cut);
            ASSERT_EQ(got.infoAnswer, 0u);
            EXPECT_EQ(got.answer, 0u);
            EXPECT_NE(got.flags & PAGE_DAMAGED, 0u);
            const uint32_t height = got.info.Height, wholeRows = plain.RowsDelivered();
            const uint32_t expected = (wholeRows + row.iMcuHeight - 1) / row.iMcuHeight * row.iMcuHeight + row.iMcuHeight;
            const uint32_t delivered = got.RowsDelivered();
            EXPECT_EQ(delivered, std::min(expected, height)) << "without the option: " << wholeRows;
            ExpectRowsOf(got, same);
            if (!row.greyBelow || delivered == 0) continue;
            EXPECT_FALSE(AllMidGrey(same, delivered - 1));
            for (uint32_t y = delivered; y < height; ++y) EXPECT_TRUE(AllMidGrey(same, y)) << "row " << y;
        }
    }
}

// Data libjpeg decodes with a warning, as djpeg does ("Corrupt JPEG data", exit status 2): the page
// is decoded as libjpeg-turbo decodes it, and flagged. A frame larger than its data gets the rows
// the data reaches; a progressive one, the rows its first scan reaches, from that scan alone (every
// later scan would be a pass over the whole frame).
TEST(JpegHostile, DamagedDataIsFlagged)
{
    // 200 bytes of noise in the middle of the entropy data, without the 0xFF that would open a marker.
    auto overwritten = [](uint32_t seed) {
        std::vector<uint8_t> bytes = Corpus("hopper.jpg");
        for (size_t i = 0; i < 200; ++i) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 16);
            bytes[bytes.size() / 2 + i] = noise == 0xFF ? 0xFE : noise;
        }
        return bytes;
    };
    std::vector<uint8_t> extraneous = EncodeReference(Gradient(70, 46, true), 70, 46, true, 90);
    extraneous.insert(extraneous.end() - 2, 40, 0x12);
    const std::vector<uint8_t> small = EncodeReference(Gradient(70, 46, true), 70, 46, true, 90);
    const std::vector<uint8_t> claim =
        ClaimingSize(EncodeReference(Gradient(70, 46, true), 70, 46, true, 90, true), 200, 200);
    const std::vector<uint8_t> firstScan(claim.begin(), claim.begin() + long(ScanOffsets(claim)[1]));
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        bool everyRow;
        std::vector<uint8_t> looksLike;  // bytes libjpeg-turbo decodes to the page; empty: the same
    } rows[] = {
        {"200 bytes overwritten: a bad Huffman code", overwritten(2024), true, {}},
        {"200 bytes overwritten: extraneous bytes at the end", overwritten(99), true, {}},
        {"extraneous bytes before the end marker", extraneous, true, {}},
        {"a frame of 200 x 200 over 70 x 46 of data", ClaimingSize(small, 200, 200), false, {}},
        {"a progressive frame of 200 x 200 over 70 x 46", claim, false, firstScan},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DjpegStatus(row.bytes), 2) << "djpeg decodes with a warning";
        const Reference djpeg = DecodeReference(row.bytes);
        EXPECT_GT(djpeg.warnings, 0u) << "libjpeg-turbo warns";
        const Reference same = row.looksLike.empty() ? djpeg : DecodeReference(row.looksLike);
        ASSERT_TRUE(same.ok);
        ModuleDecode got = DecodeWithModule(row.bytes);
        ASSERT_EQ(got.infoAnswer, 0u);
        EXPECT_EQ(got.answer, 0u);
        EXPECT_TRUE(got.flags & PAGE_DAMAGED);
        const uint32_t delivered = got.RowsDelivered();
        EXPECT_GT(delivered, 0u);
        if (row.everyRow) {
            EXPECT_EQ(delivered, got.info.Height);
        } else {
            EXPECT_LT(delivered, got.info.Height) << "the rows before the data ends";
        }
        ExpectRowsOf(got, same);
    }
}

// The largest resident set the process has had, in KiB.
uint64_t PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_maxrss);
}

// A few kilobytes claiming 16000 x 16000: the decode stops where the data ends, before libjpeg
// makes (or the host receives) the quarter gigabyte of rows, or of coefficients, of the frame.
// The host's bitmap comes from calloc, so only the rows written take memory.
TEST(JpegHostile, LargeFrameOverLittleData)
{
    const std::vector<uint8_t> flat(16000 * 16, 0x80);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> bytes =
            ClaimingSize(EncodeReference(flat, 16000, 16, false, 75, progressive), 16000, 16000);
        ASSERT_LT(bytes.size(), 8000u);
        MemoryStream stream(bytes);
        ProgressRecorder recorder;
        Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
        PageInfo info{};
        ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
        ASSERT_EQ(info.Height, 16000u);
        const size_t stride = (info.Width + 3) & ~size_t(3);
        auto *bits = static_cast<uint8_t *>(std::calloc(stride * info.Height, 1));
        ASSERT_NE(bits, nullptr);
        std::vector<uint8_t> palette(1024);
        uint32_t colours = 0, flags = 0;
        const uint64_t before = PeakResidentKiB();
        EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bits, palette.data(), &colours, nullptr, &flags), 0u);
        const uint64_t grown = PeakResidentKiB() - before;
        EXPECT_TRUE(flags & PAGE_DAMAGED);
        uint32_t delivered = 0;
        for (const ProgressEvent &e : recorder.events) delivered += e.phase == PROGRESS_STEP;
        EXPECT_GT(delivered, 0u);
        EXPECT_LE(delivered, 16u);
        EXPECT_EQ(bits[0], 0x80);
        EXPECT_LT(grown, uint64_t(128) << 10) << "KiB";
        std::free(bits);
    }
}

// A file that is complete but for its EOI marker decodes in full, flagged as cut off.
TEST(JpegHostile, MissingEndMarker)
{
    for (const char *file : {"hopper.jpg", "progressive.jpg"}) {
        std::vector<uint8_t> bytes = Corpus(file);
        ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
        ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
        Reference full = DecodeReference(bytes);
        bytes.resize(bytes.size() - 2);
        ModuleDecode got = DecodeWithModule(bytes);
        EXPECT_EQ(got.answer, 0u) << file;
        EXPECT_TRUE(got.flags & PAGE_DAMAGED) << file << ": the data ran out before the end marker";
        ExpectOnlyRealRows(got, full);
    }
}

// A copy of hopper.jpg whose frame claims 16-bit samples, which neither engine codes.
std::vector<uint8_t> SixteenBitFrame()
{
    std::vector<uint8_t> bytes = Corpus("hopper.jpg");
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 4] = 16;
            break;
        }
    return bytes;
}

TEST(JpegHostile, HeadersThatCannotBeRead)
{
    std::vector<uint8_t> noFrame = {0xFF, 0xD8, 0xFF, 0xD9};
    std::vector<uint8_t> twoComponents = Corpus("hopper_gray.jpg");
    // The SOF0 of hopper_gray.jpg claims two components: a colour space the engine cannot deliver.
    for (size_t i = 0; i + 10 < twoComponents.size(); ++i)
        if (twoComponents[i] == 0xFF && twoComponents[i + 1] == 0xC0) {
            twoComponents[i + 9] = 2;
            break;
        }
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"signature only", {0xFF, 0xD8, 0xFF}},
        {"no frame", noFrame},
        {"not a JPEG", std::vector<uint8_t>(500, 0x42)},
        {"16-bit samples", SixteenBitFrame()},
        {"two components", twoComponents},
    };
    for (const Row &row : rows) {
        MemoryStream stream(row.bytes);
        Handle handle(FMT_KIND_JPEG, Functions(&stream));
        PageInfo info{7, 7, 7};
        EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0xFFFFFFFFu) << row.name;
        EXPECT_EQ(info.Width, 7u) << row.name;
    }
}

// Decoding needs the header that page information read. Without one (never asked, asked and
// failed, or already used by a decode) the answer is FMT_ERR_DATA and nothing at all happens:
// no byte read, no progress report, no pixel, palette entry, colour count, flag or property.
TEST(JpegHostile, DecodeWithoutPageInformation)
{
    std::vector<uint8_t> bytes = Corpus("hopper_gray.jpg");
    const char *attempts[] = {"never asked", "asked and failed", "used by a decode"};
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempts[attempt]);
        MemoryStream stream(attempt == 1 ? SixteenBitFrame() : bytes);
        ProgressRecorder recorder;
        Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
        Bitmap bitmap(128, 128, 24, kPadding);
        std::vector<uint8_t> palette(1024, 0xEE);
        uint32_t colours = 0xC0C0, flags = 0;
        PageInfo info{};
        if (attempt == 1) {
            EXPECT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0xFFFFFFFFu);
        }
        if (attempt == 2) {
            ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
            ASSERT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags), 0u);
            std::fill(bitmap.bits.begin(), bitmap.bits.end(), 0);
            std::fill(palette.begin(), palette.end(), 0xEE);
            colours = 0xC0C0;
        }
        uint64_t readBefore = stream.bytesRead;
        recorder.events.clear();
        Properties props;
        flags = 0xFFFF;
        EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, props.get(), &flags),
                  FMT_ERR_DATA);
        EXPECT_EQ(stream.bytesRead, readBefore);
        EXPECT_EQ(Packed(bitmap), std::vector<uint8_t>(128 * 128 * 3, 0));
        EXPECT_EQ(palette, std::vector<uint8_t>(1024, 0xEE));
        EXPECT_EQ(colours, 0xC0C0u);
        EXPECT_EQ(flags, 0u);  // cleared by the entry point, nothing set
        EXPECT_TRUE(props.Keys().empty());
        EXPECT_TRUE(recorder.events.empty());
    }
}

// An encode between page information and decoding replaces the fields that described the page:
// the decode is refused rather than run with a row size the bitmap was not made for.
TEST(JpegHostile, EncodeBetweenPageInformationAndDecode)
{
    MemoryStream stream(Corpus("hopper.jpg"));
    Handle handle(FMT_KIND_JPEG, Functions(&stream));
    PageInfo info{};
    ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
    Properties props;
    props.SetInt(PROP_BPP, 8);
    props.SetInt(PROP_GRAY, 1);
    std::vector<uint8_t> grey(4 * 2, 0);
    ASSERT_EQ(fmt_EncodePage(handle.get(), props.get(), 3, 2, grey.data(), nullptr, 0, 0), 0u);
    Bitmap bitmap(info.Width, info.Height, 24, kPadding);
    std::vector<uint8_t> palette(1024);
    uint32_t colours = 0, flags = 0;
    EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags),
              FMT_ERR_DATA);
    EXPECT_EQ(Packed(bitmap), std::vector<uint8_t>(size_t(info.Width) * info.Height * 3, 0));
    EXPECT_TRUE(bitmap.PaddingIs(kPadding));
}

// A refused start reads nothing; the header stays ready and a second attempt decodes.
TEST(JpegHostile, RefusedStartReadsNothing)
{
    std::vector<uint8_t> bytes = Corpus("hopper_gray.jpg");
    MemoryStream stream(bytes);
    ProgressRecorder recorder;
    Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
    PageInfo info{};
    ASSERT_EQ(fmt_GetPageInfo(handle.get(), 0, &info), 0u);
    Bitmap bitmap(info.Width, info.Height, 8);
    std::vector<uint8_t> palette(1024, 0xEE);
    uint32_t colours = 0xC0C0, flags = 0;
    Properties props;
    uint32_t readCalls = stream.readCalls;
    recorder.beginAnswer = 0;
    EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, props.get(), &flags),
              FMT_ERR_FAILED);
    EXPECT_EQ(stream.readCalls, readCalls);
    EXPECT_EQ(recorder.events, (std::vector<ProgressEvent>{{PROGRESS_BEGIN, info.Height}}));
    EXPECT_EQ(colours, 0xC0C0u);
    EXPECT_EQ(palette, std::vector<uint8_t>(1024, 0xEE));
    EXPECT_TRUE(props.Keys().empty());

    recorder.beginAnswer = 1;
    EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, props.get(), &flags), 0u);
    EXPECT_EQ(Packed(bitmap), DecodeReference(bytes).pixels);
}

// Frames larger than the largest page the module takes are refused with the header, as a header
// the engine cannot use is: page information fails and decoding reads nothing more. A 65500 x
// 65500 frame would otherwise have libjpeg reserve 8 GiB of coefficients before the first row.
TEST(JpegHostile, FramesBeyondTheLargestPage)
{
    struct Case {
        uint32_t width, height, components, precision;
        bool allowed;
    } cases[] = {
        {65500, 65500, 1, 8, false}, {65500, 8000, 3, 8, false},  {65500, 65500, 1, 12, false},
        {65500, 4099, 1, 8, false},  {65500, 4098, 1, 8, true},   {16385, 16384, 4, 8, false},
        {16384, 16384, 4, 8, true},  {4099, 65500, 3, 12, false}, {4098, 65500, 3, 12, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.components << " components, "
                                        << c.precision << " bits");
        MemoryStream stream(ManyScanJpeg(c.width, c.height, 1, c.components, c.precision));
        ProgressRecorder recorder;
        Handle handle(FMT_KIND_JPEG, Functions(&stream, &recorder));
        EXPECT_EQ(fmt_GetPagesCount(handle.get()), 1u);
        PageInfo info{7, 7, 7};
        const uint32_t answer = fmt_GetPageInfo(handle.get(), 0, &info);
        if (c.allowed) {
            EXPECT_EQ(answer, 0u);
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
            continue;  // decoding it would take gigabytes
        }
        EXPECT_EQ(answer, 0xFFFFFFFFu);
        EXPECT_EQ(info.Width, 7u);
        const uint64_t read = stream.bytesRead;
        Bitmap bitmap(16, 16, 24, kPadding);
        std::vector<uint8_t> palette(1024);
        uint32_t colours = 0, flags = 0;
        EXPECT_EQ(fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette.data(), &colours, nullptr, &flags),
                  FMT_ERR_DATA);
        EXPECT_EQ(stream.bytesRead, read);
        EXPECT_TRUE(recorder.events.empty());
    }
}

// Up to 500 scans decode; a file with more is refused once the 501st begins, before any row (every
// scan must be read before the first row can be). The refusal is an error with no row and no
// damage flag, as for a progressive file cut inside a scan.
TEST(JpegHostile, ScanLimit)
{
    struct Case {
        uint32_t width, height, components, precision, scans;
    } cases[] = {
        {1024, 1024, 1, 8, 500}, {1024, 1024, 1, 8, 501},  {1024, 1024, 1, 8, 3000}, {96, 64, 3, 8, 500},
        {96, 64, 3, 8, 501},     {40, 24, 4, 8, 500},      {40, 24, 4, 8, 501},      {256, 256, 1, 12, 500},
        {256, 256, 1, 12, 501},  {256, 256, 3, 12, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.components << " components, "
                                        << c.precision << " bits, " << c.scans << " scans");
        std::vector<uint8_t> bytes = ManyScanJpeg(c.width, c.height, c.scans, c.components, c.precision);
        ModuleDecode got = DecodeWithModule(bytes);
        ASSERT_EQ(got.infoAnswer, 0u);
        EXPECT_EQ(got.progress.back(), (ProgressEvent{PROGRESS_END, c.height}));
        EXPECT_TRUE(got.bitmap.PaddingIs(kPadding));
        if (c.scans <= 500) {
            EXPECT_EQ(got.answer, 0u);
            EXPECT_FALSE(got.flags & PAGE_DAMAGED);
            Reference full = FullDecode(bytes);
            ASSERT_TRUE(full.ok);
            EXPECT_EQ(Packed(got.bitmap), full.pixels);
            continue;
        }
        EXPECT_EQ(got.answer, FMT_ERR_DATA);
        EXPECT_FALSE(got.flags & PAGE_DAMAGED);
        EXPECT_EQ(got.RowsDelivered(), 0u);
        EXPECT_EQ(Packed(got.bitmap), std::vector<uint8_t>(got.bitmap.rowBytes() * c.height, 0));
    }
}

// Bytes flipped all over a file: any answer, but nothing outside the bitmap or in its padding.
TEST(JpegHostile, DamagedBytes)
{
    for (const char *file : {"hopper.jpg", "progressive.jpg", "testimgari.jpg", "pil_sample_cmyk.jpg"}) {
        std::vector<uint8_t> original = Corpus(file);
        uint32_t seed = 12345;
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<uint8_t> bytes = original;
            for (int flip = 0; flip < 4; ++flip) {
                seed = seed * 1103515245u + 12345u;
                bytes[(seed >> 8) % bytes.size()] ^= uint8_t(1u << (seed & 7));
            }
            ModuleDecode got = DecodeWithModule(bytes);
            if (got.infoAnswer != 0) continue;
            EXPECT_TRUE(got.answer == 0 || got.answer == FMT_ERR_DATA) << file << " trial " << trial;
            EXPECT_LE(got.RowsDelivered(), got.info.Height);
            EXPECT_TRUE(got.bitmap.PaddingIs(kPadding)) << file << " trial " << trial;
        }
    }
}

}  // namespace
