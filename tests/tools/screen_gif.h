// A GIF whose logical screen is width x height with pages one-pixel images in its corner: a few
// bytes a page, yet each page is decoded as a whole screen.
#pragma once
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> ScreenGif(uint16_t width, uint16_t height, uint32_t pages)
{
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                                uint8_t(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    // Image descriptor at 0,0 of 1 x 1, then LZW with 2-bit codes: clear, index 0, end.
    const uint8_t image[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    gif.reserve(gif.size() + size_t(pages) * sizeof image + 1);
    for (uint32_t i = 0; i < pages; ++i) gif.insert(gif.end(), image, image + sizeof image);
    gif.push_back(0x3B);
    return gif;
}
