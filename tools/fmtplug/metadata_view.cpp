/*
 * Describes metadata properties as text or JSON and decides which of them a target format can
 * carry. An ICC block goes from BlockSummary or BlockJson to ProfileDescription, which finds the
 * description tag, and on to TagText, which decodes it. A profile without a readable description
 * gives an empty string, not an error. Nothing is kept between calls.
 */
#include "metadata_view.h"

#include "commands.h"

namespace {

bool IsMetadataKey(uint32_t key)
{
    switch (key) {
    case PROP_ICCP:
    case PROP_EXIF:
    case PROP_XMP:
    case PROP_TEXTS:
    case PROP_ORNT:
    case PROP_GAMA:
    case PROP_SRGB:
    case PROP_CHRM:
        return true;
    default:
        return false;
    }
}

// Has no bounds check: the caller makes sure that four bytes can be read from at.
uint32_t BigEndian32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The text of a 'desc' (ASCII) or 'mluc' (first record, UTF-16BE, ASCII kept) tag at [at, at + size).
std::string TagText(const std::vector<uint8_t> &p, size_t at, size_t size)
{
    std::string text;
    if (size >= 12 && BigEndian32(p, at) == FMT_FOURCC('d', 'e', 's', 'c')) {
        size_t count = BigEndian32(p, at + 8);
        // Ends at the claimed count, the end of the tag or the first zero byte, whichever comes
        // first.
        for (size_t i = 0; i < count && 12 + i < size && p[at + 12 + i]; ++i) text += char(p[at + 12 + i]);
    } else if (size >= 28 && BigEndian32(p, at) == FMT_FOURCC('m', 'l', 'u', 'c') && BigEndian32(p, at + 8) > 0) {
        // The first record starts at byte 16 of the tag: its length in bytes is at 20, and its
        // offset, counted from the tag's start, at 24.
        size_t length = BigEndian32(p, at + 20), offset = BigEndian32(p, at + 24);
        for (size_t i = 0; i + 1 < length && offset + i + 1 < size; i += 2) {
            uint32_t c = uint32_t(p[at + offset + i]) << 8 | p[at + offset + i + 1];
            text += c >= 0x20 && c < 0x7F ? char(c) : '?';
        }
    }
    return text;
}

}  // namespace

bool IsCodingSetting(uint32_t key)
{
    return key == PROP_CLEV || key == PROP_PROG || key == PROP_SAMP || key == PROP_DUNT;
}

bool TargetHolds(const FormatEntry &target, uint32_t key)
{
    // Other keys, coding settings among them, are not judged here and pass.
    if (!IsMetadataKey(key)) return true;
    switch (target.info.FourCC) {
    case FMT_FOURCC('P', 'N', 'G', ' '):
    case FMT_FOURCC('J', 'N', 'G', ' '):
        return true;
    case FMT_FOURCC('J', 'P', 'G', ' '):
        return key == PROP_ICCP || key == PROP_EXIF || key == PROP_XMP || key == PROP_ORNT;
    default:
        return false;
    }
}

const char *MetadataName(uint32_t key)
{
    switch (key) {
    case PROP_ICCP:
        return "the ICC profile";
    case PROP_EXIF:
        return "Exif";
    case PROP_XMP:
        return "XMP";
    case PROP_TEXTS:
        return "texts under other keywords";
    case PROP_ORNT:
        return "the orientation";
    case PROP_GAMA:
        return "the gamma";
    case PROP_SRGB:
        return "the sRGB intent";
    case PROP_CHRM:
        return "the chromaticities";
    default:
        return "a property";
    }
}

std::string ProfileDescription(const std::vector<uint8_t> &profile)
{
    if (profile.size() < 132) return "";
    const size_t count = BigEndian32(profile, 128);
    // The 12-byte entries start after the 128-byte header and the 4-byte count. The profile's size
    // bounds the loop too: 156 bytes hold two entries, whatever the count claims.
    for (size_t i = 0; i < count && 132 + 12 * (i + 1) <= profile.size(); ++i) {
        size_t entry = 132 + 12 * i;
        if (BigEndian32(profile, entry) != FMT_FOURCC('d', 'e', 's', 'c')) continue;
        size_t at = BigEndian32(profile, entry + 4), size = BigEndian32(profile, entry + 8);
        // Testing at first keeps the subtraction from wrapping. In a 3144-byte profile, a tag at
        // 3000 may take at most 144 bytes.
        if (at > profile.size() || size > profile.size() - at) return "";
        return TagText(profile, at, size);
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> NamedTexts(const std::vector<uint8_t> &block)
{
    std::vector<std::pair<std::string, std::string>> texts;
    std::string fields[2];
    size_t which = 0;
    // A zero byte ends a field and switches between keyword and text, so "Title", 0, "Cat", 0
    // gives one pair. A last text without its closing zero is dropped.
    for (uint8_t c : block) {
        if (c != 0) {
            fields[which] += char(c);
            continue;
        }
        if (which == 1) {
            texts.emplace_back(fields[0], fields[1]);
            fields[0].clear();
            fields[1].clear();
        }
        which = 1 - which;
    }
    return texts;
}

std::string BlockSummary(const HostProperty &p)
{
    std::string line = std::string(MetadataName(p.key)) + ": " + std::to_string(p.block.size()) + " bytes";
    if (p.key == PROP_ICCP) {
        std::string description = ProfileDescription(p.block);
        if (!description.empty()) line += ", \"" + description + "\"";
    }
    return line;
}

std::string BlockJson(const HostProperty &p)
{
    std::string json = "{\"bytes\": " + std::to_string(p.block.size());
    // The description is written even when it is empty, where the summary line leaves it out.
    if (p.key == PROP_ICCP) json += ", \"description\": " + JsonString(ProfileDescription(p.block));
    return json + "}";
}
