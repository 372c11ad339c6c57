// Pages with alpha or more than 8 bits a sample on the host side: every pixel kind widened to 16-bit
// samples, and back into the kinds a save check answers, with what a target cannot hold composed
// away or reduced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoding.h"

// A page's pixels as 16-bit samples of 0 to 65535, channels interleaved: 1 grey, 2 grey and alpha,
// 3 red, green, blue, 4 with alpha.
struct WideImage {
    uint32_t width = 0, height = 0, channels = 0;
    uint32_t sampleBits = 8;  ///< what the source held: 8, 12 or 16
    std::vector<uint16_t> samples;

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    bool IsGrey() const { return channels <= 2; }
    // Some pixel is not fully opaque.
    bool AnyTransparency() const;
    // Every alpha is 0 or opaque.
    bool BinaryAlpha() const;
};

// The extended kinds carry alpha or 16-bit samples; the classic four do not.
bool IsExtendedKind(uint32_t pixelKind);
bool KindHasAlpha(uint32_t pixelKind);
bool KindIsWide(uint32_t pixelKind);

// Any page, palettes looked up; 12-bit samples (a 'BPP ' of 12 a colour) scaled to 16 bits.
WideImage WidenPage(const DecodedPage &page);
// The bits a sample of the page holds: 8, 12 or 16.
uint32_t PageSampleBits(const DecodedPage &page);
// A page of 8-bit samples with alpha whose bytes a save of pixelKind with flags takes unchanged:
// what WidenPage and WideToPage would make of it is the page itself.
bool SavesAsItIs(const DecodedPage &page, uint32_t pixelKind, uint32_t flags);
// The image without its alpha: colour composed over white.
WideImage Opaque(const WideImage &image);
// Packed 8-bit RGB: alpha composed over white, samples reduced to 8 bits by rounding.
std::vector<uint8_t> WideToRgb(const WideImage &image);
// The image in an extended pixel kind (samples reduced or widened, alpha added opaque or composed
// away as the kind needs); flags as the save check answered.
void WideToPage(const WideImage &image, uint32_t pixelKind, uint32_t flags, DecodedPage *page);
// An indexed page with an exact palette and, where alpha is 0, the transparent index *transparent
// (-1 when no pixel is transparent); false when alpha is not binary, samples are deeper than 8 bits
// or the colours do not fit in maxColours entries.
bool WideToIndexed(const WideImage &image, uint32_t maxColours, DecodedPage *page, int32_t *transparent);
// The 'BPP ' and 'GRAY' a PNG uses for the image's own samples and alpha.
void OwnDescription(const WideImage &image, uint32_t *bpp, uint32_t *grey);
