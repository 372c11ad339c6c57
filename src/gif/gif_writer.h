// Writing GIF pages to the handle's stream: the header with its global colour table and loop count,
// and frames planned as differences (gif_frames) with their delay, comment and colour table, then
// the trailer. Encoding a page and editing pages both write through a GifPageWriter, which takes its
// memory before the first byte and notices short writes.
#pragma once
#include <cstdint>

#include "api/dispatch.h"
#include "gif/gif_frames.h"
#include "gif/gif_handle.h"
#include "gif/lzw.h"

namespace fmt {

// A colour table: Count entries of blue, green, red and an ignored byte.
struct GifTable {
    const uint8_t *Entries;
    uint32_t Count;
};

// What is written before a page: its delay and the comment, if any.
struct GifPageExtras {
    uint32_t Delay;       // hundredths of a second, at most 65535
    const char *Comment;  // zero-terminated, or null
    bool Control;         // a graphic control extension even when the frame needs none
};

class GifPageWriter {
public:
    // progress: report the encoder's steps (appends do, edits report their decoding only).
    GifPageWriter(GifInterface &gif, bool progress);
    // The encoder's memory; false when it cannot be had. Call it before writing anything.
    bool Reserve() { return encoder_.ReserveEncoder(); }
    // "GIF89a" and a logical screen of width x height (at most 65535 each) with the global table
    // (none when it has no entries); the same descriptor becomes the handle's.
    void WriteHeader(uint32_t width, uint32_t height, uint8_t background, GifTable global);
    // The looping application extension with count (0: for ever).
    void WriteLoop(uint32_t count);
    // The table frames that show its colours are written without one of their own.
    void UseGlobalTable(GifTable global) { global_ = global; }
    // A frame with its extras, in the colours of palette.
    void WriteFrame(const GifFrame &frame, GifTable palette, const GifPageExtras &extras);
    void WriteTrailer();
    void WriteBytes(const void *bytes, uint32_t length) { Write(bytes, length); }
    // 0, or FMT_ERR_FAILED once the host took fewer bytes than it was given; nothing is written after.
    uint32_t Answer() const { return failed_ ? FMT_ERR_FAILED : 0; }

private:
    void Write(const void *bytes, uint32_t length);
    void WriteComment(const char *text);
    bool ShowsGlobal(const GifFrame &frame, GifTable palette) const;

    GifInterface &gif_;
    LzwPageEncoder encoder_;
    GifTable global_{nullptr, 0};
    bool failed_ = false;
};

// The delay and comment the host's property list gives a page: 'DLAY' (50 without it) and 'TX09'.
GifPageExtras HostPageExtras(const PageProperties *properties);

// The save check: only 8 bits per pixel without the grey flag, as 256-colour indexed pixels.
uint32_t VerifyGifSave(GifInterface &gif, const PageProperties *properties, uint32_t *pixelKind,
                       uint32_t *colourCount, uint32_t *pageFlags);
// Writes a page as a new GIF into an empty stream, or appends it to the GIF in the stream, before
// its trailer. For hosts that asked for alpha, 'TIDX' names the page's transparent index.
uint32_t EncodeGifPage(GifInterface &gif, PageProperties *properties, uint32_t width, uint32_t height,
                       const uint8_t *pixels, const uint8_t *palette, uint32_t colourCount);
// Inserts, deletes or moves a page, or sets a page's properties, by decoding every page and writing
// the whole stream again.
uint32_t EditGifPages(GifInterface &gif, const EditRequest &request);

}  // namespace fmt
