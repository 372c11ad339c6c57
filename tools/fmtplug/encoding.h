// Encoding pages through the module into a file, as decode, convert and pages need it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "decoding.h"

// A property list in the module's block scheme, released on destruction.
class SaveProperties {
public:
    SaveProperties();
    ~SaveProperties();
    SaveProperties(const SaveProperties &) = delete;
    SaveProperties &operator=(const SaveProperties &) = delete;
    PageProperties *get() { return &page_; }
    // False when memory ran out.
    bool SetInt(uint32_t key, uint32_t value);
    bool SetString(uint32_t key, const std::string &text);
    bool SetBlock(uint32_t key, const std::vector<uint8_t> &bytes);
    void Remove(uint32_t key);
    // The integer of the key, or fallback.
    uint32_t Int(uint32_t key, uint32_t fallback) const;

private:
    PageProperties page_{};
};

// The save check of target's format with properties, each page's pixels turned into what it
// answered, the encoder run on each in turn into one stream (GIF appends each page), and OUT written
// only when the module answered success. Answers the exit status (0, or 1 after printing the error).
// The pages are pointed to: a page's bitmap may be most of the memory a command has.
int EncodePagesToFile(const CommandContext &context, const FormatEntry &target, SaveProperties &properties,
                      const std::vector<const DecodedPage *> &sources, const std::string &path);

// source in the pixel kind, colour count and flags a save check answered: an indexed source keeps
// its palette where the target takes it, a page with alpha or deep samples keeps what the kind
// holds (an exact palette with a transparent index in *transparent where its colours fit), anything
// else is converted (and quantized, with its progress on the bar where given) from RGB.
// *transparent, when given, is -1 without a transparent index.
bool PixelsForSave(const DecodedPage &source, uint32_t pixelKind, uint32_t colourCount, uint32_t flags, bool grey,
                   DecodedPage *pixels, std::string *error, ProgressBar *progress = nullptr,
                   int32_t *transparent = nullptr);

// The answer of target's save check for properties, on a handle of its own.
uint32_t CheckSave(const CommandContext &context, const FormatEntry &target, SaveProperties &properties);
