/*
 * Converts text between Latin-1 and UTF-8 and checks whether UTF-8 is well formed. Going to
 * Latin-1 takes two steps: the fitting test must accept the text first, because the conversion
 * itself trusts each non-ASCII character to be exactly two bytes long.
 */
#include "metadata/text_encoding.h"

#include "runtime/alloc.h"

namespace fmt {

char *Latin1ToUtf8(const char *text, uint32_t length)
{
    // A Latin-1 byte becomes two bytes at most, plus one for the terminator; 64 bits keep the
    // doubling from wrapping.
    uint64_t bytes = uint64_t(length) * 2 + 1;
    if (bytes > UINT32_MAX) return nullptr;
    auto *out = static_cast<char *>(AllocateBlock(uint32_t(bytes)));
    if (!out) return nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) {
        auto c = uint8_t(text[i]);
        if (c < 0x80) {
            out[n++] = char(c);
        } else {
            // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes
            // 0xC3 0xA9.
            out[n++] = char(0xC0 | c >> 6);
            out[n++] = char(0x80 | (c & 0x3F));
        }
    }
    out[n] = 0;
    return out;
}

namespace {

// The byte count of the sequence starting at p, or 0 when it is malformed.
uint32_t SequenceLength(const uint8_t *p)
{
    uint8_t c = p[0];
    if (c < 0x80) return 1;
    uint32_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0) return 0;
    // A terminator is no continuation byte, so a sequence cut short stops here before anything
    // past the end is read.
    for (uint32_t i = 1; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] >= 0xA0) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return length;
}

}  // namespace

bool IsValidUtf8(const char *text)
{
    auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        uint32_t length = SequenceLength(p);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

bool FitsLatin1(const char *text)
{
    // 0xC3 leads U+00C0 to U+00FF, the last characters of Latin-1; continuation bytes stay below
    // it.
    for (auto *p = reinterpret_cast<const uint8_t *>(text); *p; ++p)
        if (*p > 0xC3) return false;
    return IsValidUtf8(text);
}

uint32_t Utf8ToLatin1(const char *text, char *out)
{
    uint32_t n = 0;
    auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        if (*p < 0x80) {
            out[n++] = char(*p++);
        } else {
            // The reverse split: 0xC3 0xA9 gives 3 << 6 | 0x29, which is 0xE9.
            out[n++] = char((p[0] & 0x03) << 6 | (p[1] & 0x3F));
            p += 2;
        }
    }
    out[n] = 0;
    return n;
}

}  // namespace fmt
