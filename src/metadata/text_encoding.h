// PNG's tEXt and zTXt hold Latin-1; hosts that ask for metadata get every text as UTF-8.
#pragma once
#include <cstdint>

namespace fmt {

// A module block holding the Latin-1 bytes as UTF-8 and a terminator; null when out of memory.
char *Latin1ToUtf8(const char *text, uint32_t length);
// True when text (UTF-8, zero-terminated) is well formed.
bool IsValidUtf8(const char *text);
// True when every character of well-formed UTF-8 text fits Latin-1 (so tEXt can hold it).
bool FitsLatin1(const char *text);
// Writes the Latin-1 form of text (which FitsLatin1 accepted) into out, terminated; answers its length.
uint32_t Utf8ToLatin1(const char *text, char *out);

}  // namespace fmt
