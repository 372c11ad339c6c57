// Resolution, gamma and text chunks on the chunk stream. Texts live in module blocks in the stream's
// slots until decoding turns them into properties; a keyword that names no slot of the table lands
// in the last slot, which is handed out but never written back.
#include "chunks/metadata.h"

#include <cmath>
#include <cstring>

#include "api/properties.h"
#include "chunks/extended_chunks.h"
#include "metadata/text_encoding.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

const char *const kKeywords[kOtherTextSlot] = {"Title",   "Author",     "Description", "Copyright",
                                               "Creation Time", "Software", "Disclaimer", "Warning",
                                               "Source",  "Comment",    "Annotation"};

constexpr uint32_t kMaxKeywordBytes = 80;  // 79 letters and the terminator
// Texts longer than this are not kept. Twelve slots at most then hold 12 MiB, and a small zTXt that
// inflates to gigabytes stops costing time and memory once it passes the bound.
constexpr uint32_t kMaxTextBytes = 1u << 20;

bool EqualIgnoringCase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// A block holding length bytes and a terminator; null when the size cannot be had.
char *AllocateText(uint32_t length)
{
    if (length == UINT32_MAX) return nullptr;  // length + 1 would wrap to an empty block
    return static_cast<char *>(AllocateBlock(length + 1));
}

}  // namespace

char *CopyTextBlock(const char *text)
{
    size_t length = std::strlen(text);
    if (length >= UINT32_MAX) return nullptr;
    char *copy = AllocateText(uint32_t(length));
    if (copy) MemMove(copy, text, uint32_t(length));
    return copy;
}

namespace {

// Reads exactly 4 bytes of chunk data as a big-endian number; false on a short read.
bool ReadChunkBE32(ChunkStream &s, uint32_t &value)
{
    uint8_t bytes[4];
    uint32_t n = ReadChunkData(s, bytes, 4);
    s.ChunkLength -= n;
    value = LoadBE32(bytes);
    return n == 4;
}

uint32_t MetresToInches(uint32_t perMetre) { return uint32_t(std::floor(double(perMetre) * 0.0254 + 0.5)); }

// Pixels per metre as a PNG four-byte number, which may not exceed 2^31 - 1.
uint32_t InchesToMetres(uint32_t perInch)
{
    double metres = std::floor(double(perInch) * 39.37007874015748 + 0.5);
    return metres > 2147483647.0 ? 2147483647u : uint32_t(metres);
}

// Inflates the rest of a zTXt chunk into the slot; the slot stays empty unless the stream ends cleanly.
void InflateText(ChunkStream &s, uint32_t slot)
{
    ByteRun text{};
    if (InflateChunkRest(s, text, kMaxTextBytes) && text.Length) {
        char *copy = AllocateText(text.Length);
        if (copy) {
            MemMove(copy, text.Data, text.Length);
            s.TextSlots[slot] = copy;
        }
    }
    ClearBytes(text);
}

// For hosts that ask for metadata, texts are UTF-8 and a keyword outside the table keeps its text
// under its own name too.
void KeepLatin1Text(ChunkStream &s, const char *keyword, uint32_t slot)
{
    if (!WantsMetadata(s)) return;
    char *text = s.TextSlots[slot];
    s.TextSlots[slot] = Latin1ToUtf8(text, uint32_t(std::strlen(text)));
    FreeBlock(text);
    if (slot != kOtherTextSlot || !s.TextSlots[slot]) return;
    char *name = Latin1ToUtf8(keyword, uint32_t(std::strlen(keyword)));
    if (name) AppendNamedText(s.Metadata, name, s.TextSlots[slot]);
    FreeBlock(name);
}

}  // namespace

uint32_t TextSlotKey(uint32_t slot) { return slot < kOtherTextSlot ? PROP_TEXT(slot) : PROP_TXFF; }

const char *TextSlotKeyword(uint32_t slot) { return slot < kOtherTextSlot ? kKeywords[slot] : nullptr; }

