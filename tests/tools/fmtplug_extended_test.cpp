// fmtplug carrying alpha and 16-bit samples from file to file: PNG to PNG for every PngSuite file,
// PNG with binary alpha through GIF and back, PAM and 16-bit PPM through PNG and back, what JPEG and
// PPM cannot hold told on standard error, and info naming the kinds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fmtplug_run.h"
#include "png_encode_fixtures.h"

using namespace testhost;
using namespace toolrun;

namespace {





std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(CorpusPath("png"))) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every PngSuite file with alpha, tRNS or 16-bit samples comes out of convert with the same
// samples libpng reads in the source, and pngcheck accepts what was written.
TEST(FmtplugExtended, PngToPngKeepsAlphaAndSixteenBits)
{
    const std::string folder = Folder(), out = folder + "/out.png";
    int checked = 0;
    for (const std::string &name : SuiteFiles()) {
        SCOPED_TRACE(name);
        const std::string in = CorpusPath("png/" + name);
        const pngtest::Expanded source = pngtest::DecodeExpanded(ReadFile(in));
        ASSERT_TRUE(source.ok);
        if (!source.transparent && source.bitDepth != 16) continue;
        ASSERT_EQ(Fmtplug("convert " + Quote(in) + " " + Quote(out)), 0);
        const pngtest::Bytes written = ReadFile(out);
        const pngtest::Expanded back = pngtest::DecodeExpanded(written);
        ASSERT_TRUE(back.ok);
        EXPECT_TRUE(back.pixels == source.pixels);
        std::string report;
        EXPECT_TRUE(pngtest::PngcheckAccepts(written, &report)) << report;
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

// Palette, grey and colour sources whose alpha is all or nothing go to a GIF with a transparent
// index and come back: alpha everywhere, colour wherever a pixel shows.
TEST(FmtplugExtended, BinaryAlphaThroughGifAndBack)
{
    const std::string folder = Folder(), gif = folder + "/mid.gif", out = folder + "/out.png", log = folder + "/log";
    for (const char *name : {"tbbn3p08.png", "tp1n3p08.png", "tbwn3p08.png", "tbbn0g04.png", "tbgn3p08.png"}) {
        SCOPED_TRACE(name);
        const std::string in = CorpusPath(std::string("png/") + name);
        ASSERT_EQ(Fmtplug("convert " + Quote(in) + " " + Quote(gif), log), 0) << TextOf(log);
        EXPECT_EQ(TextOf(log).find("alpha"), std::string::npos) << "no alpha is lost: " << TextOf(log);
        ASSERT_EQ(Fmtplug("convert " + Quote(gif) + " " + Quote(out), log), 0) << TextOf(log);
        const pngtest::Expanded source = pngtest::DecodeExpanded(ReadFile(in));
        const pngtest::Expanded back = pngtest::DecodeExpanded(ReadFile(out));
        ASSERT_TRUE(source.ok && back.ok);
        ASSERT_EQ(back.pixels.size(), source.pixels.size());
        size_t wrong = 0, clear = 0;
        for (size_t p = 0; p < source.pixels.size(); p += 4) {
            const bool shows = source.pixels[p + 3] != 0;
            clear += !shows;
            wrong += back.pixels[p + 3] != source.pixels[p + 3];
            for (size_t c = 0; c < 3 && shows; ++c) wrong += back.pixels[p + c] != source.pixels[p + c];
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(clear, 0u);
    }
}

// PAM with alpha (8 and 16 bits) and 16-bit PPM through PNG and back to the very same bytes.
TEST(FmtplugExtended, NetpbmThroughPngAndBack)
{
    const std::string folder = Folder(), png = folder + "/mid.png", log = folder + "/log";
    struct Case {
        const char *name;
        std::string header;
        size_t sampleBytes;
    } cases[] = {
        {"rgba8.pam", "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 5 * 3 * 4},
        {"ga16.pam", "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", 5 * 3 * 4},
        {"rgba16.pam", "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 5 * 3 * 8},
        {"rgb16.ppm", "P6\n5 3\n65535\n", 5 * 3 * 6},
        {"grey16.pgm", "P5\n5 3\n65535\n", 5 * 3 * 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file(c.header.begin(), c.header.end());
        const pngtest::Bytes noise = pngtest::NoiseBytes(c.sampleBytes, uint32_t(c.sampleBytes));
        file.insert(file.end(), noise.begin(), noise.end());
        const std::string in = folder + "/" + c.name, out = folder + "/back-" + c.name;
        WriteFile(in, file);
        ASSERT_EQ(Fmtplug("convert " + Quote(in) + " " + Quote(png), log), 0) << TextOf(log);
        ASSERT_EQ(Fmtplug("convert " + Quote(png) + " " + Quote(out), log), 0) << TextOf(log);
        EXPECT_TRUE(ReadFile(out) == file);
    }
}

// What a target cannot hold is said on standard error; the file is still written.
TEST(FmtplugExtended, LossesAreNamed)
{
    const std::string folder = Folder(), log = folder + "/log";
    struct Case {
        const char *source, *target, *note;
    } cases[] = {
        {"basn6a08.png", "out.jpg", "fmtplug: note: JPEG cannot store alpha: composed over white\n"},
        {"basn2c16.png", "out.jpg", "fmtplug: note: JPEG cannot store 16-bit samples: reduced to 8 bits\n"},
        {"basn6a08.png", "out.ppm", "fmtplug: note: PPM cannot store alpha: composed over white\n"},
        {"basn6a16.png", "out.gif", "fmtplug: note: GIF cannot store alpha: composed over white\n"},
        {"basn6a16.png", "out.gif", "fmtplug: note: GIF cannot store 16-bit samples: reduced to 8 bits\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.target);
        const std::string out = folder + "/" + c.target;
        ASSERT_EQ(Fmtplug("convert " + Quote(CorpusPath(std::string("png/") + c.source)) + " " + Quote(out), log), 0);
        EXPECT_NE(TextOf(log).find(c.note), std::string::npos) << TextOf(log);
        EXPECT_TRUE(std::filesystem::exists(out));
        std::remove(out.c_str());
    }
    // A PAM keeps alpha: nothing to tell about it.
    ASSERT_EQ(Fmtplug("convert " + Quote(CorpusPath("png/basn6a08.png")) + " " + Quote(folder + "/out.pam"), log), 0);
    EXPECT_EQ(TextOf(log).find("alpha"), std::string::npos) << TextOf(log);
}

// info names each page's kind, so alpha and sample depth show, in text and JSON.
TEST(FmtplugExtended, InfoShowsAlphaAndPrecision)
{
    const std::string folder = Folder(), log = folder + "/log";
    const struct {
        const char *file, *kind;
    } cases[] = {{"basn6a16.png", "rgba16"}, {"basn4a08.png", "gray-alpha"}, {"tbbn3p08.png", "rgba"},
                 {"basn0g16.png", "gray16"}, {"basn2c08.png", "rgb"},        {"basn3p04.png", "indexed"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Quote(CorpusPath(std::string("png/") + c.file));
        ASSERT_EQ(Fmtplug("info " + path, log), 0);
        EXPECT_NE(TextOf(log).find(std::string(", ") + c.kind + "\n"), std::string::npos) << TextOf(log);
        ASSERT_EQ(Fmtplug("info --json " + path, log), 0);
        EXPECT_NE(TextOf(log).find(std::string("\"pixelKind\": \"") + c.kind + "\""), std::string::npos) << TextOf(log);
    }
}

}  // namespace
