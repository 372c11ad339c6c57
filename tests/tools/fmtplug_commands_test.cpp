// fmtplug decode, convert and pages, run as a user runs them: the built binary on files.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "fmtplug_run.h"
#include "giflib_memory.h"
#include "jpeg_reference.h"
#include "png_encode_fixtures.h"
#include "screen_gif.h"

using namespace testhost;
using namespace jpegtest;
using namespace toolrun;

namespace {





// progressive.jpg cut two bytes into the data of its first scan: not one row has data.
std::vector<uint8_t> ProgressiveWithoutRows()
{
    std::vector<uint8_t> bytes = ReadFile(CorpusPath("jpeg/progressive.jpg"));
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            bytes.resize(i + 2 + (size_t(bytes[i + 2]) << 8 | bytes[i + 3]) + 2);
            break;
        }
    return bytes;
}

// The exit status of a shell command line in which FMTPLUG stands for fmtplug with its module.
int Shell(const std::string &line)
{
    std::string program = std::string(FMT_BINARY_DIR) + "/fmtplug --module " + FMT_BINARY_DIR + "/libfmtplug.so";
    std::string command = line;
    for (size_t at; (at = command.find("FMTPLUG")) != std::string::npos;) command.replace(at, 7, program);
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


struct Ppm {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Ppm ReadPpm(const std::string &path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    Ppm ppm;
    unsigned maxval = 0;
    int consumed = 0;
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &ppm.width, &ppm.height, &maxval, &consumed) != 3 || maxval != 255)
        return ppm;
    ppm.rgb.assign(bytes.begin() + consumed + 1, bytes.end());
    return ppm;
}

std::vector<uint8_t> AsRgb(const Reference &ref)
{
    if (ref.components == 3) return ref.pixels;
    std::vector<uint8_t> rgb;
    for (uint8_t v : ref.pixels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

void WritePnm(const std::string &path, const char *magic, uint32_t width, uint32_t height,
              const std::vector<uint8_t> &samples, unsigned maxval = 255)
{
    std::string header = std::string(magic) + "\n# made by the test\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    WriteFile(path, bytes);
}

// The PPM that decode writes is libjpeg-turbo's decode, grey expanded through the grey palette.
TEST(FmtplugDecode, JpegToPpm)
{
    std::string folder = Folder();
    for (const char *file : {"hopper.jpg", "hopper_gray.jpg", "pil_sample_cmyk.jpg", "tiny_grey_7x5.jpg"}) {
        std::string input = CorpusPath(std::string("jpeg/") + file);
        std::string output = folder + "/" + file + ".ppm";
        ASSERT_EQ(Fmtplug("decode " + Quote(input) + " " + Quote(output)), 0) << file;
        Reference ref = DecodeReference(ReadFile(input));
        Ppm ppm = ReadPpm(output);
        EXPECT_EQ(ppm.width, ref.width) << file;
        EXPECT_EQ(ppm.height, ref.height) << file;
        EXPECT_EQ(ppm.rgb, AsRgb(ref)) << file;
    }
}

// --scale: JPEG thumbnails with the pixels libjpeg-turbo gives at the same scale, info of the scaled
// size, and refusals for other values and other formats.
TEST(FmtplugDecode, ScaledJpeg)
{
    std::string folder = Folder(), log = folder + "/log";
    std::string input = CorpusPath("jpeg/testorig.jpg");
    for (uint32_t n : {2u, 4u, 8u}) {
        std::string output = folder + "/scaled" + std::to_string(n) + ".ppm";
        ASSERT_EQ(Fmtplug("decode --scale 1/" + std::to_string(n) + " " + Quote(input) + " " + Quote(output)), 0);
        Reference ref = DecodeReference(ReadFile(input), n);
        Ppm ppm = ReadPpm(output);
        EXPECT_EQ(ppm.width, ref.width) << n;
        EXPECT_EQ(ppm.height, ref.height) << n;
        EXPECT_EQ(ppm.rgb, AsRgb(ref)) << n;
    }
    ASSERT_EQ(Fmtplug("info --scale=1/8 " + Quote(input), log), 0);
    EXPECT_NE(TextOf(log).find("page 0: 29 x 19, rgb"), std::string::npos) << TextOf(log);
    EXPECT_EQ(Fmtplug("decode --scale 1/3 " + Quote(input) + " " + Quote(folder + "/x.ppm"), log), 2);
    EXPECT_NE(TextOf(log).find("--scale takes 1/2, 1/4 or 1/8"), std::string::npos) << TextOf(log);
    std::string png = CorpusPath("png/basn2c08.png");
    EXPECT_EQ(Fmtplug("decode --scale 1/2 " + Quote(png) + " " + Quote(folder + "/x.ppm"), log), 2);
    EXPECT_NE(TextOf(log).find("--scale decodes JPEG files only"), std::string::npos) << TextOf(log);
}

// info --json is UTF-8 whatever the file holds: a GIF comment in Latin-1 comes out as UTF-8.
TEST(FmtplugInfo, JsonIsUtf8)
{
    std::string folder = Folder(), log = folder + "/log";
    const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                       "\x21\xfe\x04" "caf\xe9\x00"  // a comment extension, Latin-1
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
    WriteFile(folder + "/c.gif", std::vector<uint8_t>(gif, gif + sizeof gif - 1));
    ASSERT_EQ(Fmtplug("info --check --json " + Quote(folder + "/c.gif"), log), 0);
    std::string json = TextOf(log);
    EXPECT_NE(json.find("\"Comment\": \"caf\xC3\xA9\""), std::string::npos) << json;
    EXPECT_EQ(json.find("caf\xE9"), std::string::npos) << json;
}

// --auto-orient: a page whose Exif says it is to be turned comes out turned, with orientation 1; a
// convert without it keeps the pixels and the orientation.
TEST(FmtplugConvert, AutoOrientTurnsThePage)
{
    std::string folder = Folder(), log = folder + "/log";
    // A 3 x 2 PNG of six different colours that says "turn me 90 degrees clockwise" (orientation 6).
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    pngtest::PngBuilder png;
    std::vector<uint8_t> rows = {0, 10, 0, 0, 20, 0, 0, 30, 0, 0, 0, 40, 0, 0, 50, 0, 0, 60, 0, 0};
    png.Ihdr(3, 2, 8, 2).Chunk("eXIf", exif).Idat(pngtest::Deflate(rows)).Iend();
    WriteFile(folder + "/turn.png", png.bytes());
    ASSERT_EQ(Fmtplug("decode --auto-orient " + Quote(folder + "/turn.png") + " " + Quote(folder + "/up.ppm"), log), 0)
        << TextOf(log);
    Ppm up = ReadPpm(folder + "/up.ppm");
    ASSERT_EQ(up.width, 2u);
    ASSERT_EQ(up.height, 3u);
    // Turned clockwise: the bottom row (40, 50, 60) becomes the left column, top to bottom.
    const std::vector<uint8_t> reds = {40, 10, 50, 20, 60, 30};
    for (size_t i = 0; i < reds.size(); ++i) EXPECT_EQ(up.rgb[3 * i], reds[i]) << i;
    ASSERT_EQ(Fmtplug("convert --auto-orient " + Quote(folder + "/turn.png") + " " + Quote(folder + "/up.png"), log), 0);
    ASSERT_EQ(Fmtplug("info --check " + Quote(folder + "/up.png"), log), 0);
    EXPECT_NE(TextOf(log).find("page 0: 2 x 3"), std::string::npos) << TextOf(log);
    EXPECT_NE(TextOf(log).find("ORNT = 1"), std::string::npos) << TextOf(log);
    ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/turn.png") + " " + Quote(folder + "/kept.png"), log), 0);
    ASSERT_EQ(Fmtplug("info --check " + Quote(folder + "/kept.png"), log), 0);
    EXPECT_NE(TextOf(log).find("page 0: 3 x 2"), std::string::npos) << TextOf(log);
    EXPECT_NE(TextOf(log).find("ORNT = 6"), std::string::npos) << TextOf(log);
}

TEST(FmtplugDecode, PagesAndNumberedOutput)
{
    std::string folder = Folder();
    std::string input = Quote(CorpusPath("jpeg/hopper.jpg"));
    EXPECT_EQ(Fmtplug("decode " + input + " " + Quote(folder + "/page-%d.ppm")), 0);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"page-0.ppm"});
    EXPECT_EQ(Fmtplug("decode " + input + " " + Quote(folder + "/first.ppm") + " --page 0"), 0);
    EXPECT_NE(Fmtplug("decode " + input + " " + Quote(folder + "/second.ppm") + " --page 1"), 0);
    EXPECT_NE(Fmtplug("decode " + input + " " + Quote(folder + "/bad.ppm") + " --page x"), 0);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"first.ppm", "page-0.ppm"}));
    EXPECT_EQ(ReadFile(folder + "/first.ppm"), ReadFile(folder + "/page-0.ppm"));
}

// Files the module cannot decode end the command with an error and leave no output.
TEST(FmtplugDecode, UndecodableInput)
{
    std::string folder = Folder();
    // Progressive data cut at the start of its first scan gives no row at all.
    std::vector<uint8_t> cut = ProgressiveWithoutRows();
    WriteFile(folder + "/cut.jpg", cut);
    WriteFile(folder + "/junk.bin", std::vector<uint8_t>(100, 0x33));
    for (const char *name : {"cut.jpg", "junk.bin"}) {
        std::string log = folder + "/log.txt";
        EXPECT_EQ(Fmtplug("decode " + Quote(folder + "/" + name) + " " + Quote(folder + "/out.ppm"), log), 1) << name;
        std::vector<uint8_t> message = ReadFile(log);
        EXPECT_FALSE(message.empty()) << name;
        std::remove(log.c_str());
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"cut.jpg", "junk.bin"}));
}

