#include "explain.h"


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
    return "the " + format + " header cannot be read: its " + header + " chunk or image data is damaged";
}

// The first frame header's sample precision and component count, or false when the file has none.
bool JpegFrame(const Bytes &b, uint32_t *precision, uint32_t *components)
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
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && at + 10 <= b.size()) {
            *precision = b[at + 4];
            *components = b[at + 9];
            return true;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        at += 2 + length;
    }
    return false;
}

std::string JpegCause(const Bytes &b)
{
    uint32_t precision = 0, components = 0;
    if (!JpegFrame(b, &precision, &components)) return "the JPEG file ends or breaks off before its frame header";
    if (precision != 8 && precision != 12)
        return std::to_string(precision) + "-bit JPEG is not supported (8- and 12-bit samples only)";
    if (components != 1 && components != 3 && components != 4)
        return "a JPEG of " + std::to_string(components) + " colour components is not supported";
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

std::string ExplainUnknownFormat(const std::vector<uint8_t> &bytes, const std::vector<FormatEntry> &formats)
{
    if (bytes.empty()) return "the file is empty";
    std::string names;
    for (const FormatEntry &f : formats) names += (names.empty() ? "" : ", ") + FourCCText(f.info.FourCC).substr(0, 3);
    return "not an image the module reads: its first bytes match none of the signatures of " + names;
}
