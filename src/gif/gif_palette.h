// The palette of a composed page whose canvas still shows pixels that earlier pages drew with other
// colour tables. Each canvas pixel carries its index and the table it was drawn with (its owner);
// a page is handed over with its own table in entries 0 to count - 1, kept colours it already holds
// mapped onto those entries, and every other kept colour in an entry no pixel of the page uses, the
// colours covering the most pixels first, the rest mapped to the nearest entry.
#pragma once
#include <cstdint>

namespace fmt {

// A colour table as the host receives it: Count entries of blue, green, red, 0.
struct GifColourTable {
    const uint8_t *Entries;
    uint32_t Count;
};

// Owner of the pixels showing the background index: they show it through the page handed over.
constexpr uint16_t kBackgroundOwner = 0;
// Owners are 1 to this; a stream with more distinct tables is handed over without kept colours.
constexpr uint32_t kMaxOwners = 0xFFFF;

// The canvas: Height rows of Width pixels, Stride apart in both planes.
struct GifCanvas {
    const uint8_t *Indices;
    const uint16_t *Owners;
    uint32_t Stride;
    uint32_t Width;
    uint32_t Height;
};

struct KeptColourWork;

// The working memory of the kept-colour palettes, made once for all pages of a decode.
class KeptColourPalette {
public:
    KeptColourPalette() = default;
    ~KeptColourPalette();
    KeptColourPalette(const KeptColourPalette &) = delete;
    KeptColourPalette &operator=(const KeptColourPalette &) = delete;

    // tables[owner] for every owner on the canvas (entry 0 is not read).
    bool Start(const GifColourTable *tables, uint32_t owners);
    // Copies the canvas to bitmap (rows Stride apart) and writes the palette and colour count for a
    // page whose own table is that of owner current. False when memory ran out.
    bool HandOver(const GifCanvas &canvas, uint16_t current, uint8_t *bitmap, uint8_t *palette,
                  uint32_t *colourCount);

private:
    KeptColourWork *work_ = nullptr;
};

}  // namespace fmt