// Input decoded from cut-off data: the output holds what was decoded, a warning names the page,
// and the exit status is 3. For a GIF, the pages up to the one written count.
TEST(FmtplugDamage, OutputWrittenWithAWarningAndStatusThree)
{
    std::string folder = Folder();
    std::vector<uint8_t> jpeg = ReadFile(CorpusPath("jpeg/hopper.jpg"));
    jpeg.resize(jpeg.size() / 2);
    WriteFile(folder + "/cut.jpg", jpeg);
    // Two pages; the stream ends inside the second page's data.
    std::vector<uint8_t> gif = ReadFile(CorpusPath("gif/dispose_prev.gif"));
    size_t second = 0;
    for (size_t i = 13, seen = 0; i + 1 < gif.size(); ++i)
        if (gif[i] == 0x2C && gif[i - 1] == 0 && ++seen == 2) {
            second = i;
            break;
        }
    ASSERT_GT(second, 0u);
    gif.resize(second + 30);
    WriteFile(folder + "/cut.gif", gif);
    struct Run {
        std::string arguments;
        int status;
        std::string output;
        const char *warning;  // in the log, or null for none
    };
    const Run runs[] = {
        {"decode " + Quote(folder + "/cut.jpg") + " " + Quote(folder + "/jpeg.ppm"), 3, "jpeg.ppm", "page 0"},
        {"convert " + Quote(folder + "/cut.jpg") + " " + Quote(folder + "/again.jpg"), 3, "again.jpg", "page 0"},
        {"decode " + Quote(folder + "/cut.gif") + " " + Quote(folder + "/all-%d.ppm"), 3, "all-1.ppm", "page 1"},
        {"decode " + Quote(folder + "/cut.gif") + " " + Quote(folder + "/first.ppm") + " --page 0", 0, "first.ppm",
         nullptr},
    };
    for (const Run &run : runs) {
        std::string log = folder + "/log.txt";
        EXPECT_EQ(Fmtplug(run.arguments, log), run.status) << run.arguments;
        EXPECT_FALSE(ReadFile(folder + "/" + run.output).empty()) << run.arguments;
        std::vector<uint8_t> bytes = ReadFile(log);
        std::string message(bytes.begin(), bytes.end());
        if (run.warning) {
            EXPECT_NE(message.find("warning"), std::string::npos) << message;
            EXPECT_NE(message.find(run.warning), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "") << run.arguments;
        }
    }
    Ppm partial = ReadPpm(folder + "/jpeg.ppm");
    EXPECT_EQ(partial.width, 128u);
    EXPECT_EQ(partial.rgb.size(), size_t(128) * 128 * 3);
}

// info --check shows an animation's loop count, each page's delay, and the pages decoded from
// damaged data (warned of, with exit status 3).
TEST(FmtplugInfo, AnimationTimingAndDamage)
{
    std::string folder = Folder();
    std::vector<uint8_t> gif = ReadFile(CorpusPath("gif/dispose_prev.gif"));
    gif.resize(gif.size() - 40);
    WriteFile(folder + "/cut.gif", gif);
    std::string log = folder + "/info.txt";
    EXPECT_EQ(Fmtplug("info --check " + Quote(CorpusPath("gif/dispose_prev.gif")), log), 0);
    std::vector<uint8_t> bytes = ReadFile(log);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("loop: for ever"), std::string::npos) << text;
    EXPECT_NE(text.find("page 1: 100 x 100, indexed, 18 colours, flags 0x0, delay 1.00 s\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DAMAGED"), std::string::npos) << text;
    EXPECT_EQ(Fmtplug("info --check " + Quote(folder + "/cut.gif"), log), 3);
    bytes = ReadFile(log);
    text.assign(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("flags 0x100 (damaged), delay 1.00 s, DAMAGED"), std::string::npos) << text;
    EXPECT_EQ(Fmtplug("info --check --json " + Quote(folder + "/cut.gif"), log), 3);
    bytes = ReadFile(log);
    text.assign(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"loop\": 0, "), std::string::npos) << text;
    EXPECT_NE(text.find("\"pageFlags\": 256, \"pageFlagNames\": [\"damaged\"], \"damaged\": true, \"delay\": 100"),
              std::string::npos)
        << text;
}

// PNG output goes through the module's PNG encoder: libpng reads the PPM's pixels from it.
TEST(FmtplugDecode, PngOutputHoldsThePage)
{
    std::string folder = Folder();
    std::string input = Quote(CorpusPath("jpeg/hopper.jpg"));
    ASSERT_EQ(Fmtplug("decode " + input + " " + Quote(folder + "/out.png")), 0);
    ASSERT_EQ(Fmtplug("decode " + input + " " + Quote(folder + "/out.ppm")), 0);
    pngtest::Reference png = pngtest::DecodeWithLibpng(ReadFile(folder + "/out.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colourType, 2);
    EXPECT_EQ(png.rgb, ReadPpm(folder + "/out.ppm").rgb);
}

TEST(FmtplugConvert, JpegToGreyJpeg)
{
    std::string folder = Folder();
    std::string input = CorpusPath("jpeg/flower.jpg");
    std::string output = folder + "/grey.jpg";
    ASSERT_EQ(Fmtplug("convert " + Quote(input) + " " + Quote(output) + " --gray --quality 90"), 0);
    Reference source = DecodeReference(ReadFile(input));
    Reference grey = DecodeReference(ReadFile(output));
    ASSERT_TRUE(grey.ok);
    EXPECT_EQ(grey.width, source.width);
    EXPECT_EQ(grey.height, source.height);
    ASSERT_EQ(grey.components, 1u);
    std::vector<uint8_t> luminance;
    for (size_t i = 0; i < source.pixels.size(); i += 3)
        luminance.push_back(uint8_t((299u * source.pixels[i] + 587u * source.pixels[i + 1] + 114u * source.pixels[i + 2] + 500) / 1000));
    EXPECT_GT(Psnr(luminance, grey.pixels), 35.0);
}

// The host reads the PPM or PGM; the module's file is libjpeg-turbo's own encode of those samples.
TEST(FmtplugConvert, PpmAndPgmToJpeg)
{
    std::string folder = Folder();
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "PPM" : "PGM");
        std::vector<uint8_t> samples = Gradient(45, 31, colour);
        std::string input = folder + (colour ? "/in.ppm" : "/in.pgm");
        std::string output = folder + (colour ? "/colour.jpg" : "/grey.jpg");
        WritePnm(input, colour ? "P6" : "P5", 45, 31, samples);
        ASSERT_EQ(Fmtplug("convert " + Quote(input) + " " + Quote(output) + " --quality 95"), 0);
        EXPECT_EQ(ReadFile(output), EncodeReference(samples, 45, 31, colour, 95));
    }
}

// A failed convert leaves an existing OUT as it was, and no temporary file behind.
TEST(FmtplugConvert, FailureLeavesOutputAlone)
{
    std::string folder = Folder();
    std::string output = folder + "/keep.jpg";
    std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    WriteFile(output, precious);
    std::vector<uint8_t> cut = ProgressiveWithoutRows();
    WriteFile(folder + "/cut.jpg", cut);
    WritePnm(folder + "/over.ppm", "P6", 2, 2, std::vector<uint8_t>(24, 0xFF), 1000);
    std::string hopper = Quote(CorpusPath("jpeg/hopper.jpg"));
    const struct {
        std::string arguments;
        int status;
    } runs[] = {
        {"convert " + hopper + " " + Quote(output) + " --bpp 12", 2},         // 12 bits are grey only
        {"convert " + hopper + " " + Quote(output) + " --bpp 7", 2},          // the save check refuses
        {"convert " + Quote(folder + "/cut.jpg") + " " + Quote(output), 1},  // the input does not decode
        {"convert " + Quote(folder + "/over.ppm") + " " + Quote(output), 1}, // samples beyond the maxval
        {"convert " + hopper + " " + Quote(output) + " --text Nonsense=1", 2},
    };
    for (const auto &run : runs) {
        EXPECT_EQ(Fmtplug(run.arguments), run.status) << run.arguments;
        EXPECT_EQ(ReadFile(output), precious) << run.arguments;
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"cut.jpg", "keep.jpg", "over.ppm"}));
    EXPECT_NE(Fmtplug("convert " + hopper + " " + Quote(folder + "/out.unknown")), 0);
}

// Every PNG option of convert, from a PPM, as libpng sees the file.
TEST(FmtplugConvert, PpmToPngWithEachOption)
{
    std::string folder = Folder();
    std::vector<uint8_t> samples = Gradient(37, 23, true);
    WritePnm(folder + "/in.ppm", "P6", 37, 23, samples);
    struct Case {
        const char *options;
        int colourType, bitDepth, interlace;
    } cases[] = {
        {"", 2, 8, 0},                {"--bpp 48", 2, 16, 0},      {"--bpp 32", 6, 8, 0},
        {"--gray", 0, 8, 0},          {"--bpp 4 --gray", 0, 4, 0}, {"--bpp 16 --gray", 0, 16, 0},
        {"--bpp 8", 3, 8, 0},         {"--interlace", 2, 8, 1},    {"--level 1 --dpi 300,150 --text Title=hello", 2, 8, 0},
    };
    for (const Case &c : cases) {
        const std::string output = folder + "/out.png";
        ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/in.ppm") + " " + Quote(output) + " " + c.options), 0) << c.options;
        const std::vector<uint8_t> file = ReadFile(output);
        pngtest::RawImage raw = pngtest::DecodeRawWithLibpng(file);
        ASSERT_TRUE(raw.ok) << c.options;
        EXPECT_EQ(raw.colourType, c.colourType) << c.options;
        EXPECT_EQ(raw.bitDepth, c.bitDepth) << c.options;
        EXPECT_EQ(raw.interlace, c.interlace) << c.options;
        pngtest::Reference decoded = pngtest::DecodeWithLibpng(file);
        if (c.colourType == 2 || c.colourType == 6) {
            EXPECT_EQ(decoded.rgb, samples) << c.options;
        }
        if (c.colourType == 3) {
            EXPECT_GT(Psnr(decoded.rgb, samples), 30.0) << c.options;
        }
        std::string report;
        EXPECT_TRUE(pngtest::PngcheckAccepts(file, &report)) << c.options << ": " << report;
    }
    const std::vector<uint8_t> file = ReadFile(folder + "/out.png");
    std::vector<std::string> types = pngtest::ChunkTypes(file);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "pHYs", "IDAT", "IEND"}));
    const std::vector<pngtest::Chunk> chunks = pngtest::Chunks(file);
    EXPECT_EQ(std::string(chunks[1].data.begin(), chunks[1].data.end()), std::string("Title\0hello", 11));
    EXPECT_EQ(chunks[2].data, (std::vector<uint8_t>{0, 0, 0x2E, 0x23, 0, 0, 0x17, 0x12, 1}));
    EXPECT_EQ(pngtest::ImageData(file)[1] >> 6, 0) << "--level 1 stores";
    // The range's ends are written as given: the largest pixels per metre below 2^31, and 1 dpi.
    ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/in.ppm") + " " + Quote(folder + "/out.png") + " --dpi 54546084,1"), 0);
    EXPECT_EQ(pngtest::Chunks(ReadFile(folder + "/out.png"))[1].data,
              (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xE6, 0, 0, 0, 39, 1}));
}

// A palette source stays a palette; a grey one stays grey. An animation (every page of the GIF)
// becomes an RGBA animated PNG, whose frames share one layout.
TEST(FmtplugConvert, PaletteAndGreySourcesKeepTheirKind)
{
    std::string folder = Folder();
    struct Case {
        const char *source;
        const char *options;
        int colourType;
    } cases[] = {{"png/basn3p04.png", "", 3},          {"png/basn0g08.png", "", 0},
                 {"gif/dispose_prev.gif", " --page 1", 3}, {"gif/dispose_prev.gif", "", 6},
                 {"jpeg/hopper_gray.jpg", "", 0}};
    for (const Case &c : cases) {
        const std::string output = folder + "/out.png";
        ASSERT_EQ(Fmtplug("convert " + Quote(CorpusPath(c.source)) + " " + Quote(output) + c.options), 0) << c.source;
        pngtest::RawImage raw = pngtest::DecodeRawWithLibpng(ReadFile(output));
        ASSERT_TRUE(raw.ok) << c.source;
        EXPECT_EQ(raw.colourType, c.colourType) << c.source;
    }
}

