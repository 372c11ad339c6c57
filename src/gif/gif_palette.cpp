// Kept colours of composed pages. A page whose canvas shows only its own table's pixels and the
// background is handed over as it is. Otherwise one pass counts the pixels of every (owner, index)
// pair that another table drew and marks the entries the page's own pixels and the background use;
// the pairs become kept colours, merged by colour, which take their entries by the palette rule;
// a second pass writes the bitmap with the kept pixels moved to their entries.
#include "gif/gif_palette.h"

#include <algorithm>

#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

namespace {

constexpr uint32_t kEntries = 256;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
constexpr uint32_t kOwnHashSize = 512;  // open addressing over at most 256 colours
constexpr uint16_t kNoSlot = 0xFFFF;     // an owner not met on this page yet
// Marks a pair already listed among the touched ones. Counts stay below it: a screen has fewer pixels.
constexpr uint32_t kListed = 0x80000000u;

// Red in bits 16 to 23, green 8 to 15, blue 0 to 7.
uint32_t ColourAt(const GifColourTable &table, uint32_t index)
{
    if (index >= table.Count) return 0;  // an index beyond its table is taken as black
    const uint8_t *e = table.Entries + index * 4;
    return uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
}

uint32_t HashColour(uint32_t colour) { return (colour * 0x9E3779B1u) >> 8; }

uint32_t SquaredDistance(uint32_t a, uint32_t b)
{
    int32_t dr = int32_t(a >> 16 & 0xFF) - int32_t(b >> 16 & 0xFF);
    int32_t dg = int32_t(a >> 8 & 0xFF) - int32_t(b >> 8 & 0xFF);
    int32_t db = int32_t(a & 0xFF) - int32_t(b & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

bool IsOwn(uint16_t owner, uint16_t current) { return owner == current || owner == kBackgroundOwner; }

bool AnyKeptPixel(const GifCanvas &canvas, uint16_t current)
{
    for (uint32_t y = 0; y < canvas.Height; ++y) {
        const uint16_t *owners = canvas.Owners + size_t(y) * canvas.Stride;
        uint32_t kept = 0;
        for (uint32_t x = 0; x < canvas.Width; ++x) kept |= uint32_t(!IsOwn(owners[x], current));
        if (kept) return true;
    }
    return false;
}

// A growable array of plain values in a module block.
template <typename T>
struct BlockArray {
    T *Items = nullptr;
    uint32_t Capacity = 0;

    ~BlockArray() { FreeBlock(Items); }
    // Room for count items, the new ones zero; false when memory ran out.
    bool Reserve(uint64_t count)
    {
        if (count <= Capacity) return true;
        uint64_t grown = std::max<uint64_t>(count, uint64_t(Capacity) * 2);
        if (grown * sizeof(T) > UINT32_MAX) return false;
        void *block = ReallocateBlock(Items, uint32_t(grown * sizeof(T)));
        if (!block) return false;
        Items = static_cast<T *>(block);
        MemZero(Items + Capacity, uint32_t((grown - Capacity) * sizeof(T)));
        Capacity = uint32_t(grown);
        return true;
    }
};

struct KeptColour {
    uint32_t Colour;
    uint32_t Pixels;
    uint32_t Entry;
};

}  // namespace

struct KeptColourWork {
    const GifColourTable *Tables = nullptr;
    BlockArray<uint16_t> SlotOf;     // per owner: its slot, 0 for own and background pixels, or kNoSlot
    BlockArray<uint16_t> SlotOwner;  // per slot from 1: its owner
    BlockArray<uint32_t> Pairs;      // per slot from 1, 256 each: pixels of (owner, index), then its entry
    uint32_t Slots = 0;
    BlockArray<uint32_t> Touched;    // the pairs from slot 1 that hold pixels, once listed
    uint32_t TouchedCount = 0;
    bool Listed = false;             // Touched lists every pair that is not 0
    BlockArray<KeptColour> Kept;
    BlockArray<uint32_t> KeptHash;   // kept colour number + 1 by colour, open addressing; 0 is empty
    BlockArray<uint32_t> Order;      // kept colours that the page's table does not hold
    BlockArray<uint8_t> Remap;       // per pair: the entry its pixels get
    bool Used[kEntries];             // the entry shows own pixels, background, or a kept colour
    bool Defined[kEntries];          // the entry holds a colour in the page's palette
    uint32_t Palette[kEntries];
    uint32_t OwnKeys[kOwnHashSize];  // colour + 1 of the page's entries; 0 is empty
    uint8_t OwnEntries[kOwnHashSize];

    // The slot of owner, made on its first pixel; 0 when memory ran out.
    uint32_t SlotFor(uint16_t owner)
    {
        uint32_t slot = Slots + 1;
        if (!SlotOwner.Reserve(slot + 1) || !Pairs.Reserve(uint64_t(slot + 1) * kEntries)) return 0;
        SlotOwner.Items[slot] = owner;
        SlotOf.Items[owner] = uint16_t(slot);
        Slots = slot;
        return slot;
    }

    void ClearPairs()
    {
        if (!Listed) {
            MemZero(Pairs.Items, (Slots + 1) * kEntries * uint32_t(sizeof(uint32_t)));
            return;
        }
        MemZero(Pairs.Items, kEntries * uint32_t(sizeof(uint32_t)));
        for (uint32_t t = 0; t < TouchedCount; ++t) Pairs.Items[Touched.Items[t]] = 0;
        Listed = false;
    }

    // Own and background pixels count in slot 0 for the page of owner current.
    void Begin(uint16_t current) { SlotOf.Items[current] = 0; }

    void Forget(uint16_t current)
    {
        ClearPairs();
        for (uint32_t s = 1; s <= Slots; ++s) SlotOf.Items[SlotOwner.Items[s]] = kNoSlot;
        if (current != kBackgroundOwner) SlotOf.Items[current] = kNoSlot;
        Slots = 0;
    }

    template <bool kCount>
    bool VisitPixels(const GifCanvas &canvas);
    bool Overflows(const GifColourTable &own, uint32_t keptCount);
    bool ListTouchedPairs(const GifCanvas &canvas);
    bool MergeKeptColours(const GifCanvas &canvas, uint32_t &count);
    void IndexOwnTable(const GifColourTable &own);
    uint32_t OwnEntry(uint32_t colour) const;
    uint32_t PlaceKeptColours(const GifColourTable &own, uint32_t keptCount);
    void WriteBitmap(const GifCanvas &canvas, uint8_t *bitmap);
};

// Marks, or with count set counts, every (owner, index) on the canvas: own and background pixels in
// slot 0, which then tells the entries they use, kept ones in their owner's slot. Marking has no
// chain of increments through one counter, so it goes first; counting is needed only when the kept
// colours outnumber the free entries. Branch-free but for an owner met first.
template <bool kCount>
bool KeptColourWork::VisitPixels(const GifCanvas &canvas)
{
    uint32_t *pairs = Pairs.Items;
    const uint16_t *slotOf = SlotOf.Items;
    const uint32_t width = canvas.Width;
    for (uint32_t y = 0; y < canvas.Height; ++y) {
        const uint8_t *indices = canvas.Indices + size_t(y) * canvas.Stride;
        const uint16_t *owners = canvas.Owners + size_t(y) * canvas.Stride;
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t owner = owners[x];
            uint32_t slot = slotOf[owner];
            if (slot == kNoSlot) {
                slot = SlotFor(owner);
                if (!slot) return false;
                pairs = Pairs.Items;
            }
            // A mark is a plain store: no load waits on the store before it to the same pair.
            if (kCount)
                ++pairs[slot << 8 | indices[x]];
            else
                pairs[slot << 8 | indices[x]] = 1;
        }
    }
    for (uint32_t e = 0; e < kEntries; ++e) Used[e] = pairs[e] != 0;
    return true;
}

// Lists the kept pairs that hold pixels, going through the pairs (256 a slot) or through the canvas,
// whichever is shorter: with many owners on a small screen the pairs far outnumber the pixels.
bool KeptColourWork::ListTouchedPairs(const GifCanvas &canvas)
{
    uint64_t pairs = uint64_t(Slots) * kEntries, pixels = uint64_t(canvas.Width) * canvas.Height;
    if (!Touched.Reserve(std::min(pairs, pixels))) return false;
    TouchedCount = 0;
    if (pairs <= pixels) {
        for (uint32_t p = kEntries; p < (Slots + 1) * kEntries; ++p)
            if (Pairs.Items[p]) Touched.Items[TouchedCount++] = p;
        Listed = true;
        return true;
    }
    for (uint32_t y = 0; y < canvas.Height; ++y) {
        const uint8_t *indices = canvas.Indices + size_t(y) * canvas.Stride;
        const uint16_t *owners = canvas.Owners + size_t(y) * canvas.Stride;
        for (uint32_t x = 0; x < canvas.Width; ++x) {
            uint32_t p = uint32_t(SlotOf.Items[owners[x]]) << 8 | indices[x];
            if (p < kEntries || (Pairs.Items[p] & kListed)) continue;
            Pairs.Items[p] |= kListed;
            Touched.Items[TouchedCount++] = p;
        }
    }
    for (uint32_t t = 0; t < TouchedCount; ++t) Pairs.Items[Touched.Items[t]] &= ~kListed;
    Listed = true;
    return true;
}

// Turns the counted pairs into kept colours, one per colour, and leaves in each pair its colour's number.
bool KeptColourWork::MergeKeptColours(const GifCanvas &canvas, uint32_t &count)
{
    if (!ListTouchedPairs(canvas) || !Remap.Reserve(uint64_t(Slots + 1) * kEntries)) return false;
    uint32_t hashSize = 16;
    while (hashSize < uint64_t(TouchedCount) * 2) hashSize *= 2;
    if (!Kept.Reserve(TouchedCount) || !KeptHash.Reserve(hashSize)) return false;
    MemZero(KeptHash.Items, hashSize * sizeof(uint32_t));
    count = 0;
    for (uint32_t t = 0; t < TouchedCount; ++t) {
        uint32_t p = Touched.Items[t];
        uint32_t &pair = Pairs.Items[p];
        uint32_t colour = ColourAt(Tables[SlotOwner.Items[p >> 8]], p & 0xFF);
        uint32_t h = HashColour(colour) & (hashSize - 1);
        while (KeptHash.Items[h] && Kept.Items[KeptHash.Items[h] - 1].Colour != colour) h = (h + 1) & (hashSize - 1);
        if (!KeptHash.Items[h]) {
            Kept.Items[count] = KeptColour{colour, 0, kNoEntry};
            KeptHash.Items[h] = ++count;
        }
        uint32_t number = KeptHash.Items[h] - 1;
        Kept.Items[number].Pixels += pair;
        pair = number;
    }
    return true;
}

// The lowest entry of each colour of the page's table.
void KeptColourWork::IndexOwnTable(const GifColourTable &own)
{
    MemZero(OwnKeys, sizeof OwnKeys);
    for (uint32_t e = 0; e < own.Count && e < kEntries; ++e) {
        uint32_t colour = ColourAt(own, e);
        uint32_t h = HashColour(colour) & (kOwnHashSize - 1);
        while (OwnKeys[h] && OwnKeys[h] != colour + 1) h = (h + 1) & (kOwnHashSize - 1);
        if (OwnKeys[h]) continue;
        OwnKeys[h] = colour + 1;
        OwnEntries[h] = uint8_t(e);
    }
}

uint32_t KeptColourWork::OwnEntry(uint32_t colour) const
{
    uint32_t h = HashColour(colour) & (kOwnHashSize - 1);
    while (OwnKeys[h]) {
        if (OwnKeys[h] == colour + 1) return OwnEntries[h];
        h = (h + 1) & (kOwnHashSize - 1);
    }
    return kNoEntry;
}

// Whether the kept colours the page's table does not hold outnumber the entries free for them.
bool KeptColourWork::Overflows(const GifColourTable &own, uint32_t keptCount)
{
    IndexOwnTable(own);
    bool used[kEntries];
    MemMove(used, Used, sizeof used);
    uint32_t rest = 0;
    for (uint32_t k = 0; k < keptCount; ++k) {
        uint32_t entry = OwnEntry(Kept.Items[k].Colour);
        if (entry == kNoEntry)
            ++rest;
        else
            used[entry] = true;
    }
    uint32_t free = 0;
    for (bool u : used) free += !u;
    return rest > free;
}

// Gives every kept colour its entry and fills the palette; answers the colour count.
uint32_t KeptColourWork::PlaceKeptColours(const GifColourTable &own, uint32_t keptCount)
{
    uint32_t ownCount = own.Count < kEntries ? own.Count : kEntries;
    for (uint32_t e = 0; e < kEntries; ++e) {
        Defined[e] = e < ownCount;
        Palette[e] = e < ownCount ? ColourAt(own, e) : 0;
    }
    IndexOwnTable(own);
    uint32_t rest = 0;
    for (uint32_t k = 0; k < keptCount; ++k) {
        KeptColour &kept = Kept.Items[k];
        kept.Entry = OwnEntry(kept.Colour);
        if (kept.Entry != kNoEntry)
            Used[kept.Entry] = true;
        else
            Order.Items[rest++] = k;
    }
    // The colours covering the most pixels take the free entries; equal ones go by colour.
    const KeptColour *kept = Kept.Items;
    std::sort(Order.Items, Order.Items + rest, [kept](uint32_t a, uint32_t b) {
        if (kept[a].Pixels != kept[b].Pixels) return kept[a].Pixels > kept[b].Pixels;
        return kept[a].Colour < kept[b].Colour;
    });
    uint32_t next = 0, count = ownCount;
    for (uint32_t pass = 0; pass < 2 && next < rest; ++pass) {
        uint32_t from = pass == 0 ? ownCount : 0, to = pass == 0 ? kEntries : ownCount;
        for (uint32_t e = from; e < to && next < rest; ++e) {
            if (Used[e]) continue;
            KeptColour &k = Kept.Items[Order.Items[next++]];
            k.Entry = e;
            Palette[e] = k.Colour;
            Defined[e] = true;
            if (e >= count) count = e + 1;
        }
    }
    for (; next < rest; ++next) {
        KeptColour &k = Kept.Items[Order.Items[next]];
        uint32_t best = kNoEntry, bestDistance = UINT32_MAX;
        for (uint32_t e = 0; e < kEntries && bestDistance; ++e) {
            if (!Defined[e]) continue;
            uint32_t d = SquaredDistance(Palette[e], k.Colour);
            if (d < bestDistance) {
                best = e;
                bestDistance = d;
            }
        }
        k.Entry = best == kNoEntry ? 0 : best;
    }
    return count;
}

// Slot 0 maps every index to itself, the other slots each touched pair to its kept colour's entry;
// no pixel reads the other pairs. After the merge a kept pair holds its colour's number.
void KeptColourWork::WriteBitmap(const GifCanvas &canvas, uint8_t *bitmap)
{
    uint8_t *remap = Remap.Items;
    for (uint32_t e = 0; e < kEntries; ++e) remap[e] = uint8_t(e);
    for (uint32_t t = 0; t < TouchedCount; ++t) {
        uint32_t p = Touched.Items[t];
        remap[p] = uint8_t(Kept.Items[Pairs.Items[p]].Entry);
    }
    const uint16_t *slotOf = SlotOf.Items;
    for (uint32_t y = 0; y < canvas.Height; ++y) {
        const uint8_t *indices = canvas.Indices + size_t(y) * canvas.Stride;
        const uint16_t *owners = canvas.Owners + size_t(y) * canvas.Stride;
        uint8_t *out = bitmap + size_t(y) * canvas.Stride;
        for (uint32_t x = 0; x < canvas.Width; ++x) out[x] = remap[uint32_t(slotOf[owners[x]]) << 8 | indices[x]];
        MemMove(out + canvas.Width, indices + canvas.Width, canvas.Stride - canvas.Width);  // the row's padding
    }
}

KeptColourPalette::~KeptColourPalette() { DeleteInBlock(work_); }

bool KeptColourPalette::Start(const GifColourTable *tables, uint32_t owners)
{
    if (!work_) work_ = NewInBlock<KeptColourWork>();
    if (!work_ || !work_->SlotOf.Reserve(uint64_t(owners) + 1) || !work_->Pairs.Reserve(kEntries)) return false;
    work_->Tables = tables;
    work_->SlotOf.Items[kBackgroundOwner] = 0;
    for (uint32_t owner = 1; owner <= owners; ++owner) work_->SlotOf.Items[owner] = kNoSlot;
    return true;
}

bool KeptColourPalette::HandOver(const GifCanvas &canvas, uint16_t current, uint8_t *bitmap, uint8_t *palette,
                                 uint32_t *colourCount)
{
    KeptColourWork &w = *work_;
    const GifColourTable &own = w.Tables[current];
    uint32_t count = own.Count;
    if (!AnyKeptPixel(canvas, current)) {
        if (bitmap) MemMove(bitmap, canvas.Indices, uint32_t(size_t(canvas.Stride) * canvas.Height));
        if (palette) MemMove(palette, own.Entries, own.Count * 4);
    } else {
        uint32_t keptCount = 0;
        w.Begin(current);
        bool counted = w.VisitPixels<false>(canvas) && w.MergeKeptColours(canvas, keptCount);
        if (counted && w.Overflows(own, keptCount)) {
            w.ClearPairs();
            counted = w.VisitPixels<true>(canvas) && w.MergeKeptColours(canvas, keptCount);
        }
        if (!counted || !w.Order.Reserve(keptCount)) {
            w.Forget(current);
            return false;
        }
        count = w.PlaceKeptColours(own, keptCount);
        if (bitmap) w.WriteBitmap(canvas, bitmap);
        if (palette)
            for (uint32_t e = 0; e < count; ++e) {
                palette[e * 4 + 0] = uint8_t(w.Palette[e]);
                palette[e * 4 + 1] = uint8_t(w.Palette[e] >> 8);
                palette[e * 4 + 2] = uint8_t(w.Palette[e] >> 16);
                palette[e * 4 + 3] = 0;
            }
        w.Forget(current);
    }
    if (colourCount) *colourCount = count;
    return true;
}

}  // namespace fmt
