// The 12-bit engine's own djpeg (from the same libjpeg-turbo build as the module's) as the
// reference for 12-bit files, and the rule that maps its samples to the host's 8 bits.
#pragma once
#include <cstdint>
#include <vector>

namespace jpegtest {

// The module's rule written out again: round(s * 255 / 4095) and round(h * 4095 / 255).
inline uint8_t EightOf(uint32_t twelve) { return uint8_t((twelve * 255 + 2047) / 4095); }
inline uint32_t TwelveOf(uint32_t eight) { return (eight * 4095 + 127) / 255; }

// djpeg's decode of a 12-bit file, its samples packed (1 or 3 a pixel); ok false when it failed.
struct TwelveBitReference {
    bool ok = false;
    uint32_t width = 0, height = 0, components = 0;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> Mapped() const;  // each sample by EightOf
};
TwelveBitReference DecodeTwelveBitReference(const std::vector<uint8_t> &bytes);
// The 12-bit engine's cjpeg of 12-bit samples (components 1 or 3) at its defaults and the quality.
std::vector<uint8_t> EncodeTwelveBitReference(const std::vector<uint16_t> &samples, uint32_t width, uint32_t height,
                                              uint32_t components, int quality);

// The sample precision of the file's first frame header, 0 when there is none.
uint32_t FramePrecision(const std::vector<uint8_t> &bytes);

}  // namespace jpegtest