// JNG through the generic commands: decode gives libjpeg-turbo's pixels of the JDAT data, convert
// writes JNG in the source's own kind (colour stays colour, even from a palette image).
std::vector<uint8_t> JdatData(const std::vector<uint8_t> &jng)
{
    std::vector<uint8_t> out;
    for (size_t at = 8; at + 12 <= jng.size();) {
        uint32_t length = uint32_t(jng[at]) << 24 | uint32_t(jng[at + 1]) << 16 | uint32_t(jng[at + 2]) << 8 | jng[at + 3];
        if (std::string(jng.begin() + at + 4, jng.begin() + at + 8) == "JDAT")
            out.insert(out.end(), jng.begin() + at + 8, jng.begin() + at + 8 + length);
        at += 12 + length;
    }
    return out;
}

// Profiles, Exif and XMP travel from format to format where the target holds them, info shows
// them, and a target without room says what it leaves out.
TEST(FmtplugConvert, MetadataTravelsWhereTheTargetHoldsIt)
{
    std::string folder = Folder(), log = folder + "/log";
    std::string source = Quote(CorpusPath("jpeg/photoshop-200dpi.jpg"));
    ASSERT_EQ(Fmtplug("convert " + source + " " + Quote(folder + "/a.png"), log), 0);
    ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/a.png") + " " + Quote(folder + "/b.jpg"), log), 0);
    ASSERT_EQ(Fmtplug("info --check " + Quote(folder + "/b.jpg"), log), 0);
    std::string info = TextOf(log);
    for (const char *line : {"  Exif: 1168 bytes\n", "  XMP: 3522 bytes\n", "  ORNT = 1\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    ASSERT_EQ(Fmtplug("convert " + source + " " + Quote(folder + "/c.gif"), log), 0);
    EXPECT_NE(TextOf(log).find("cannot store Exif: left out"), std::string::npos) << TextOf(log);
    ASSERT_EQ(Fmtplug("info --check --json " + Quote(folder + "/c.gif"), log), 0);
    EXPECT_EQ(TextOf(log).find("EXIF"), std::string::npos);
}

TEST(FmtplugJng, InfoAndDecode)
{
    std::string folder = Folder();
    for (const char *file : {"colour.jng", "grey.jng"}) {
        std::string input = CorpusPath(std::string("jng/") + file);
        std::string log = folder + "/" + file + ".txt";
        ASSERT_EQ(Fmtplug("info --check " + Quote(input), log), 0) << file;
        std::vector<uint8_t> text = ReadFile(log);
        std::string info(text.begin(), text.end());
        EXPECT_NE(info.find("format: JNG"), std::string::npos) << info;
        EXPECT_NE(info.find("640 x 480"), std::string::npos) << info;
        EXPECT_NE(info.find("COMP = 3"), std::string::npos) << info;
        std::string output = folder + "/" + file + ".ppm";
        ASSERT_EQ(Fmtplug("decode " + Quote(input) + " " + Quote(output)), 0) << file;
        Reference ref = DecodeReference(JdatData(ReadFile(input)));
        ASSERT_TRUE(ref.ok);
        Ppm ppm = ReadPpm(output);
        EXPECT_EQ(ppm.width, ref.width) << file;
        EXPECT_EQ(ppm.rgb, AsRgb(ref)) << file;
    }
}

TEST(FmtplugJng, ConvertKeepsTheSourceKind)
{
    std::string folder = Folder();
    struct Case {
        std::string input;
        uint32_t components;
    } cases[] = {
        {CorpusPath("jpeg/hopper.jpg"), 3},
        {CorpusPath("jpeg/hopper_gray.jpg"), 1},
        {std::string(FMT_SOURCE_DIR) + "/samples/basn3p04.png", 3},  // a palette image
    };
    for (const Case &c : cases) {
        std::string output = folder + "/out.jng";
        ASSERT_EQ(Fmtplug("convert " + Quote(c.input) + " " + Quote(output) + " --quality 90"), 0) << c.input;
        std::vector<uint8_t> jng = ReadFile(output);
        ASSERT_GE(jng.size(), 8u);
        EXPECT_EQ(jng[0], 0x8B);
        Reference written = DecodeReference(JdatData(jng));
        ASSERT_TRUE(written.ok) << c.input;
        EXPECT_EQ(written.components, c.components) << c.input;
    }
}

// GIF through fmtplug, checked with giflib: each frame composed onto the screen (transparency,
// disposal 2 and 3) as red, green, blue; the background shows the background index through the
// table of the frame just drawn.
struct GifFrames {
    std::string error;
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rgb;
    std::vector<int> tableSizes;
    std::vector<int> delays;
    int loop = -1;  // NETSCAPE2.0's count, -1 without one
};

GifFrames ReadGifFrames(const std::string &path)
{
    GifFrames out;
    std::vector<uint8_t> bytes = ReadFile(path);
    GiflibMemoryInput input{&bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        out.error = "giflib cannot read " + path;
        if (gif) DGifCloseFile(gif, &error);
        return out;
    }
    out.width = uint32_t(gif->SWidth);
    out.height = uint32_t(gif->SHeight);
    const int background = -1;
    std::vector<int> canvas(size_t(out.width) * out.height, background), saved;  // RGB, or the background
    GraphicsControlBlock previous{};
    const GifImageDesc *previousDesc = nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        const GifImageDesc &desc = image.ImageDesc;
        const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        auto colour = [&](int index) {
            GifColorType c = map && index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
            return int(c.Red) << 16 | int(c.Green) << 8 | c.Blue;
        };
        auto eachPixel = [&](const GifImageDesc &d, const std::function<void(size_t, int)> &f) {
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x)
                    if (uint32_t(d.Left + x) < out.width && uint32_t(d.Top + y) < out.height)
                        f(size_t(d.Top + y) * out.width + size_t(d.Left + x), y * d.Width + x);
        };
        if (previousDesc && previous.DisposalMode == DISPOSE_PREVIOUS) canvas = saved;
        if (previousDesc && previous.DisposalMode == DISPOSE_BACKGROUND)
            eachPixel(*previousDesc, [&](size_t at, int) { canvas[at] = background; });
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        eachPixel(desc, [&](size_t at, int p) {
            int index = image.RasterBits[p];
            if (index != control.TransparentColor) canvas[at] = colour(index);
        });
        std::vector<uint8_t> rgb;
        for (int c : canvas) {
            if (c == background) c = colour(gif->SBackGroundColor);
            rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
        out.rgb.push_back(rgb);
        out.tableSizes.push_back(map ? map->ColorCount : 0);
        out.delays.push_back(control.DelayTime);
        for (int b = 0; b + 1 < image.ExtensionBlockCount; ++b) {
            const ExtensionBlock &app = image.ExtensionBlocks[b], &data = image.ExtensionBlocks[b + 1];
            if (out.loop < 0 && app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount >= 3 && data.Bytes[0] == 1)
                out.loop = data.Bytes[1] | data.Bytes[2] << 8;
        }
        previous = control;
        previousDesc = &desc;
    }
    DGifCloseFile(gif, &error);
    return out;
}

// The offset just past the trailer, found by walking the blocks; 0 when the walk fails.
size_t EndOfGif(const std::vector<uint8_t> &gif)
{
    size_t at = 13 + ((gif.size() > 10 && (gif[10] & 0x80)) ? 3u << ((gif[10] & 7) + 1) : 0);
    auto skipSubBlocks = [&] {
        while (at < gif.size() && gif[at]) at += gif[at] + 1u;
        ++at;
    };
    while (at < gif.size()) {
        uint8_t introducer = gif[at++];
        if (introducer == 0x3B) return at;
        if (introducer == 0x21) {
            ++at;
            skipSubBlocks();
        } else if (introducer == 0x2C && at + 9 <= gif.size()) {
            uint8_t flags = gif[at + 8];
            at += 9 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0) + 1;
            skipSubBlocks();
        } else {
            return 0;
        }
    }
    return 0;
}

// The composed pages of a file as fmtplug decodes them, one PPM a page.
std::vector<std::vector<uint8_t>> DecodedPictures(const std::string &path, const std::string &folder, uint32_t pages)
{
    EXPECT_EQ(Fmtplug("decode " + Quote(path) + " " + Quote(folder + "/page-%d.ppm")), 0) << path;
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < pages; ++i) {
        std::string ppm = folder + "/page-" + std::to_string(i) + ".ppm";
        out.push_back(ReadPpm(ppm).rgb);
        std::remove(ppm.c_str());
    }
    return out;
}

TEST(FmtplugGif, ConvertWritesEveryPageOfAGif)
{
    std::string folder = Folder(), source = CorpusPath("gif/dispose_prev.gif"), out = folder + "/out.gif";
    ASSERT_EQ(Fmtplug("convert " + Quote(source) + " " + Quote(out)), 0);
    GifFrames frames = ReadGifFrames(out);
    ASSERT_EQ(frames.error, "");
    EXPECT_EQ(frames.rgb, DecodedPictures(source, folder, 5));
}

TEST(FmtplugGif, ConvertKeepsAPaletteAndQuantizesColour)
{
    std::string folder = Folder();
    // A palette PNG keeps its colours exactly; an RGB PNG and a PPM get at most 256 close ones.
    struct Case {
        std::string source;
        bool exact;
    };
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 40 * 30; ++i) ramp.insert(ramp.end(), {uint8_t(i % 40 * 6), uint8_t(i / 40 * 8), uint8_t(i % 40 + i / 40)});
    WritePnm(folder + "/ramp.ppm", "P6", 40, 30, ramp);
    const Case cases[] = {{CorpusPath("png/basn3p04.png"), true},
                          {CorpusPath("png/basn2c08.png"), false},
                          {folder + "/ramp.ppm", false}};
    for (const Case &c : cases) {
        std::string out = folder + "/out.gif";
        ASSERT_EQ(Fmtplug("convert " + Quote(c.source) + " " + Quote(out)), 0) << c.source;
        GifFrames frames = ReadGifFrames(out);
        ASSERT_EQ(frames.error, "") << c.source;
        ASSERT_EQ(frames.rgb.size(), 1u);
        EXPECT_LE(frames.tableSizes[0], 256);
        bool ppm = c.source.size() > 4 && c.source.substr(c.source.size() - 4) == ".ppm";
        std::vector<uint8_t> expected = ppm ? ramp : DecodedPictures(c.source, folder, 1)[0];
        ASSERT_EQ(frames.rgb[0].size(), expected.size()) << c.source;
        if (c.exact) {
            EXPECT_EQ(frames.rgb[0], expected) << c.source;
            continue;
        }
        uint64_t error = 0;
        for (size_t i = 0; i < expected.size(); ++i) error += uint64_t(std::abs(frames.rgb[0][i] - expected[i]));
        EXPECT_LT(double(error) / double(expected.size()), 8.0) << c.source;
    }
}

