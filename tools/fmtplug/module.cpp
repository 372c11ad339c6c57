/*
 * Opens the plug-in library, fills a table of its functions and reads the list of formats it
 * publishes. LoadModule must succeed before ReadFormats, which calls through that table. A file is
 * then matched to a format by its first bytes or by its name, and the answer points into the
 * caller's list, so it is valid only while that list is unchanged. The remaining functions turn
 * answers, codes and signatures into printable text.
 */
#include "module.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace {

// The slot's own type decides the cast, so a symbol is checked for presence only, not for its
// signature.
template <typename F>
bool Resolve(void *library, const char *name, F *slot, std::string *error)
{
    *slot = reinterpret_cast<F>(ModuleSymbol(library, name));
    if (*slot) return true;
    *error = std::string("the module does not export ") + name;
    return false;
}

// Matches one signature byte pattern: plain bytes, or "{a,b}" offering choices for one byte.
bool MatchSignature(const FormatInfo &info, const std::vector<uint8_t> &head)
{
    // p walks the pattern and i the file's bytes. They part at a choice: in "GIF8{7,9}a" the five
    // characters "{7,9}" stand for the single byte at i = 4, and SignatureLength counts bytes,
    // here 6.
    const uint8_t *p = info.Signature;
    for (uint32_t i = 0; i < info.SignatureLength; ++i) {
        // A file shorter than the signature, or a pattern that ends early, is no match.
        if (i >= head.size() || !*p) return false;
        if (*p == '{') {
            bool matched = false;
            ++p;
            // Reads on to the closing brace even after a match, so that p is left on the pattern's
            // next byte.
            while (*p && *p != '}') {
                if (*p == head[i]) matched = true;
                ++p;
                if (*p == ',') ++p;
            }
            if (*p == '}') ++p;
            if (!matched) return false;
            continue;
        }
        if (*p++ != head[i]) return false;
    }
    return true;
}

bool FileExists(const std::string &path)
{
    // A file that exists but cannot be opened for reading counts as absent.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

bool MatchPattern(const char *pattern, size_t length, const std::string &name)
{
    std::string p(pattern, length);
    // Without its leading star the pattern is compared as an ending, ignoring case: "*.gif"
    // becomes ".gif" and matches the last four characters of "CAT.GIF".
    if (p.rfind("*", 0) == 0) p.erase(0, 1);
    return name.size() >= p.size() && strcasecmp(name.c_str() + name.size() - p.size(), p.c_str()) == 0;
}

bool ResolveAll(void *library, ModuleApi *api, std::string *error)
{
    // Stops at the first missing export, which *error then names; the slots after it are left as
    // they were.
    return Resolve(library, "fmt_GetVersion", &api->GetVersion, error) &&
           Resolve(library, "fmt_GetFormatsCount", &api->GetFormatsCount, error) &&
           Resolve(library, "fmt_GetFormatInfo", &api->GetFormatInfo, error) &&
           Resolve(library, "fmt_CreateInterface", &api->CreateInterface, error) &&
           Resolve(library, "fmt_DestroyInterface", &api->DestroyInterface, error) &&
           Resolve(library, "fmt_SetFunctions", &api->SetFunctions, error) &&
           Resolve(library, "fmt_GetPagesCount", &api->GetPagesCount, error) &&
           Resolve(library, "fmt_GetPageInfo", &api->GetPageInfo, error) &&
           Resolve(library, "fmt_DecodePage", &api->DecodePage, error) &&
           Resolve(library, "fmt_DecodeAllPages", &api->DecodeAllPages, error) &&
           Resolve(library, "fmt_VerifySaveFMT", &api->VerifySaveFMT, error) &&
           Resolve(library, "fmt_EncodePage", &api->EncodePage, error) &&
           Resolve(library, "fmt_InsertEncodePage", &api->InsertEncodePage, error) &&
           Resolve(library, "fmt_DeletePage", &api->DeletePage, error) &&
           Resolve(library, "fmt_MovePage", &api->MovePage, error);
}

}  // namespace

bool LoadModule(const std::vector<std::string> &places, ModuleApi *api, std::string *error)
{
    std::string looked;
    for (const std::string &place : places) {
        // Of several places, those without a file are passed over; a named one is tried anyway,
        // so that the loader says why it fails.
        if (places.size() > 1 && !FileExists(place)) {
            looked += (looked.empty() ? "" : ", ") + place;
            continue;
        }
        // The first place tried decides: if its library does not load or lacks an export, later
        // places are not tried.
        void *library = OpenModuleLibrary(place, error);
        if (!library) return false;
        api->Path = place;
        return ResolveAll(library, api, error);
    }
    *error = "cannot find the module: looked for " + looked +
             " (name it with --module PATH or the FMTPLUG_MODULE environment variable)";
    return false;
}

std::vector<FormatEntry> ReadFormats(const ModuleApi &api)
{
    std::vector<FormatEntry> formats;
    uint32_t count = api.GetFormatsCount();
    for (uint32_t i = 0; i < count; ++i) {
        // Keeps the module's own index, since a format whose description fails is skipped: if 1
        // fails, the entry for 2 sits at position 1.
        FormatEntry entry{i, {}};
        if (api.GetFormatInfo(i, &entry.info) == 0) formats.push_back(entry);
    }
    return formats;
}

const FormatEntry *RecogniseBySignature(const std::vector<FormatEntry> &formats, const std::vector<uint8_t> &head)
{
    // The first match in the module's order wins.
    for (const FormatEntry &f : formats)
        if (MatchSignature(f.info, head)) return &f;
    return nullptr;
}

const FormatEntry *RecogniseByName(const std::vector<FormatEntry> &formats, const std::string &name)
{
    for (const FormatEntry &f : formats) {
        const char *patterns = f.info.Extensions;
        while (patterns && *patterns) {
            const char *end = patterns;
            while (*end && *end != ';') ++end;
            if (MatchPattern(patterns, size_t(end - patterns), name)) return &f;
            // Steps past the semicolon, or stays on the final zero to end the loop.
            patterns = *end ? end + 1 : end;
        }
    }
    return nullptr;
}

const char *ErrorName(uint32_t answer) { return FmtErrorName(answer); }

const char *ErrorSentence(uint32_t answer) { return FmtErrorText(answer); }

std::string FourCCText(uint32_t fourcc)
{
    std::string text;
    // The first character is in the highest byte, so 0x47494620 reads "GIF ".
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((fourcc >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

std::string EscapedBytes(const uint8_t *bytes, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
        // The backslash is escaped too, as \x5C, so that one in the data cannot be taken for the
        // start of an escape.
        text += bytes[i] >= 32 && bytes[i] < 127 && bytes[i] != '\\' ? std::string(1, char(bytes[i])) : escape;
    }
    return text;
}

std::string SignaturePattern(const FormatInfo &info)
{
    // Measured up to the zero byte, because SignatureLength counts matched bytes, not pattern
    // characters: "GIF8{7,9}a" has 10 characters for 6 bytes. A null signature gives an empty
    // text.
    size_t length = 0;
    while (info.Signature && info.Signature[length]) ++length;
    return EscapedBytes(info.Signature, length);
}
