// The metadata properties as the tool shows and carries them: profiles, Exif, XMP, colour chunks
// and texts under any keyword.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoding.h"

// Settings of a JPEG's coding (quality, progressive, sampling, density unit): only a JPEG save reads them.
bool IsCodingSetting(uint32_t key);
// False for a metadata property the target's format has no place for.
bool TargetHolds(const FormatEntry &target, uint32_t key);
// What a metadata key holds, for messages ("the ICC profile").
const char *MetadataName(uint32_t key);

// The description tag of an ICC profile ('desc' or 'mluc'), or "" when it has none readable.
std::string ProfileDescription(const std::vector<uint8_t> &profile);
// The texts of a 'TXKV' block as keyword and text pairs.
std::vector<std::pair<std::string, std::string>> NamedTexts(const std::vector<uint8_t> &block);
// One line describing a block property ("ICC profile: 3144 bytes, \"sRGB\""), and its JSON value.
std::string BlockSummary(const HostProperty &p);
std::string BlockJson(const HostProperty &p);