// Every two-colour palette file of PngSuite keeps its own two colours as a PNG (still one bit a
// pixel) and as a GIF: libpng and giflib see the source's pixels.
TEST(FmtplugConvert, TwoColourPalettesKeepTheirColours)
{
    std::string folder = Folder();
    for (const char *name : {"basn3p01", "basi3p01", "s01n3p01", "s01i3p01", "s02n3p01", "s02i3p01", "s03n3p01",
                             "s03i3p01", "s04n3p01", "s04i3p01"}) {
        SCOPED_TRACE(name);
        std::string source = CorpusPath(std::string("png/") + name + ".png");
        std::vector<uint8_t> expected = pngtest::DecodeWithLibpng(ReadFile(source)).rgb;
        ASSERT_EQ(Fmtplug("convert " + Quote(source) + " " + Quote(folder + "/out.png")), 0);
        pngtest::RawImage raw = pngtest::DecodeRawWithLibpng(ReadFile(folder + "/out.png"));
        EXPECT_EQ(raw.colourType, 3);
        EXPECT_EQ(raw.bitDepth, 1);
        EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/out.png")).rgb, expected);
        ASSERT_EQ(Fmtplug("convert " + Quote(source) + " " + Quote(folder + "/out.gif")), 0);
        GifFrames frames = ReadGifFrames(folder + "/out.gif");
        ASSERT_EQ(frames.rgb.size(), 1u) << frames.error;
        EXPECT_EQ(frames.rgb[0], expected);
    }
}

TEST(FmtplugPages, ListsAndEditsARealFile)
{
    std::string folder = Folder(), file = folder + "/anim.gif", log = folder + "/../pages.log";
    WriteFile(file, ReadFile(CorpusPath("gif/dispose_prev.gif")));
    ASSERT_EQ(Fmtplug("pages " + Quote(file), log), 0);
    std::vector<uint8_t> said = ReadFile(log);
    std::string listing(said.begin(), said.end());
    EXPECT_NE(listing.find("5 pages"), std::string::npos) << listing;
    EXPECT_NE(listing.find("page 4: 100 x 100"), std::string::npos) << listing;
    std::vector<std::vector<uint8_t>> pictures = DecodedPictures(file, folder, 5);
    std::string image = CorpusPath("png/basn2c08.png");
    struct Edit {
        std::string arguments;
        int status;
        size_t pages;
    };
    const Edit edits[] = {
        {"delete 5", 1, 5},
        {"move 5 0", 1, 5},
        {"move 0 6", 1, 5},
        {"insert 6 " + Quote(image), 1, 5},
        {"insert 0 " + Quote(image) + " --page 1", 1, 5},
        {"move 0 5", 0, 5},
        {"insert 2 " + Quote(image), 0, 6},
        {"delete 0", 0, 5},
    };
    for (const Edit &e : edits) {
        std::vector<uint8_t> before = ReadFile(file);
        EXPECT_EQ(Fmtplug("pages " + Quote(file) + " " + e.arguments), e.status) << e.arguments;
        std::vector<uint8_t> after = ReadFile(file);
        if (e.status != 0) {
            EXPECT_EQ(after, before) << e.arguments << ": the file is left byte for byte";
        }
        GifFrames frames = ReadGifFrames(file);
        ASSERT_EQ(frames.error, "") << e.arguments;
        EXPECT_EQ(frames.rgb.size(), e.pages) << e.arguments;
        EXPECT_EQ(EndOfGif(after), after.size()) << e.arguments << ": nothing after the trailer";
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"anim.gif"}) << e.arguments << ": no copy left behind";
    }
    // The first page moved to the end, the image inserted at 2, the first page deleted: pages 2, the
    // image (32 x 32, quantized), 3, 4, 0.
    std::vector<std::vector<uint8_t>> now = DecodedPictures(file, folder, 5);
    EXPECT_EQ(now[0], pictures[2]);
    EXPECT_EQ(now[2], pictures[3]);
    EXPECT_EQ(now[3], pictures[4]);
    EXPECT_EQ(now[4], pictures[0]);
    // The inserted page, now a whole screen: the image at the top left.
    std::vector<uint8_t> expected = DecodedPictures(image, folder, 1)[0];
    ASSERT_EQ(expected.size(), 32u * 32 * 3);
    uint64_t error = 0;
    for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 32 * 3; ++x) error += uint64_t(std::abs(now[1][y * 300 + x] - expected[y * 96 + x]));
    EXPECT_LT(double(error) / double(expected.size()), 8.0);
    EXPECT_EQ(Fmtplug("pages " + Quote(file) + " shuffle"), 2);
}

// Delays and the loop count set through the same rewrite; an image larger than the screen refused
// or, with --fit, scaled down; the only page of a file kept. Refusals leave the file as it was.
TEST(FmtplugPages, SetsTimingAndRefusesWhatWouldBreakTheFile)
{
    std::string folder = Folder(), file = folder + "/anim.gif", big = folder + "/big.png";
    WriteFile(file, ReadFile(CorpusPath("gif/dispose_prev.gif")));
    std::vector<std::vector<uint8_t>> pictures = ReadGifFrames(file).rgb;
    std::vector<uint8_t> samples(150 * 120 * 3, 0);
    for (size_t i = 0; i < samples.size(); i += 3) samples[i] = 255;
    WritePnm(folder + "/big.ppm", "P6", 150, 120, samples);
    ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/big.ppm") + " " + Quote(big)), 0);
    GifFrames before = ReadGifFrames(file);
    ASSERT_EQ(before.delays.size(), 5u);
    struct Edit {
        std::string arguments;
        int status;
    };
    const Edit edits[] = {
        {"delay 1 77", 0},
        {"loop 3", 0},
        {"delay 5 10", 1},
        {"insert 0 " + Quote(big), 1},
        {"insert 5 " + Quote(big) + " --fit --delay 12", 0},
        {"delete 0 --fit", 2},
    };
    for (const Edit &e : edits) {
        std::vector<uint8_t> old = ReadFile(file);
        EXPECT_EQ(Fmtplug("pages " + Quote(file) + " " + e.arguments), e.status) << e.arguments;
        if (e.status) {
            EXPECT_EQ(ReadFile(file), old) << e.arguments;
        }
    }
    GifFrames after = ReadGifFrames(file);
    ASSERT_EQ(after.error, "");
    ASSERT_EQ(after.rgb.size(), 6u);
    std::vector<int> delays = before.delays;
    delays[1] = 77;
    delays.push_back(12);
    EXPECT_EQ(after.delays, delays);
    EXPECT_EQ(after.loop, 3);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(after.rgb[i], pictures[i]) << "page " << i;
    // The 150 x 120 image fitted to the 100 x 100 screen: 100 x 80, red, the rest as page 4 left it.
    EXPECT_EQ(std::vector<uint8_t>(after.rgb[5].begin(), after.rgb[5].begin() + 3), (std::vector<uint8_t>{255, 0, 0}));
    size_t below = (85 * 100 + 50) * 3;
    EXPECT_EQ(std::vector<uint8_t>(after.rgb[5].begin() + long(below), after.rgb[5].begin() + long(below) + 3),
              std::vector<uint8_t>(pictures[4].begin() + long(below), pictures[4].begin() + long(below) + 3));

    // A file of one page keeps it.
    std::string one = folder + "/one.gif";
    ASSERT_EQ(Fmtplug("convert " + Quote(big) + " " + Quote(one)), 0);
    std::vector<uint8_t> single = ReadFile(one);
    EXPECT_EQ(Fmtplug("pages " + Quote(one) + " delete 0"), 1);
    EXPECT_EQ(ReadFile(one), single);
}

// Where OUT is not a plain file: standard output, a FIFO, a symlink; standard input as IN; OUT
// the input itself. Each gives the bytes a plain OUT gets, and leaves the special file what it was.
TEST(FmtplugOutput, SpecialFilesAreWrittenWhereTheyAre)
{
    std::string folder = Folder(), jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    ASSERT_EQ(Fmtplug("decode " + jpeg + " " + Quote(folder + "/plain.ppm")), 0);
    std::vector<uint8_t> expected = ReadFile(folder + "/plain.ppm");
    ASSERT_FALSE(expected.empty());
    const std::string out = Quote(folder + "/out.ppm");
    ASSERT_EQ(mkfifo((folder + "/fifo.ppm").c_str(), 0600), 0);
    struct Run {
        const char *what;
        std::string line;
    } runs[] = {
        {"-", "FMTPLUG decode " + jpeg + " - >" + out},
        {"/dev/stdout", "FMTPLUG decode " + jpeg + " ppm:/dev/stdout >" + out},
        {"FIFO", "timeout 20 cat " + Quote(folder + "/fifo.ppm") + " >" + out + " & FMTPLUG decode " + jpeg + " " +
                     Quote(folder + "/fifo.ppm") + "; status=$?; wait; exit $status"},
        {"standard input", "FMTPLUG decode - " + out + " <" + jpeg},
    };
    for (const Run &run : runs) {
        std::remove((folder + "/out.ppm").c_str());
        EXPECT_EQ(Shell(run.line), 0) << run.what;
        EXPECT_EQ(ReadFile(folder + "/out.ppm"), expected) << run.what;
    }
    struct stat fifo;
    ASSERT_EQ(lstat((folder + "/fifo.ppm").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));

    // A symlink keeps pointing at its target, which now holds the page.
    WriteFile(folder + "/target.ppm", {'o', 'l', 'd'});
    ASSERT_EQ(symlink("target.ppm", (folder + "/link.ppm").c_str()), 0);
    EXPECT_EQ(Fmtplug("decode " + jpeg + " " + Quote(folder + "/link.ppm")), 0);
    struct stat link;
    ASSERT_EQ(lstat((folder + "/link.ppm").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadFile(folder + "/target.ppm"), expected);
    // A link to no file yet makes the file it names; an edit of a GIF through a link edits its target.
    ASSERT_EQ(symlink("made.ppm", (folder + "/ahead.ppm").c_str()), 0);
    EXPECT_EQ(Fmtplug("decode " + jpeg + " " + Quote(folder + "/ahead.ppm")), 0);
    EXPECT_EQ(ReadFile(folder + "/made.ppm"), expected);
    WriteFile(folder + "/anim.gif", ReadFile(CorpusPath("gif/dispose_prev.gif")));
    ASSERT_EQ(symlink("anim.gif", (folder + "/anim-link.gif").c_str()), 0);
    EXPECT_EQ(Fmtplug("pages " + Quote(folder + "/anim-link.gif") + " delete 0"), 0);
    EXPECT_EQ(ReadGifFrames(folder + "/anim.gif").rgb.size(), 4u);
    for (const char *name : {"/link.ppm", "/ahead.ppm", "/anim-link.gif"}) {
        ASSERT_EQ(lstat((folder + name).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << name;
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"ahead.ppm", "anim-link.gif", "anim.gif", "fifo.ppm", "link.ppm",
                                                         "made.ppm", "out.ppm", "plain.ppm", "target.ppm"}));
}

// Formats that seek (GIF) read standard input too, and OUT may be IN.
TEST(FmtplugOutput, StandardInputAndOverwritingTheInput)
{
    std::string folder = Folder(), gif = CorpusPath("gif/dispose_prev.gif");
    ASSERT_EQ(Fmtplug("decode " + Quote(gif) + " " + Quote(folder + "/file-%d.ppm")), 0);
    ASSERT_EQ(Shell("FMTPLUG decode - " + Quote(folder + "/piped-%d.ppm") + " <" + Quote(gif)), 0);
    for (int i = 0; i < 5; ++i) {
        std::string page = std::to_string(i) + ".ppm";
        EXPECT_EQ(ReadFile(folder + "/piped-" + page), ReadFile(folder + "/file-" + page)) << page;
    }
    std::string copy = folder + "/same.png";
    WriteFile(copy, ReadFile(CorpusPath("png/basn2c08.png")));
    ASSERT_EQ(Fmtplug("convert " + Quote(copy) + " " + Quote(copy) + " --interlace"), 0);
    pngtest::RawImage raw = pngtest::DecodeRawWithLibpng(ReadFile(copy));
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.interlace, 1);
    EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(copy)).rgb,
              pngtest::DecodeWithLibpng(ReadFile(CorpusPath("png/basn2c08.png"))).rgb);
}

