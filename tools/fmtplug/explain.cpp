#include "explain.h"

#include "../../src/api/limits.h"  // the page bound the module publishes

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// PNG and JNG share the chunk layout: the header chunk first, then chunks up to the image data.
std::string ChunkFileCause(const Bytes &b, const char *name, const char *header, const char *data)
{
    std::string format = name;
    size_t at = 8;
    for (bool first = true;; first = false) {
        if (at + 8 > b.size()) return "the " + format + " file ends before its image data";
        std::string type(reinterpret_cast<const char *>(b.data() + at + 4), 4);
        if (first && type != header) return "not a " + format + " file that can be read: it does not begin with " + header;
        if (type == data) break;
        if (type == "IEND") return "the " + format + " file holds no image data (no " + data + " chunk)";
        uint64_t next = uint64_t(at) + 12 + Be32(b, at);
        if (next > b.size()) return "the " + format + " file ends inside its " + type + " chunk, before the image data";
        at = size_t(next);
    }
    // Both header chunks begin with the width and the height.
    std::string bound = b.size() >= 24 ? PageBoundRefusal(Be32(b, 16), Be32(b, 20)) : "";
    if (!bound.empty()) return bound;
    return "the " + format + " header cannot be read: its " + header + " chunk or image data is damaged";
}

// What a JPEG frame header says.
struct JpegFrameHeader {
    uint32_t precision = 0, width = 0, height = 0, components = 0;
};

// The first frame header, or false when the file has none.
bool JpegFrame(const Bytes &b, JpegFrameHeader *frame)
{
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return false;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        uint32_t length = uint32_t(b[at + 2]) << 8 | b[at + 3];
        bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && at + 10 <= b.size()) {
            frame->precision = b[at + 4];
            frame->height = uint32_t(b[at + 5]) << 8 | b[at + 6];
            frame->width = uint32_t(b[at + 7]) << 8 | b[at + 8];
            frame->components = b[at + 9];
            return true;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        at += 2 + length;
    }
    return false;
}

std::string JpegCause(const Bytes &b)
{
    JpegFrameHeader frame;
    if (!JpegFrame(b, &frame)) return "the JPEG file ends or breaks off before its frame header";
    if (frame.precision != 8 && frame.precision != 12)
        return std::to_string(frame.precision) + "-bit JPEG is not supported (8- and 12-bit samples only)";
    if (frame.components != 1 && frame.components != 3 && frame.components != 4)
        return "a JPEG of " + std::to_string(frame.components) + " colour components is not supported";
    std::string bound = PageBoundRefusal(frame.width, frame.height);
    if (!bound.empty()) return bound;
    return "the JPEG header cannot be read: it is damaged or the file ends inside it";
}

std::string GifCause(uint32_t answer)
{
    if (answer == 0) return "the GIF file holds no image";
    if (answer == FMT_ERR_FAILED) return "the image data of its only page is cut off";
    if (answer == FMT_ERR_PARAMS) return "a block after an image's data is not a GIF block: the file is damaged";
    return "the GIF file ends inside its screen descriptor or colour table";
}

}  // namespace

std::string ExplainUnreadable(const FormatEntry &format, const std::vector<uint8_t> &bytes, uint32_t answer)
{
    switch (format.info.Kind) {
    case FMT_KIND_PNG: return ChunkFileCause(bytes, "PNG", "IHDR", "IDAT");
    case FMT_KIND_JNG: return ChunkFileCause(bytes, "JNG", "JHDR", "JDAT");
    case FMT_KIND_GIF: return GifCause(answer);
    case FMT_KIND_JPEG: return JpegCause(bytes);
    default: return FmtErrorText(answer);
    }
}

std::string PageBoundRefusal(uint32_t width, uint32_t height)
{
    if (fmt::PageSizeAllowed(width, height)) return "";
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, beyond the module's page bound (at most " + std::to_string(fmt::kMaxPageSide) +
           " pixels a side and " + std::to_string(fmt::kMaxPagePixels) + ", 16384 x 16384, a page)";
}

std::string ExplainUnknownFormat(const std::vector<uint8_t> &bytes, const std::vector<FormatEntry> &formats)
{
    if (bytes.empty()) return "the file is empty";
    std::string names;
    for (const FormatEntry &f : formats) names += (names.empty() ? "" : ", ") + FourCCText(f.info.FourCC).substr(0, 3);
    return "not an image the module reads: its first bytes match none of the signatures of " + names;
}