uint32_t ReadPHYs(ChunkStream &s)
{
    if (s.ChunkLength != 9) return FinishChunk(s, s.ChunkLength);
    uint32_t x, y;
    if (!ReadChunkBE32(s, x) || !ReadChunkBE32(s, y)) return FMT_ERR_FAILED;
    uint8_t unit;
    uint32_t n = ReadChunkData(s, &unit, 1);
    s.ChunkLength -= n;
    if (n != 1) return FMT_ERR_FAILED;
    if (unit == 1) {
        s.ResolutionX = MetresToInches(x);
        s.ResolutionY = MetresToInches(y);
    }
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadGAMA(ChunkStream &s)
{
    if (s.ChunkLength != 4) return FinishChunk(s, s.ChunkLength);
    uint32_t raw;
    if (!ReadChunkBE32(s, raw)) return FMT_ERR_FAILED;
    s.Metadata.Gamma = raw;
    s.Metadata.HasGamma = WantsMetadata(s) && raw != 0;
    double g = double(int32_t(raw)) * 0.00001;
    s.FileGamma = g > 21474.83 ? 21474.83 : g;
    return FinishChunk(s, 0);
}

uint32_t TextSlotOf(const char *keyword)
{
    for (uint32_t i = 0; i < kOtherTextSlot; ++i)
        if (EqualIgnoringCase(keyword, kKeywords[i])) return i;
    return kOtherTextSlot;
}

int32_t FindTextSlot(ChunkStream &s, char *keyword)
{
    if (s.ChunkLength == 0) return -1;
    uint32_t count = 0;
    while (count < kMaxKeywordBytes && s.ChunkLength > 0) {
        if (ReadChunkData(s, &keyword[count], 1) != 1) return -1;
        --s.ChunkLength;
        if (keyword[count++] == 0) break;
    }
    if (keyword[count - 1] != 0) return -1;
    uint32_t slot = TextSlotOf(keyword);
    FreeBlock(s.TextSlots[slot]);
    s.TextSlots[slot] = nullptr;
    return int32_t(slot);
}

uint32_t ReadTEXt(ChunkStream &s)
{
    char keyword[kMaxKeywordBytes];
    int32_t slot = FindTextSlot(s, keyword);
    // An empty text is a text all the same for hosts that ask for every text (a round trip keeps it).
    if (slot >= 0 && (s.ChunkLength != 0 || WantsMetadata(s)) && s.ChunkLength <= kMaxTextBytes) {
        char *text = AllocateText(s.ChunkLength);
        if (text) {
            s.TextSlots[slot] = text;
            uint32_t n = ReadChunkData(s, text, s.ChunkLength);
            s.ChunkLength -= n;
            text[n] = 0;
            KeepLatin1Text(s, keyword, uint32_t(slot));
        }
    }
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadZTXt(ChunkStream &s)
{
    char keyword[kMaxKeywordBytes];
    int32_t slot = FindTextSlot(s, keyword);
    if (s.ChunkLength == 0 || slot < 0) return FinishChunk(s, s.ChunkLength);
    uint8_t method = 0xFF;
    s.ChunkLength -= ReadChunkData(s, &method, 1);
    if (method != 0) return FinishChunk(s, s.ChunkLength);
    InflateText(s, uint32_t(slot));
    if (s.TextSlots[slot]) KeepLatin1Text(s, keyword, uint32_t(slot));
    return FinishChunk(s, s.ChunkLength);
}

void ClearTextSlots(ChunkStream &s)
{
    for (char *&text : s.TextSlots) {
        FreeBlock(text);
        text = nullptr;
    }
}

void TextToProperties(ChunkStream &s, PageProperties *properties)
{
    if (!properties) return;
    // Hosts that ask for metadata find the last slot's text under its own keyword instead.
    const uint32_t slots = WantsMetadata(s) ? kOtherTextSlot : kTextSlotCount;
    for (uint32_t slot = 0; slot < slots; ++slot)
        if (s.TextSlots[slot]) SetStringProperty(properties->List, TextSlotKey(slot), s.TextSlots[slot]);
    if (!WantsMetadata(s)) return;
    MetadataToProperties(s.Metadata, properties->List);
    ReleaseMetadata(s.Metadata);
}

uint32_t PropertiesToText(ChunkStream &s, PageProperties *properties)
{
    if (!properties) return 1;
    ClearTextSlots(s);
    const PropertyList &list = properties->List;
    for (uint32_t slot = 0; slot < kOtherTextSlot; ++slot) {
        int32_t index = FindProperty(list, TextSlotKey(slot));
        if (index < 0 || list.Items[index].Type != PROP_STRING || !list.Items[index].Value) continue;
        s.TextSlots[slot] = CopyTextBlock(PropertyText(list.Items[index]));
        // A text left out for want of memory would be a file saved without it.
        if (!s.TextSlots[slot]) {
            ClearTextSlots(s);
            return 0;
        }
    }
    uint32_t whole = WriteTextChunks(s);
    ClearTextSlots(s);
    return whole;
}

// Keyword, separator and text as one chunk's data, written piece by piece; stops at a short piece.
uint32_t WriteTextChunk(ChunkStream &s, const char *keyword, const char *text)
{
    const uint32_t keywordLength = uint32_t(std::strlen(keyword));
    const uint32_t textLength = uint32_t(std::strlen(text));
    const uint8_t zero = 0;
    if (WriteBE32(s, keywordLength + 1 + textLength, false) != 4) return 0;
    ResetCrc(s);
    if (WriteBE32(s, CHUNK_tEXt, true) != 4) return 0;
    if (WriteChunkData(s, keyword, keywordLength) != keywordLength) return 0;
    if (WriteChunkData(s, &zero, 1) != 1) return 0;
    if (textLength && WriteChunkData(s, text, textLength) != textLength) return 0;
    return WriteBE32(s, s.RunningCrc, false) == 4 ? 1 : 0;
}

uint32_t WriteTextChunks(ChunkStream &s)
{
    uint32_t whole = 1;
    for (uint32_t slot = 0; slot < kOtherTextSlot && whole; ++slot)
        if (s.TextSlots[slot])
            whole = WantsMetadata(s) ? WriteUtf8TextChunk(s, kKeywords[slot], s.TextSlots[slot])
                                     : WriteTextChunk(s, kKeywords[slot], s.TextSlots[slot]);
    return whole;
}

uint32_t WritePHYs(ChunkStream &s, PageProperties *properties)
{
    if (!properties) return 1;
    const PropertyList &list = properties->List;
    int32_t ix = FindProperty(list, PROP_DPIX);
    int32_t iy = FindProperty(list, PROP_DPIY);
    if (ix < 0 && iy < 0) return 1;
    uint32_t x = uint32_t(list.Items[ix >= 0 ? ix : iy].Value);
    uint32_t y = uint32_t(list.Items[iy >= 0 ? iy : ix].Value);
    s.ResolutionX = x;
    s.ResolutionY = y;
    uint8_t data[9];
    StoreBE32(data, InchesToMetres(x));
    StoreBE32(data + 4, InchesToMetres(y));
    data[8] = 1;
    return WriteChunk(s, CHUNK_pHYs, 9, data) == 21 ? 1 : 0;
}

void BuildGammaTable(ChunkStream &s)
{
    ReleaseGammaTable(s);
    if (s.FileGamma == 0.0) return;
    double e = s.DisplayGamma > 0.000001 ? 1.0 / (s.DisplayGamma * s.FileGamma) : 1.0;
    auto *table = static_cast<uint8_t *>(AllocateBlock(256));
    if (!table) return;
    for (uint32_t i = 0; i < 256; ++i) {
        double v = std::floor(255.0 * std::pow(i * 0.00392156862745098, e) + 0.5);
        // A negative file gamma gives a negative exponent; keep every entry a byte.
        table[i] = v >= 255.0 ? 255 : v <= 0.0 ? 0 : uint8_t(v);
    }
    s.GammaTable = table;
}

void ReleaseGammaTable(ChunkStream &s)
{
    FreeBlock(s.GammaTable);
    s.GammaTable = nullptr;
}

}  // namespace fmt