// An OUT that cannot be written is named in the message, not the temporary file beside it.
TEST(FmtplugOutput, UnwritableOutputIsNamed)
{
    std::string folder = Folder(), log = folder + "/log.txt", jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    const std::string outs[] = {folder + "/missing/out.ppm", folder + "/missing/out.png", folder + "/missing/out.jpg"};
    for (const std::string &out : outs) {
        const std::string command = out.substr(out.size() - 3) == "jpg" ? "convert " : "decode ";
        EXPECT_EQ(Fmtplug(command + jpeg + " " + Quote(out), log), 1) << out;
        std::string message = TextOf(log);
        EXPECT_NE(message.find("cannot write " + out + ": "), std::string::npos) << message;
        EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
    }
}

// OUT's extension, or a FORMAT: prefix, names the format; a name that gives none is refused before
// anything is read or written.
TEST(FmtplugFormats, OutputFormatFromTheName)
{
    std::string folder = Folder(), log = folder + "/log.txt", gif = Quote(CorpusPath("gif/dispose_prev.gif"));
    ASSERT_EQ(Fmtplug("decode " + gif + " " + Quote(folder + "/page.ppm") + " --page 1"), 0);
    Ppm page = ReadPpm(folder + "/page.ppm");
    ASSERT_EQ(page.rgb.size(), size_t(100) * 100 * 3);
    // decode writes a GIF as a GIF, one page of it.
    EXPECT_EQ(Fmtplug("decode " + gif + " " + Quote(folder + "/page.gif") + " --page 1"), 0);
    GifFrames frames = ReadGifFrames(folder + "/page.gif");
    ASSERT_EQ(frames.error, "");
    ASSERT_EQ(frames.rgb.size(), 1u);
    EXPECT_EQ(frames.rgb[0], page.rgb);
    // PNG on standard output by its prefix; PPM by default.
    ASSERT_EQ(Shell("FMTPLUG decode " + gif + " png:- --page 1 >" + Quote(folder + "/piped.png")), 0);
    EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/piped.png")).rgb, page.rgb);
    ASSERT_EQ(Shell("FMTPLUG convert " + gif + " - --page 1 >" + Quote(folder + "/piped.ppm")), 0);
    EXPECT_EQ(ReadPpm(folder + "/piped.ppm").rgb, page.rgb);
    const char *refused[] = {"out.xyz", "out", "out.gif.bak"};
    for (const char *name : refused) {
        for (const char *command : {"decode ", "convert "}) {
            EXPECT_EQ(Fmtplug(command + gif + " " + Quote(folder + "/" + name), log), 2) << command << name;
            std::string message = TextOf(log);
            EXPECT_NE(message.find(name), std::string::npos) << message;
            EXPECT_NE(message.find(".png, .gif"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"log.txt", "page.gif", "page.ppm", "piped.png", "piped.ppm"}));
}

// convert writes PPM and PGM: the decoded pixels, and their luminance.
TEST(FmtplugFormats, ConvertWritesNetpbm)
{
    std::string folder = Folder(), jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    ASSERT_EQ(Fmtplug("decode " + jpeg + " " + Quote(folder + "/decoded.ppm")), 0);
    ASSERT_EQ(Fmtplug("convert " + jpeg + " " + Quote(folder + "/converted.ppm")), 0);
    ASSERT_EQ(Fmtplug("convert " + jpeg + " " + Quote(folder + "/converted.pgm")), 0);
    EXPECT_EQ(ReadFile(folder + "/converted.ppm"), ReadFile(folder + "/decoded.ppm"));
    Ppm colour = ReadPpm(folder + "/decoded.ppm");
    std::vector<uint8_t> pgm = ReadFile(folder + "/converted.pgm");
    std::string header = "P5\n" + std::to_string(colour.width) + " " + std::to_string(colour.height) + "\n255\n";
    ASSERT_EQ(pgm.size(), header.size() + colour.rgb.size() / 3);
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + long(header.size())), header);
    for (size_t i = 0; i < colour.rgb.size() / 3; ++i) {
        const uint8_t *p = &colour.rgb[i * 3];
        ASSERT_EQ(pgm[header.size() + i], uint8_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000)) << i;
    }
}

// 16-bit samples of a binary PPM with maxval 65535, as the module's 16-bit kinds hold them
// (host order); empty for any other file.
std::vector<uint16_t> ReadPpm16(const std::string &path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    unsigned width = 0, height = 0, maxval = 0;
    int consumed = 0;
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &width, &height, &maxval, &consumed) != 3 || maxval != 65535)
        return {};
    std::vector<uint16_t> samples;
    for (size_t i = size_t(consumed) + 1; i + 1 < bytes.size(); i += 2) samples.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
    return samples;
}

// The module's 16-bit page as RGB samples, grey repeated.
std::vector<uint16_t> ModuleRgb16(const pngtest::ModuleResult &m)
{
    std::vector<uint16_t> out;
    const bool grey = m.info.PixelKind == PIXEL_GRAY16;
    for (uint32_t y = 0; y < m.bitmap.height; ++y)
        for (uint32_t x = 0; x < m.bitmap.width; ++x) {
            uint16_t s[3];
            std::memcpy(s, m.bitmap.row(y) + x * (grey ? 2 : 6), grey ? 2 : 6);
            out.insert(out.end(), {s[0], grey ? s[0] : s[1], grey ? s[0] : s[2]});
        }
    return out;
}

// A PAM with alpha is composed over white as the module composes a PNG of the same samples, at 8
// and at 16 bits, grey and colour; 16-bit samples stay 16 bits in the PPM.
TEST(FmtplugFormats, PamAlphaComposedAsThePngDecoderDoes)
{
    std::string folder = Folder();
    const uint32_t width = 7, height = 5;
    for (uint32_t depth : {2u, 4u})
        for (uint32_t bitDepth : {8u, 16u}) {
            SCOPED_TRACE(std::to_string(depth) + " channels, " + std::to_string(bitDepth) + " bits");
            std::vector<uint8_t> samples = pngtest::NoiseBytes(size_t(width) * height * depth * bitDepth / 8, depth + bitDepth);
            std::vector<pngtest::Bytes> rows;
            size_t rowBytes = samples.size() / height;
            for (uint32_t y = 0; y < height; ++y)
                rows.emplace_back(samples.begin() + long(y * rowBytes), samples.begin() + long((y + 1) * rowBytes));
            pngtest::PngBuilder png;
            png.Ihdr(width, height, uint8_t(bitDepth), depth == 2 ? 4 : 6).Idat(pngtest::Deflate(pngtest::FilteredRows(rows))).Iend();
            pngtest::DecodeOptions options;
            if (bitDepth == 16) options.value = FMT_OPTIONS(FMT_OPT_FULL_DEPTH);
            pngtest::ModuleResult module = pngtest::DecodeWithModule(png.bytes(), options);
            ASSERT_EQ(module.decodeAnswer, 0u);
            std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                                 "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + (bitDepth == 8 ? "255" : "65535") +
                                 "\nTUPLTYPE " + (depth == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
            std::vector<uint8_t> pam(header.begin(), header.end());
            pam.insert(pam.end(), samples.begin(), samples.end());
            WriteFile(folder + "/in.pam", pam);
            ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/in.pam") + " " + Quote(folder + "/out.ppm")), 0);
            if (bitDepth == 16) {
                EXPECT_EQ(ReadPpm16(folder + "/out.ppm"), ModuleRgb16(module));
            } else {
                EXPECT_EQ(ReadPpm(folder + "/out.ppm").rgb, pngtest::ModuleRgb(module));
            }
        }
}

// Every Netpbm input form converts to a PNG that holds its pixels.
TEST(FmtplugFormats, NetpbmInputs)
{
    std::string folder = Folder();
    std::vector<uint8_t> grey = Gradient(9, 4, false), colour = Gradient(9, 4, true), greyRgb;
    for (uint8_t v : grey) greyRgb.insert(greyRgb.end(), {v, v, v});
    auto plain = [](const std::vector<uint8_t> &samples) {
        std::vector<uint8_t> text;
        for (uint8_t v : samples) {
            std::string number = std::to_string(v) + "\n";
            text.insert(text.end(), number.begin(), number.end());
        }
        return text;
    };
    auto wide = [](const std::vector<uint8_t> &samples) {
        std::vector<uint8_t> out;
        for (uint8_t v : samples) out.insert(out.end(), {v, v});  // v * 257
        return out;
    };
    struct Case {
        const char *magic;
        std::vector<uint8_t> samples;
        unsigned maxval;
        bool colour;
    } cases[] = {{"P2", plain(grey), 255, false},  {"P5", wide(grey), 65535, false},
                 {"P3", plain(colour), 255, true}, {"P6", wide(colour), 65535, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.magic);
        WritePnm(folder + "/in.pnm", c.magic, 9, 4, c.samples, c.maxval);
        ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/in.pnm") + " " + Quote(folder + "/out.png")), 0);
        pngtest::RawImage raw = pngtest::DecodeRawWithLibpng(ReadFile(folder + "/out.png"));
        ASSERT_TRUE(raw.ok);
        EXPECT_EQ(raw.colourType, c.colour ? 2 : 0);
        EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/out.png")).rgb,
                  c.colour ? colour : greyRgb);
    }
}

