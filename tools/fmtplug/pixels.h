// Pixel kinds on the host side: expansion to RGB and the conversions convert needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoding.h"
#include "progress.h"

// Packed rows of red, green, blue. Bilevel, grey and indexed pixels go through the page's palette
// (an index at or beyond the colour count is black); 24-bit pixels honour PAGE_RGB_ORDER; alpha is
// composed over white and 16-bit samples rounded to 8 bits.
std::vector<uint8_t> ExpandToRgb(const DecodedPage &page);

// Luminance of a red, green, blue triple (ITU-R BT.601 weights), rounded.
uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b);

// Builds page's bitmap and palette in the pixel kind, colour count and flags a save check answered,
// from packed RGB. grey: the target wants grey levels (in the index bytes, for indexed kinds).
// Colour indexed targets are quantized with libimagequant, which reports to progress where given.
// False with a sentence in *error.
bool MakeSavePixels(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t height, uint32_t pixelKind,
                    uint32_t colourCount, uint32_t flags, bool grey, DecodedPage *page, std::string *error,
                    ProgressBar *progress = nullptr);

// An indexed or bilevel page for a target that takes a palette of up to colourCount entries (and no
// grey levels): its indices and palette as they are, in one byte or one bit a pixel as the target
// wants (an indexed page goes to one bit only when its pixels are 0 and 1). False when the page is
// of another kind or has more colours, or when the target wants another kind; page is then untouched.
bool KeepIndexedPixels(const DecodedPage &source, uint32_t pixelKind, uint32_t colourCount, uint32_t flags, bool grey,
                       DecodedPage *page);
