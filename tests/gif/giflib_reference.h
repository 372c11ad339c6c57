// giflib's frames of a GIF and their composition, written out the plain way, for the tests that
// compare the module's pages with an independent reader: disposal 2 and 3, transparency, frames
// clipped to the screen, a grey ramp for a frame without any table, the delays and the loop count.
#pragma once
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "giflib_memory.h"

namespace giflibref {

struct RefFrame {
    uint32_t left = 0, top = 0, width = 0, height = 0;  // clipped to the screen
    std::vector<uint8_t> pixels;                        // width x height
    uint32_t disposal = 0;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint32_t delay = 0;        // hundredths of a second, 0 without a graphic control extension
    bool control = false;      // a graphic control extension came before the frame
    std::vector<uint8_t> rgb;  // the frame's colour table
};

struct RefFile {
    bool opened = false;
    bool complete = false;  // giflib read up to the trailer without an error
    std::string error;
    uint32_t width = 0, height = 0;
    uint8_t background = 0;
    int loop = -1;  // the first looping extension's count, -1 without one
    std::vector<RefFrame> frames;
};

inline std::vector<uint8_t> GreyRamp(uint32_t count)
{
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < count; ++i) rgb.insert(rgb.end(), 3, uint8_t(i * 255 / (count - 1)));
    return rgb;
}

// Decodes the frame's rows (in pass order when interlaced) and keeps the part on the screen.
inline bool ReadFrameRows(GifFileType *gif, const RefFile &file, RefFrame &frame)
{
    const GifImageDesc &d = gif->Image;
    uint32_t width = uint32_t(d.Width), height = uint32_t(d.Height);
    uint32_t left = uint32_t(d.Left), top = uint32_t(d.Top);
    if (left < file.width && top < file.height) {
        frame.left = left;
        frame.top = top;
        frame.width = std::min(width, file.width - left);
        frame.height = std::min(height, file.height - top);
    }
    if (frame.width == 0 || frame.height == 0) frame.width = frame.height = 0;
    frame.pixels.assign(size_t(frame.width) * frame.height, 0);
    if (width == 0 || height == 0) {
        int codeSize;
        GifByteType *block;
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
        return true;
    }
    std::vector<uint32_t> order;
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
        for (uint32_t y = d.Interlace ? start[pass] : 0; y < height; y += d.Interlace ? step[pass] : 1) order.push_back(y);
    std::vector<GifPixelType> row(width);
    for (uint32_t y : order) {
        std::fill(row.begin(), row.end(), 0);
        bool ok = DGifGetLine(gif, row.data(), int(width)) == GIF_OK;
        if (y < frame.height)
            std::copy_n(row.begin(), frame.width, frame.pixels.begin() + long(size_t(y) * frame.width));
        if (!ok) return false;
    }
    return true;
}

inline RefFile ReadWithGiflib(const std::vector<uint8_t> &bytes)
{
    RefFile file;
    GiflibMemoryInput input{&bytes, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&input, GiflibReadMemory, &error);
    if (!gif) {
        file.error = GifErrorString(error);
        return file;
    }
    file.opened = true;
    file.width = uint32_t(gif->SWidth);
    file.height = uint32_t(gif->SHeight);
    file.background = uint8_t(gif->SBackGroundColor);
    uint32_t globalCount = 2u << (bytes[10] & 7);
    uint32_t disposal = 0, transparent = 0, delay = 0;
    bool control = false;
    uint8_t transparentIndex = 0;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) {
            file.complete = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *block;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                transparent = block[1] & 1;
                disposal = (block[1] >> 2) & 7;
                if (transparent) transparentIndex = block[4];
                delay = uint32_t(block[2]) | uint32_t(block[3]) << 8;
                control = true;
            }
            bool looping = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                            std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
            bool ok = true;
            while (block && ok) {
                ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
                if (ok && looping && block && block[0] >= 3 && block[1] == 1 && file.loop < 0)
                    file.loop = int(block[2] | block[3] << 8);
            }
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
        RefFrame frame;
        frame.disposal = disposal;
        frame.transparent = transparent;
        frame.transparentIndex = transparentIndex;
        frame.delay = delay;
        frame.control = control;
        const ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (map) {
            for (int i = 0; i < map->ColorCount; ++i)
                frame.rgb.insert(frame.rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        } else {
            frame.rgb = GreyRamp(globalCount);
        }
        bool ok = ReadFrameRows(gif, file, frame);
        file.frames.push_back(std::move(frame));
        if (!ok) break;
        disposal = transparent = delay = 0;
        control = false;
    }
    if (!file.complete) file.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return file;
}

// One canvas pixel of the reference: the frame whose table drew it (-1: background) and its index.
struct RefPixel {
    int frame;
    uint8_t index;
};

// The composition rules, written out the plain way: whole-canvas copies for disposal 3.
inline std::vector<std::vector<RefPixel>> Compose(const RefFile &file)
{
    std::vector<std::vector<RefPixel>> out;
    if (file.frames.empty()) return out;
    const RefPixel background{-1, file.background};
    std::vector<RefPixel> canvas(size_t(file.width) * file.height, background), saved;
    const RefFrame *previous = nullptr;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const RefFrame &f = file.frames[i];
        if (previous && previous->disposal == 3) canvas = saved;
        if (previous && previous->disposal == 2)
            for (uint32_t y = 0; y < previous->height; ++y)
                std::fill_n(canvas.begin() + long(size_t(previous->top + y) * file.width + previous->left),
                            previous->width, background);
        if (f.disposal == 3) saved = canvas;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < f.width; ++x) {
                uint8_t p = f.pixels[size_t(y) * f.width + x];
                if (!f.transparent || p != f.transparentIndex)
                    canvas[size_t(f.top + y) * file.width + f.left + x] = RefPixel{int(i), p};
            }
        out.push_back(canvas);
        previous = &f;
    }
    return out;
}

// Each canvas as a viewer shows it, 0xRRGGBB a pixel: a pixel keeps the colour of the frame that
// drew it; the background shows the background index through the table of the frame just drawn;
// an index beyond a table shows black.
inline std::vector<std::vector<uint32_t>> ShownPictures(const RefFile &file)
{
    std::vector<std::vector<uint32_t>> out;
    std::vector<std::vector<RefPixel>> canvases = Compose(file);
    for (size_t i = 0; i < canvases.size(); ++i) {
        std::vector<uint32_t> picture;
        for (const RefPixel &p : canvases[i]) {
            const std::vector<uint8_t> &table = file.frames[p.frame < 0 ? i : size_t(p.frame)].rgb;
            size_t at = size_t(p.index) * 3;
            picture.push_back(at < table.size() ? uint32_t(table[at]) << 16 | uint32_t(table[at + 1]) << 8 | table[at + 2]
                                                : 0);
        }
        out.push_back(std::move(picture));
    }
    return out;
}

}  // namespace giflibref