// A file with no pages gives no output and an error naming the cause.
TEST(FmtplugFormats, NoPagesIsAnError)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    WriteFile(folder + "/empty.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    for (const char *out : {"/page.ppm", "/page-%d.ppm", "/page.png"}) {
        EXPECT_EQ(Fmtplug("decode " + Quote(folder + "/empty.gif") + " " + Quote(folder + out), log), 1) << out;
        EXPECT_NE(TextOf(log).find("empty.gif: "), std::string::npos) << TextOf(log);
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"empty.gif", "log.txt"}));
}

// Values out of range and malformed arguments are usage errors (status 2) that give the valid
// range, before any file is read or written.
TEST(FmtplugOptions, UsageErrorsGiveTheRange)
{
    std::string folder = Folder(), log = folder + "/log.txt", jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    std::string jpg = " " + Quote(folder + "/out.jpg"), png = " " + Quote(folder + "/out.png");
    struct Row {
        std::string arguments;
        const char *message;
    } rows[] = {
        {"convert " + jpeg + jpg + " --quality 0", "1 to 100"},
        {"convert " + jpeg + jpg + " --quality 101", "1 to 100"},
        {"convert " + jpeg + png + " --level 0", "1 to 10"},
        {"convert " + jpeg + png + " --level 11", "1 to 10"},
        {"convert " + jpeg + png + " --threads 0", "1 to 64"},
        {"convert " + jpeg + png + " --threads 65", "1 to 64"},
        {"convert " + jpeg + png + " --bpp many", "--bpp"},
        {"convert " + jpeg + png + " --dpi 72,x", "--dpi"},
        {"convert " + jpeg + png + " --dpi 0", "1 to 54546084"},
        {"convert " + jpeg + png + " --dpi 72,0", "1 to 54546084"},
        {"convert " + jpeg + png + " --dpi 54546085", "1 to 54546084"},
        {"convert " + jpeg + png + " --dpi 4000000000", "1 to 54546084"},
        {"convert " + jpeg + png + " --page -1", "--page"},
        {"convert " + jpeg, "usage: fmtplug convert"},
        {"convert " + jpeg + png + png, "usage: fmtplug convert"},
        {"decode " + jpeg + png + " --page x", "--page"},
        {"decode " + jpeg, "usage: fmtplug decode"},
        {"decode " + jpeg + " " + Quote(folder + "/p-%d.png") + " --page 0", "exclude"},
        {"pages", "usage: fmtplug pages"},
        {"pages " + jpeg + " delete x", "usage: fmtplug pages"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Fmtplug(row.arguments, log), 2) << row.arguments;
        EXPECT_NE(TextOf(log).find(row.message), std::string::npos) << row.arguments << ": " << TextOf(log);
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"log.txt"});
}

// An option the output format does not read is named in a warning; one it reads gives none.
TEST(FmtplugOptions, IgnoredOptionsAreNamed)
{
    std::string folder = Folder(), log = folder + "/log.txt", jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    struct Row {
        const char *out, *options;
        const char *ignored;  // the option warned about, or null for no warning
    } rows[] = {
        {"out.png", "--level 3 --interlace --dpi 96 --text Title=t --bpp 24", nullptr},
        {"out.png", "--quality 80", "--quality"},
        {"out.jpg", "--quality 80 --gray", nullptr},
        {"out.jpg", "--level 3", "--level"},
        {"out.png", "--threads 2", nullptr},
        {"out.gif", "--threads 2", "--threads"},
        {"out.jpg", "--interlace", "--interlace"},
        {"out.jpg", "--dpi 96", "--dpi"},
        {"out.jpg", "--text Comment=c", "--text"},
        {"out.jng", "--quality 80 --dpi 96 --text Title=t", nullptr},
        {"out.jng", "--interlace", "--interlace"},
        {"out.gif", "--text Comment=c", "--text"},
        {"out.gif", "--quality 80", "--quality"},
        {"out.ppm", "--bpp 8", "--bpp"},
        {"out.pgm", "--gray", "--gray"},
        {"out.png", "--quiet", nullptr},
        {"out.png", "-q --level 9", nullptr},
    };
    for (const Row &row : rows) {
        std::string arguments = "convert " + jpeg + " " + Quote(folder + "/" + row.out) + " " + row.options;
        EXPECT_EQ(Fmtplug(arguments, log), 0) << arguments;
        std::string message = TextOf(log);
        if (!row.ignored) {
            EXPECT_EQ(message, "") << arguments;
            continue;
        }
        EXPECT_NE(message.find(std::string("warning: ") + row.ignored + " does not apply"), std::string::npos)
            << arguments << ": " << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
}

// convert takes --page N and %d in OUT as decode does.
// A GIF animation to an animated PNG and back: every page, read page by page from the PNG and from
// the GIF written back, is the picture of the source's page.
TEST(FmtplugConvert, AnimationsToAnimatedPngAndBack)
{
    for (const char *source : {"gif/dispose_prev.gif", "gif/disposal_mix.gif", "gif/duplicate_number_of_loops.gif"}) {
        SCOPED_TRACE(source);
        std::string folder = Folder();
        const GifFrames original = ReadGifFrames(CorpusPath(source));
        const size_t pages = original.rgb.size();
        std::vector<std::vector<uint8_t>> pictures = DecodedPictures(CorpusPath(source), folder, pages);
        ASSERT_EQ(Fmtplug("convert " + Quote(CorpusPath(source)) + " " + Quote(folder + "/anim.png")), 0);
        ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/anim.png") + " " + Quote(folder + "/frame-%d.png")), 0);
        for (size_t i = 0; i < pages; ++i)
            EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/frame-" + std::to_string(i) + ".png")).rgb,
                      pictures[i])
                << "frame " << i;
        ASSERT_EQ(Fmtplug("convert " + Quote(folder + "/anim.png") + " " + Quote(folder + "/back.gif")), 0);
        const GifFrames back = ReadGifFrames(folder + "/back.gif");
        ASSERT_EQ(back.rgb.size(), pages);
        for (size_t i = 0; i < pages; ++i) EXPECT_EQ(back.rgb[i], pictures[i]) << "page " << i;
    }
}

TEST(FmtplugOptions, ConvertPagesAsDecodeDoes)
{
    std::string folder = Folder(), gif = Quote(CorpusPath("gif/dispose_prev.gif"));
    std::vector<std::vector<uint8_t>> pictures = DecodedPictures(CorpusPath("gif/dispose_prev.gif"), folder, 5);
    ASSERT_EQ(Fmtplug("convert " + gif + " " + Quote(folder + "/third.png") + " --page 2"), 0);
    EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/third.png")).rgb, pictures[2]);
    ASSERT_EQ(Fmtplug("convert " + gif + " " + Quote(folder + "/third.gif") + " --page 2"), 0);
    GifFrames one = ReadGifFrames(folder + "/third.gif");
    ASSERT_EQ(one.rgb.size(), 1u);
    EXPECT_EQ(one.rgb[0], pictures[2]);
    ASSERT_EQ(Fmtplug("convert " + gif + " " + Quote(folder + "/each-%d.png")), 0);
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/each-" + std::to_string(i) + ".png")).rgb, pictures[i])
            << i;
    EXPECT_EQ(Fmtplug("convert " + gif + " " + Quote(folder + "/none.png") + " --page 5"), 1);
    // Without --page decode writes page 0, and a note says so; convert writes every page into an
    // animated PNG, whose default image (all that readers without animation show) is page 0.
    std::string log = folder + "/../convert-pages.log";
    for (const char *command : {"convert ", "decode "}) {
        ASSERT_EQ(Fmtplug(command + gif + " " + Quote(folder + "/first.png"), log), 0) << command;
        const bool animated = std::string(command) == "convert ";
        EXPECT_EQ(TextOf(log).find("has 5 pages; page 0 was written") == std::string::npos, animated) << TextOf(log);
        EXPECT_EQ(pngtest::FindChunk(ReadFile(folder + "/first.png"), "acTL") != SIZE_MAX, animated) << command;
        EXPECT_EQ(pngtest::DecodeWithLibpng(ReadFile(folder + "/first.png")).rgb, pictures[0]) << command;
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"each-0.png", "each-1.png", "each-2.png", "each-3.png",
                                                         "each-4.png", "first.png", "third.gif", "third.png"}));
}

// OUT takes the page number in printf's form, as ImageMagick and ffmpeg users write it; %% is a
// percent sign in a pattern, and a name without a page number is written as it is.
TEST(FmtplugOptions, PageNumbersInPrintfForm)
{
    std::string gif = Quote(CorpusPath("gif/dispose_prev.gif"));
    struct Row {
        const char *out;
        std::vector<std::string> files;
    } rows[] = {
        {"p%03d.ppm", {"p000.ppm", "p001.ppm", "p002.ppm", "p003.ppm", "p004.ppm"}},
        {"p%2d.ppm", {"p 0.ppm", "p 1.ppm", "p 2.ppm", "p 3.ppm", "p 4.ppm"}},
        {"100%%-%d.ppm", {"100%-0.ppm", "100%-1.ppm", "100%-2.ppm", "100%-3.ppm", "100%-4.ppm"}},
        {"a%%b.ppm", {"a%%b.ppm"}},
        {"a%b.ppm", {"a%b.ppm"}},
    };
    for (const Row &row : rows) {
        std::string folder = Folder();
        EXPECT_EQ(Fmtplug("decode " + gif + " " + Quote(folder + "/" + row.out)), 0) << row.out;
        EXPECT_EQ(FilesIn(folder), row.files) << row.out;
    }
    std::string folder = Folder();
    EXPECT_EQ(Fmtplug("convert " + gif + " " + Quote(folder + "/c%02d.png")), 0);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"c00.png", "c01.png", "c02.png", "c03.png", "c04.png"}));
    EXPECT_EQ(Fmtplug("decode " + gif + " " + Quote(folder + "/x%03d.png") + " --page 1"), 2);
}

