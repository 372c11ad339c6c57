/*
 * Decodes a 12-bit JPEG by running an external djpeg on temporary files and parsing the PNM it
 * writes, giving tests an independent answer. A folder, command or parse that fails leaves ok
 * false in the result. The frame precision comes straight from the marker segments, with no
 * decoder involved.
 */
#include "jpeg_twelve_reference.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_host.h"

namespace jpegtest {
namespace {

// Reads a binary PGM or PPM with 16-bit samples (maxval above 255), as djpeg writes 12-bit data.
bool ParseWidePnm(const std::vector<uint8_t> &pnm, TwelveBitReference &out)
{
    std::string text(pnm.begin(), pnm.end());
    char magic[3] = {};
    unsigned width = 0, height = 0, maxval = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%2s %u %u %u%n", magic, &width, &height, &maxval, &consumed) != 4) return false;
    out.components = std::string(magic) == "P6" ? 3 : std::string(magic) == "P5" ? 1 : 0;
    if (out.components == 0 || maxval <= 255) return false;
    // The header ends in one whitespace byte, which %n has not counted, hence the + 1.
    size_t count = size_t(width) * height * out.components, start = size_t(consumed) + 1;
    if (pnm.size() < start + count * 2) return false;
    out.width = width;
    out.height = height;
    out.samples.resize(count);
    // Wide PNM samples are stored high byte first: 0x0F 0xFF becomes 4095.
    for (size_t i = 0; i < count; ++i) out.samples[i] = uint16_t(pnm[start + 2 * i] << 8 | pnm[start + 2 * i + 1]);
    return true;
}

}  // namespace

std::vector<uint8_t> TwelveBitReference::Mapped() const
{
    std::vector<uint8_t> bytes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) bytes[i] = EightOf(samples[i]);
    return bytes;
}

TwelveBitReference DecodeTwelveBitReference(const std::vector<uint8_t> &bytes)
{
    char folder[] = FMT_TEMP_DIR "/fmt-djpeg12-XXXXXX";
    TwelveBitReference ref;
    if (!mkdtemp(folder)) return ref;
    const std::string in = std::string(folder) + "/in.jpg", out = std::string(folder) + "/out.pnm";
    testhost::WriteFile(in, bytes);
    const std::string command = std::string(FMT_DJPEG12) + " -pnm -outfile " + out + " " + in + " 2>/dev/null";
    if (std::system(command.c_str()) == 0) ref.ok = ParseWidePnm(testhost::ReadFile(out), ref);
    // The files have to go first, because rmdir removes only an empty folder.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    return ref;
}

uint32_t FramePrecision(const std::vector<uint8_t> &bytes)
{
    // Segments from SOI on; SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC) are frame headers.
    size_t i = 2;
    while (i + 4 < bytes.size() && bytes[i] == 0xFF) {
        uint8_t marker = bytes[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return bytes[i + 4];
        // A segment's length counts its own two bytes but not the marker: a length of 16 moves i
        // on by 18.
        i += 2 + (size_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
    return 0;
}

}  // namespace jpegtest
