// Loads the plug-in module at run time and resolves its fifteen entry points by name, as any host
// would. Nothing here links the module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fmtplug/fmtplug.h"

struct ModuleApi {
    decltype(&fmt_GetVersion) GetVersion = nullptr;
    decltype(&fmt_GetFormatsCount) GetFormatsCount = nullptr;
    decltype(&fmt_GetFormatInfo) GetFormatInfo = nullptr;
    decltype(&fmt_CreateInterface) CreateInterface = nullptr;
    decltype(&fmt_DestroyInterface) DestroyInterface = nullptr;
    decltype(&fmt_SetFunctions) SetFunctions = nullptr;
    decltype(&fmt_GetPagesCount) GetPagesCount = nullptr;
    decltype(&fmt_GetPageInfo) GetPageInfo = nullptr;
    decltype(&fmt_DecodePage) DecodePage = nullptr;
    decltype(&fmt_DecodeAllPages) DecodeAllPages = nullptr;
    decltype(&fmt_VerifySaveFMT) VerifySaveFMT = nullptr;
    decltype(&fmt_EncodePage) EncodePage = nullptr;
    decltype(&fmt_InsertEncodePage) InsertEncodePage = nullptr;
    decltype(&fmt_DeletePage) DeletePage = nullptr;
    decltype(&fmt_MovePage) MovePage = nullptr;
    std::string Path;  ///< where the module was loaded from
};

// Loads the module from the first of the places that holds a file (see ModulePlaces). On failure
// answers false with a sentence in *error naming the places looked at.
bool LoadModule(const std::vector<std::string> &places, ModuleApi *api, std::string *error);

// The published formats, read once from the module.
struct FormatEntry {
    uint32_t index;
    FormatInfo info;
};
std::vector<FormatEntry> ReadFormats(const ModuleApi &api);

// The format whose signature the file's first bytes match, or null.
const FormatEntry *RecogniseBySignature(const std::vector<FormatEntry> &formats, const std::vector<uint8_t> &head);
// The format whose file-name patterns match the name's extension, or null.
const FormatEntry *RecogniseByName(const std::vector<FormatEntry> &formats, const std::string &name);

// Name and sentence for an answer of the module.
const char *ErrorName(uint32_t answer);
const char *ErrorSentence(uint32_t answer);
std::string FourCCText(uint32_t fourcc);
// Bytes as text: printable ASCII as it is, others as \xNN.
std::string EscapedBytes(const uint8_t *bytes, size_t length);
// The signature a format publishes, as its pattern ("GIF8{7,9}a": one byte, 7 or 9).
std::string SignaturePattern(const FormatInfo &info);