// info --check names texts by keyword as well as key, page flags by name, and a format's signature
// as its pattern with the choice the file made; --json carries the same.
TEST(FmtplugInfo, KeywordsFlagNamesAndSignature)
{
    std::string folder = Folder(), log = folder + "/info.txt";
    std::vector<pngtest::Bytes> rows(2, pngtest::Bytes(6, 0x40));
    pngtest::PngBuilder png;
    png.Ihdr(2, 2, 8, 2).Text("Title", "a title").Text("Comment", "said").Text("Mood", "odd");
    png.Idat(pngtest::Deflate(pngtest::FilteredRows(rows))).Iend();
    WriteFile(folder + "/texts.png", png.bytes());
    std::vector<uint8_t> gif = ReadFile(CorpusPath("gif/dispose_prev.gif"));
    gif[4] = '7';  // GIF87a
    WriteFile(folder + "/old.gif", gif);
    ASSERT_EQ(Fmtplug("info --check " + Quote(folder + "/texts.png") + " " + Quote(folder + "/old.gif"), log), 0);
    std::string text = TextOf(log);
    for (const char *line : {"  Title (TX00) = \"a title\"\n", "  Comment (TX09) = \"said\"\n",
                             "  Mood = \"odd\"\n", "flags 0x2 (rgb-order)\n",
                             "signature \\x89PNG\\x0D\\x0A\\x1A\\x0A\n",
                             "signature GIF8{7,9}a (this file: GIF87a)\n", "indexed, 2 colours, flags 0x0, "})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    ASSERT_EQ(Fmtplug("info --check --json " + Quote(folder + "/texts.png") + " " + Quote(folder + "/old.gif"), log),
              0);
    std::string json = TextOf(log);
    for (const char *part : {"\"texts\": {\"Title\": \"a title\", \"Comment\": \"said\", \"Mood\": \"odd\"}",
                             "\"TX00\": \"a title\"", "\"pageFlags\": 2, \"pageFlagNames\": [\"rgb-order\"]",
                             "\"pageFlags\": 0, \"pageFlagNames\": []",
                             "\"signature\": \"GIF8{7,9}a\", \"fileSignature\": \"GIF87a\"",
                             "\"signature\": \"\\\\x89PNG\\\\x0D\\\\x0A\\\\x1A\\\\x0A\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in\n" << json;
}

const uint32_t kDefaultMaxMemory = sizeof(void *) == 4 ? 1024 : 4096;

// Every command that decodes refuses, before allocating, a file whose pages would take more than the
// default bound: exit status 4, a message naming the file, the need and the bound, and nothing
// written. Each page is below the largest the module takes; together they are not.
TEST(FmtplugMemory, EveryDecodingCommandRefusesPagesBeyondTheBound)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    const std::string big = folder + "/big.gif", target = folder + "/target.gif";
    WriteFile(big, ScreenGif(16000, 16000, 20));
    WriteFile(target, ScreenGif(4, 4, 1));
    std::vector<uint8_t> targetBefore = ReadFile(target);
    // 20 x 16000 x 16000 bytes is 4.8 GiB, and the module composes them on 7 bytes a screen pixel.
    const std::string need = big + ": decoding needs 6.4 GiB (20 pages of 16000 x 16000), more than --max-memory " +
                             std::to_string(kDefaultMaxMemory) + " MiB\n";
    for (const std::string &arguments : {"info --check " + Quote(big), "info --check --json " + Quote(big),
                                         "decode " + Quote(big) + " " + Quote(folder + "/out.ppm"),
                                         "decode " + Quote(big) + " " + Quote(folder + "/out-%d.png"),
                                         "convert " + Quote(big) + " " + Quote(folder + "/out.gif"),
                                         "pages " + Quote(big), "pages " + Quote(target) + " insert 0 " + Quote(big)}) {
        EXPECT_EQ(Fmtplug(arguments, log), 4) << arguments;
        EXPECT_NE(TextOf(log).find("fmtplug: " + need), std::string::npos) << arguments << ":\n" << TextOf(log);
    }
    // info without --check reads the headers alone, and needs no room for pages.
    EXPECT_EQ(Fmtplug("info " + Quote(big), log), 0) << TextOf(log);
    std::remove(log.c_str());
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"big.gif", "target.gif"}));
    EXPECT_EQ(ReadFile(target), targetBefore);
}

// The bound counts what each command holds: the decoded pages, what the module holds to decode them
// (a GIF's composition, libjpeg's coefficients of a progressive file) and for decode and convert the
// conversion, the encoder and the encoded pages of what they write. Each row is refused below its
// need and succeeds with room, and the same file decodes under the default bound.
TEST(FmtplugMemory, TheBoundCoversDecodingAndOutput)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    const std::string anim = folder + "/anim.gif", one = folder + "/one.gif", many = folder + "/many.gif";
    const std::string progressive = folder + "/progressive.jpg", baseline = folder + "/baseline.jpg";
    WriteFile(anim, ScreenGif(1500, 1000, 3));  // three pages of 1.4 MiB
    WriteFile(one, ScreenGif(1500, 1000, 1));
    WriteFile(many, ScreenGif(1, 1, 5000));     // tiny pages, but a record and palette each
    // 1000 x 1000 colour: 2.9 MiB of pixels, and for the progressive file 5.7 MiB of coefficients.
    WriteFile(progressive, ManyScanJpeg(1000, 1000, 2, 3));
    WriteFile(baseline, EncodeReference(Gradient(1000, 1000, true), 1000, 1000, true, 75));
    struct Row {
        std::string arguments, output, refusal;
        uint32_t tooLittle, enough;
        std::string detail = "";
    } rows[] = {
        // The pages and the screen composed for them.
        {"info --check " + Quote(anim), "", anim + ": decoding needs 14.3 MiB (3 pages of 1500 x 1000), more than", 12, 16},
        {"info --check " + Quote(progressive), "", progressive + ": decoding needs 8.8 MiB (1 page of 1000 x 1000), more than",
         6, 10},
        // A single scan is decoded a row at a time: the pixels and a few rows.
        {"info --check " + Quote(baseline), "", baseline + ": decoding needs", 2, 4},
        // Refused on the page count alone, before any page is described.
        {"pages " + Quote(many), "", many + ": decoding needs", 1, 12, "(5000 pages), more than"},
        // One page of 1.4 MiB as RGB rows and PPM bytes of 4.3 MiB each.
        {"decode " + Quote(one), "/page.ppm", one + ": decoding and writing " + folder + "/page.ppm needs", 8, 12},
        {"decode " + Quote(anim), "/page-%d.png", anim + ": decoding and writing " + folder + "/page-%d.png needs", 16,
         32},
        // Quantized to a palette: libimagequant's histogram and float copy of the 1000 x 1000 pixels.
        {"convert " + Quote(progressive), "/all.gif",
         progressive + ": decoding and writing " + folder + "/all.gif needs", 32, 128},
    };
    const std::vector<std::string> inputs = {"anim.gif", "baseline.jpg", "log.txt", "many.gif", "one.gif",
                                             "progressive.jpg"};
    for (const Row &row : rows) {
        std::string command = row.arguments + (row.output.empty() ? "" : " " + Quote(folder + row.output));
        SCOPED_TRACE(command);
        EXPECT_EQ(Fmtplug(command + " --max-memory " + std::to_string(row.tooLittle), log), 4);
        std::string message = TextOf(log);
        EXPECT_NE(message.find("fmtplug: " + row.refusal), std::string::npos) << message;
        EXPECT_NE(message.find(row.detail), std::string::npos) << message;
        EXPECT_NE(message.find("more than --max-memory " + std::to_string(row.tooLittle) + " MiB\n"),
                  std::string::npos) << message;
        EXPECT_EQ(FilesIn(folder), inputs);
        EXPECT_EQ(Fmtplug("--max-memory " + std::to_string(row.enough) + " " + command, log), 0) << TextOf(log);
        EXPECT_EQ(Fmtplug(command, log), 0) << TextOf(log);
        std::system(("rm -f " + Quote(folder) + "/page* " + Quote(folder) + "/all.gif").c_str());
    }
}

// --max-memory takes a whole number of MiB from 1; anything else is a usage error, whatever the
// command. A 32-bit fmtplug takes no bound its address space could not hold.
TEST(FmtplugMemory, BadBoundsAreUsageErrors)
{
    std::string folder = Folder(), log = folder + "/log.txt", gif = Quote(folder + "/small.gif");
    WriteFile(folder + "/small.gif", ScreenGif(8, 8, 2));
    bool narrow = sizeof(void *) == 4;
    struct Row {
        std::string arguments;
        int status;
    } rows[] = {
        {"--max-memory 0 info " + gif, 2},
        {"--max-memory -5 info " + gif, 2},
        {"--max-memory 1.5 formats", 2},
        {"--max-memory lots decode " + gif + " " + Quote(folder + "/out.ppm"), 2},
        {"--max-memory 99999999999 info " + gif, 2},
        {"info " + gif + " --max-memory", 2},
        {"--max-memory 4096 info " + gif, narrow ? 2 : 0},
        {"--max-memory 4095 info " + gif, 0},
        {"info " + gif + " --max-memory 1", 0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Fmtplug(row.arguments, log), row.status) << row.arguments;
        bool named = TextOf(log).find("fmtplug: --max-memory takes a whole number of MiB from 1 to") != std::string::npos;
        EXPECT_EQ(named, row.status == 2) << row.arguments << ":\n" << TextOf(log);
    }
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"log.txt", "small.gif"}));
}

// A JPEG file whose frame header claims width x height over a few bytes of data.
std::vector<uint8_t> JpegClaiming(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> jpeg = ReadFile(CorpusPath("jpeg/tiny_grey_7x5.jpg"));
    for (size_t at = 2; at + 9 < jpeg.size(); at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3])) {
        if (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC1 && jpeg[at + 1] != 0xC2) continue;
        jpeg[at + 5] = uint8_t(height >> 8), jpeg[at + 6] = uint8_t(height);
        jpeg[at + 7] = uint8_t(width >> 8), jpeg[at + 8] = uint8_t(width);
        break;
    }
    return jpeg;
}

