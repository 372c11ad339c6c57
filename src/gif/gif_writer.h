// Writing GIF pages to the handle's stream: the header, pages with fixed graphic control values, a
// local colour table and LZW data, and the trailer. Encoding a page and editing pages both write
// through a GifPageWriter, which takes its memory before the first byte and notices short writes.
#pragma once
#include <cstdint>

#include "api/dispatch.h"
#include "gif/gif_handle.h"
#include "gif/lzw.h"

namespace fmt {

class GifPageWriter {
public:
    // Encoder progress is reported when the handle's encode step count is not 0.
    explicit GifPageWriter(GifInterface &gif);
    // The encoder's memory; false when it cannot be had. Call it before writing anything.
    bool Reserve() { return encoder_.ReserveEncoder(); }
    // "GIF89a" and a logical screen of width x height (at most 65535 each) without a global colour
    // table; the same descriptor becomes the handle's.
    void WriteHeader(uint32_t width, uint32_t height);
    // One page at the top left of the logical screen, cut to it. pixels: rows of (width + 3) & ~3
    // bytes; palette: colourCount entries of blue, green, red and an ignored byte.
    // transparentIndex, when 0 to 255, is marked transparent in the graphic control extension.
    void WritePage(uint32_t width, uint32_t height, const uint8_t *pixels, const uint8_t *palette,
                   uint32_t colourCount, int32_t transparentIndex = -1);
    // Page i of count as a whole logical screen: bitmaps[i] with palettes[i] and *colourCounts[i].
    void WritePages(uint32_t count, uint8_t *const *bitmaps, uint8_t *const *palettes, uint32_t *const *colourCounts);
    void WriteTrailer();
    // 0, or FMT_ERR_FAILED once the host took fewer bytes than it was given; nothing is written after.
    uint32_t Answer() const { return failed_ ? FMT_ERR_FAILED : 0; }

private:
    void Write(const void *bytes, uint32_t length);

    GifInterface &gif_;
    LzwPageEncoder encoder_;
    bool failed_ = false;
};

// The save check: only 8 bits per pixel without the grey flag, as 256-colour indexed pixels.
uint32_t VerifyGifSave(GifInterface &gif, const PageProperties *properties, uint32_t *pixelKind,
                       uint32_t *colourCount, uint32_t *pageFlags);
// Writes a page as a new GIF into an empty stream, or appends it to the GIF in the stream. Of the
// property list only 'TIDX' is consulted, for hosts that asked for alpha: the transparent index.
uint32_t EncodeGifPage(GifInterface &gif, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *pixels, const uint8_t *palette, uint32_t colourCount);
// Inserts, deletes or moves a page by decoding every page and writing the whole stream again.
uint32_t EditGifPages(GifInterface &gif, const EditRequest &request);

}  // namespace fmt