// Each refusal names its cause: the page count and the valid pages or positions, the values a
// format takes (a usage error, before anything is read), the page bound or the edit bound with the
// size, the option not known. None of them is the module's bare FMT_ERR_FAILED or a word of damage.
TEST(FmtplugMessages, EachRefusalNamesItsCause)
{
    std::string folder = Folder(), log = folder + "/../messages.log";
    std::string gif = Quote(folder + "/anim.gif"), jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    std::string image = Quote(CorpusPath("png/basn2c08.png"));
    WriteFile(folder + "/anim.gif", ReadFile(CorpusPath("gif/dispose_prev.gif")));
    WriteFile(folder + "/tall.gif", ScreenGif(4096, 4096, 9));   // 9 screens of 16 MiB
    WriteFile(folder + "/huge.gif", ScreenGif(65535, 65535, 1));  // beyond the page bound
    pngtest::PngBuilder png;
    png.Ihdr(16385, 16384, 8, 0).Idat(pngtest::Deflate(pngtest::Bytes(100, 0))).Iend();
    WriteFile(folder + "/wide.png", png.bytes());
    WriteFile(folder + "/wide.jpg", JpegClaiming(65500, 65500));
    struct Row {
        std::string arguments;
        int status;
        const char *message;
    } rows[] = {
        {"pages " + gif + " delete 5", 1, "anim.gif has 5 pages (0 to 4): there is no page 5 to delete"},
        {"pages " + gif + " move 5 0", 1, "there is no page 5 to move"},
        {"pages " + gif + " move 0 6", 1, "no position 6 to move to (a position from 0 to 5, 5 appending)"},
        {"pages " + gif + " insert 6 " + image, 1, "no position 6 to insert at (a position from 0 to 5"},
        {"pages " + Quote(folder + "/tall.gif") + " delete 0", 1,
         "all 9 pages as whole 4096 x 4096 screens, 144 MiB, more than the 128 MiB"},
        {"pages " + Quote(folder + "/huge.gif") + " delete 0", 1, "65535 x 65535 pixels, beyond the module's page bound"},
        {"convert " + jpeg + " " + Quote(folder + "/o.png") + " --bpp 3", 2,
         "PNG output does not take --bpp 3: it takes --bpp 1, 2, 4, 8, 16, 24, 32, 48, 64"},
        {"convert " + jpeg + " " + Quote(folder + "/o.gif") + " --gray", 2,
         "GIF output does not take --gray: it takes --bpp 8, and no --gray"},
        {"convert " + jpeg + " " + Quote(folder + "/o.gif") + " --bpp 1", 2, "it takes --bpp 8, and no --gray"},
        {"convert " + jpeg + " " + Quote(folder + "/o.gif") + " --bpp 24", 2, "it takes --bpp 8, and no --gray"},
        {"convert " + jpeg + " " + Quote(folder + "/o.jpg") + " --bpp 8", 2,
         "JPG output does not take --bpp 8: it takes --bpp 24, 36; with --gray, --bpp 8, 12"},
        {"info " + Quote(folder + "/wide.png"), 1, "16385 x 16384 pixels, beyond the module's page bound (at most"},
        {"convert " + Quote(folder + "/wide.jpg") + " " + Quote(folder + "/o.png"), 1,
         "65500 x 65500 pixels, beyond the module's page bound"},
        {"convert " + jpeg + " " + Quote(folder + "/o.png") + " --bogus", 2, "convert: unknown or repeated option '--bogus'"},
        {"convert " + jpeg + " " + Quote(folder + "/o.png") + " --interlace=0", 2, "option '--interlace=0'"},
        {"convert " + jpeg + " " + Quote(folder + "/o.png") + " --page 0 --page 0", 2, "option '--page'"},
        {"info --bogus " + jpeg, 2, "info: unknown or repeated option '--bogus'"},
        {"pages " + gif + " --bogus", 2, "pages: unknown or repeated option '--bogus'"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Fmtplug(row.arguments, log), row.status) << row.arguments;
        std::string message = TextOf(log);
        EXPECT_NE(message.find(row.message), std::string::npos) << row.arguments << ": " << message;
        for (const char *vague : {"FMT_ERR", "damaged", "cannot open"})
            EXPECT_EQ(message.find(vague), std::string::npos) << row.arguments << ": " << message;
    }
    EXPECT_EQ(ReadFile(folder + "/anim.gif"), ReadFile(CorpusPath("gif/dispose_prev.gif")));
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"anim.gif", "huge.gif", "tall.gif", "wide.jpg", "wide.png"}));
}

// Options take --option=VALUE as well as --option VALUE, and -- ends them: what follows is a name
// even when it begins with -.
TEST(FmtplugMessages, OptionFormsAndTheEndOfOptions)
{
    std::string folder = Folder(), jpeg = Quote(CorpusPath("jpeg/hopper.jpg"));
    ASSERT_EQ(Fmtplug("convert " + jpeg + " " + Quote(folder + "/joined.png") + " --level=1 --dpi=300"), 0);
    ASSERT_EQ(Fmtplug("convert " + jpeg + " " + Quote(folder + "/apart.png") + " --level 1 --dpi 300"), 0);
    EXPECT_EQ(ReadFile(folder + "/joined.png"), ReadFile(folder + "/apart.png"));
    EXPECT_EQ(Shell("cd " + Quote(folder) + " && FMTPLUG --max-memory=64 convert " + jpeg + " -- -dash.png"), 0);
    EXPECT_EQ(Shell("cd " + Quote(folder) + " && FMTPLUG info -- -dash.png >/dev/null"), 0);
    EXPECT_EQ(Shell("cd " + Quote(folder) + " && FMTPLUG info -dash.png 2>/dev/null"), 2);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"-dash.png", "apart.png", "joined.png"}));
}

// tiny_grey_7x5.jpg with its AC Huffman table made impossible (three codes of one bit): the header
// reads, the page does not decode.
std::vector<uint8_t> JpegWithBadHuffmanTable()
{
    std::vector<uint8_t> jpeg = ReadFile(CorpusPath("jpeg/tiny_grey_7x5.jpg"));
    for (size_t at = 2; at + 4 < jpeg.size(); at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3])) {
        if (jpeg[at + 1] != 0xC4) continue;
        for (size_t table = at + 4; table + 17 < jpeg.size() && table < at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);) {
            uint32_t codes = 0;
            for (size_t i = 1; i <= 16; ++i) codes += jpeg[table + i];
            if (jpeg[table] >> 4 == 1 && codes >= 3) {
                std::fill(jpeg.begin() + long(table) + 1, jpeg.begin() + long(table) + 17, 0);
                jpeg[table + 1] = 3;
                jpeg[table + 16] = uint8_t(codes - 3);
                return jpeg;
            }
            table += 17 + codes;
        }
    }
    return {};
}

// info describes pages from their headers: a page claiming 16000 x 16000 over a few bytes is
// described under a 16 MiB bound, which decoding it would pass. --check decodes: a page that does
// not decode is named, with exit status 1.
TEST(FmtplugInfo, HeadersUnlessChecked)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    std::string claim = Quote(folder + "/claim.jpg"), bad = Quote(folder + "/bad.jpg");
    WriteFile(folder + "/claim.jpg", JpegClaiming(16000, 16000));
    std::vector<uint8_t> badJpeg = JpegWithBadHuffmanTable();
    ASSERT_FALSE(badJpeg.empty());
    WriteFile(folder + "/bad.jpg", badJpeg);
    EXPECT_EQ(Fmtplug("--max-memory 16 info " + claim, log), 0) << TextOf(log);
    EXPECT_NE(TextOf(log).find("pages: 1\npage 0: 16000 x 16000, gray\n"), std::string::npos) << TextOf(log);
    EXPECT_EQ(Fmtplug("--max-memory 16 info --check " + claim, log), 4) << TextOf(log);
    EXPECT_EQ(Fmtplug("info --json " + claim, log), 0);
    EXPECT_NE(TextOf(log).find("\"checked\": false, \"pages\": [\n  {\"page\": 0, \"width\": 16000, \"height\": 16000, "
                               "\"pixelKind\": \"gray\"}\n]}"),
              std::string::npos)
        << TextOf(log);
    EXPECT_EQ(Fmtplug("info " + bad, log), 0) << TextOf(log);
    EXPECT_EQ(Fmtplug("info --check " + bad, log), 1);
    EXPECT_NE(TextOf(log).find("bad.jpg: page 0 cannot be decoded: FMT_ERR_DATA"), std::string::npos) << TextOf(log);
    EXPECT_NE(TextOf(log).find("page 0: 7 x 5, gray (not decoded: FMT_ERR_DATA)"), std::string::npos) << TextOf(log);
    EXPECT_EQ(Fmtplug("info --check --json " + bad, log), 1);
    EXPECT_NE(TextOf(log).find("\"checked\": true, "), std::string::npos) << TextOf(log);
    EXPECT_NE(TextOf(log).find("\"decode\": \"FMT_ERR_DATA\""), std::string::npos) << TextOf(log);
}

// info and pages insert read Netpbm files as convert does.
TEST(FmtplugFormats, NetpbmEverywhere)
{
    std::string folder = Folder(), log = folder + "/log.txt";
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255};
    WritePnm(folder + "/in.ppm", "P6", 3, 2, rgb);
    WritePnm(folder + "/in.pgm", "P2", 3, 2, {'1', ' ', '2', ' ', '3', ' ', '4', ' ', '5', ' ', '6'}, 9);
    std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> pamBytes(pam.begin(), pam.end());
    pamBytes.insert(pamBytes.end(), {10, 20, 30, 255, 40, 50, 60, 0});
    WriteFile(folder + "/in.pam", pamBytes);
    std::vector<uint8_t> cut = ReadFile(folder + "/in.ppm");
    cut.resize(cut.size() - 4);
    WriteFile(folder + "/cut.ppm", cut);
    struct Row {
        std::string arguments;
        int status;
        const char *text;
    } rows[] = {
        {"info " + Quote(folder + "/in.ppm"), 0,
         "format: PPM  (Netpbm PPM, binary, maxval 255), signature P6\npages: 1\npage 0: 3 x 2, rgb\n"},
        {"info " + Quote(folder + "/in.pgm"), 0, "format: PGM  (Netpbm PGM, plain, maxval 9), signature P2"},
        {"info " + Quote(folder + "/in.pam"), 0, "(Netpbm PAM, binary, maxval 255, depth 4), signature P7\npages: 1\npage 0: 2 x 1, rgb"},
        {"info --check " + Quote(folder + "/in.ppm"), 0, "page 0: 3 x 2, rgb, 0 colours"},
        {"info " + Quote(folder + "/cut.ppm"), 0, "page 0: 3 x 2, rgb\n"},
        {"info --check " + Quote(folder + "/cut.ppm"), 1, "cut.ppm: the image cannot be read: the samples end early"},
        {"info --json " + Quote(folder + "/in.ppm"), 0, "\"format\": \"PPM \", \"name\": \"Netpbm PPM, binary, maxval 255\""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Fmtplug(row.arguments, log), row.status) << row.arguments;
        EXPECT_NE(TextOf(log).find(row.text), std::string::npos) << row.arguments << ":\n" << TextOf(log);
    }
    std::string gif = folder + "/anim.gif";
    WriteFile(gif, ReadFile(CorpusPath("gif/dispose_prev.gif")));
    ASSERT_EQ(Fmtplug("pages " + Quote(gif) + " insert 5 " + Quote(folder + "/in.ppm"), log), 0) << TextOf(log);
    GifFrames frames = ReadGifFrames(gif);
    ASSERT_EQ(frames.rgb.size(), 6u) << frames.error;
    // The page at the top left of the composed screen.
    for (size_t y = 0; y < 2; ++y)
        EXPECT_EQ(std::vector<uint8_t>(frames.rgb[5].begin() + long(y * frames.width * 3),
                                       frames.rgb[5].begin() + long(y * frames.width * 3 + 9)),
                  std::vector<uint8_t>(rgb.begin() + long(y * 9), rgb.begin() + long(y * 9 + 9)))
            << "row " << y;
}

}  // namespace
