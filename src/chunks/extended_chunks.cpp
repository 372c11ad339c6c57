/*
 * Moves colour, EXIF, XMP and international text chunks between the chunk stream and its metadata
 * record, for handles that carry the metadata option. On reading, ReadExtendedChunk picks a reader
 * by the chunk type just read; the readers lower ChunkLength as they consume data, so FinishChunk
 * can skip what remains and read the CRC. On writing, WriteExtendedChunks fills the same record
 * from the host's properties, emits the chunks in order and releases the record. Compressed
 * payloads pass through DZip in 4096-byte output steps, with input taken through the stream's one
 * chunk buffer.
 */
#include "chunks/extended_chunks.h"

#include <cstring>

#include "api/options.h"
#include "chunks/metadata.h"
#include "codec/deflate/dzip.h"
#include "metadata/text_encoding.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

constexpr uint32_t CHUNK_iCCP = FMT_FOURCC('i', 'C', 'C', 'P');
constexpr uint32_t CHUNK_sRGB = FMT_FOURCC('s', 'R', 'G', 'B');
constexpr uint32_t CHUNK_cHRM = FMT_FOURCC('c', 'H', 'R', 'M');
constexpr uint32_t CHUNK_eXIf = FMT_FOURCC('e', 'X', 'I', 'f');
constexpr uint32_t CHUNK_iTXt = FMT_FOURCC('i', 'T', 'X', 't');
constexpr uint32_t kMaxKeywordBytes = 80;  // 79 letters and the terminator
constexpr uint32_t kInflateOutput = 4096;
const char kXmpKeyword[] = "XML:com.adobe.xmp";
const char kProfileName[] = "ICC profile";

// Reads a zero-terminated field of at most capacity bytes (terminator included); false when the
// chunk ends first or the field is longer.
bool ReadField(ChunkStream &s, char *field, uint32_t capacity)
{
    for (uint32_t n = 0; n < capacity && s.ChunkLength > 0; ++n) {
        if (ReadChunkData(s, &field[n], 1) != 1) return false;
        --s.ChunkLength;
        if (field[n] == 0) return true;
    }
    return false;
}

// Skips a zero-terminated field of any length within the chunk.
bool SkipField(ChunkStream &s)
{
    while (s.ChunkLength > 0) {
        char c;
        if (ReadChunkData(s, &c, 1) != 1) return false;
        --s.ChunkLength;
        if (c == 0) return true;
    }
    return false;
}

// Appends in pieces of at most one chunk buffer: 70000 bytes arrive as 32768, 32768 and 4464. On
// false, out may already hold some pieces, so the caller has to discard it.
bool ReadRest(ChunkStream &s, ByteRun &out)
{
    while (s.ChunkLength > 0) {
        uint32_t n = s.ChunkLength < s.ChunkBufferSize ? s.ChunkLength : s.ChunkBufferSize;
        uint32_t got = ReadChunkData(s, s.ChunkBuffer, n);
        s.ChunkLength -= got;
        if (got != n || !AppendBytes(out, s.ChunkBuffer, got)) return false;
    }
    return true;
}

uint32_t ReadICCP(ChunkStream &s)
{
    char name[kMaxKeywordBytes];
    // Stays 0xFF when the name is unterminated or the chunk ends after it, so only a method byte
    // of 0 that was really read leads to inflation.
    uint8_t method = 0xFF;
    ClearBytes(s.Metadata.Icc);
    if (ReadField(s, name, sizeof name) && s.ChunkLength > 0) s.ChunkLength -= ReadChunkData(s, &method, 1);
    if (method == 0 && !InflateChunkRest(s, s.Metadata.Icc, kMaxMetadataBytes)) ClearBytes(s.Metadata.Icc);
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadEXIf(ChunkStream &s)
{
    // The old run goes first, so with repeated chunks the last one counts, and a last one that
    // fails leaves none.
    ClearBytes(s.Metadata.Exif);
    if (!ReadRest(s, s.Metadata.Exif)) ClearBytes(s.Metadata.Exif);
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadFixed(ChunkStream &s, uint8_t *data, uint32_t length, bool &present)
{
    present = s.ChunkLength == length && ReadChunkData(s, data, length) == length;
    // With the data consumed the length must be 0, or FinishChunk would skip past the CRC into the
    // next chunk.
    if (s.ChunkLength == length) s.ChunkLength = present ? 0 : s.ChunkLength;
    return FinishChunk(s, s.ChunkLength);
}

uint32_t ReadSRGB(ChunkStream &s)
{
    uint8_t intent = 0;
    uint32_t answer = ReadFixed(s, &intent, 1, s.Metadata.HasSrgb);
    // Intents above 3 count as no sRGB chunk at all; SrgbIntent means something only while HasSrgb
    // is set.
    s.Metadata.HasSrgb = s.Metadata.HasSrgb && intent <= 3;
    s.Metadata.SrgbIntent = intent;
    return answer;
}

uint32_t ReadCHRM(ChunkStream &s) { return ReadFixed(s, s.Metadata.Chrm, sizeof s.Metadata.Chrm, s.Metadata.HasChrm); }

// Keeps a UTF-8 text: the XMP packet, a slot of the table, or a named text.
void KeepUtf8Text(ChunkStream &s, const char *keyword, ByteRun &text)
{
    if (std::strcmp(keyword, kXmpKeyword) == 0) {
        ClearBytes(s.Metadata.Xmp);
        s.Metadata.Xmp = text;
        // The record now owns the bytes. Emptying the caller's run keeps its later ClearBytes away
        // from them.
        text = ByteRun{};
        return;
    }
    // The run has no terminator of its own, and the calls below take it as a C string, so a zero
    // byte inside the text ends it there. XMP, handled above, is kept as raw bytes with its
    // length.
    if (!AppendBytes(text, "", 1) || !IsValidUtf8(reinterpret_cast<char *>(text.Data))) return;
    auto *utf8 = reinterpret_cast<const char *>(text.Data);
    uint32_t slot = TextSlotOf(keyword);
    if (slot == kOtherTextSlot) {
        AppendNamedText(s.Metadata, keyword, utf8);
        return;
    }
    // A repeated keyword replaces the earlier text; if the copy fails the slot ends up null, which
    // readers of the slots treat as no text.
    FreeBlock(s.TextSlots[slot]);
    s.TextSlots[slot] = CopyTextBlock(utf8);
}

uint32_t ReadITXt(ChunkStream &s)
{
    char keyword[kMaxKeywordBytes];
    uint8_t flags[2] = {0xFF, 0xFF};
    if (!ReadField(s, keyword, sizeof keyword) || keyword[0] == 0 || s.ChunkLength < 2 ||
        ReadChunkData(s, flags, 2) != 2)
        return FinishChunk(s, s.ChunkLength);
    s.ChunkLength -= 2;
    if (!SkipField(s) || !SkipField(s)) return FinishChunk(s, s.ChunkLength);  // language, translated keyword
    ByteRun text{};
    // The first flag selects plain (0) or compressed (1) text, and the method byte matters only
    // for compressed text, where it must be 0. Other combinations are dropped and the chunk is
    // skipped.
    bool whole = flags[0] == 0 ? ReadRest(s, text)
                 : flags[0] == 1 && flags[1] == 0 ? InflateChunkRest(s, text, kMaxMetadataBytes)
                                                   : false;
    if (whole) KeepUtf8Text(s, keyword, text);
    ClearBytes(text);
    return FinishChunk(s, s.ChunkLength);
}

// The chunk data of keyword, separator and the deflated or plain rest, written in pieces.
uint32_t WritePieces(ChunkStream &s, uint32_t type, const void *const *pieces, const uint32_t *lengths, uint32_t count)
{
    // The length field precedes the data, so the sum is needed before anything is written. It is
    // taken in 64 bits because 32 could wrap past the check against 2^31 - 1, the largest PNG
    // chunk length.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += lengths[i];
    if (total > 0x7FFFFFFFu) return 0;
    if (WriteBE32(s, uint32_t(total), false) != 4) return 0;
    ResetCrc(s);
    if (WriteBE32(s, type, true) != 4) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (lengths[i] && WriteChunkData(s, pieces[i], lengths[i]) != lengths[i]) return 0;
    return WriteBE32(s, s.RunningCrc, false) == 4 ? 1 : 0;
}

// zlib data of data at the default level, into out; false when memory ran out.
bool Deflate(const uint8_t *data, uint32_t length, ByteRun &out)
{
    DZip zip;
    uint8_t buffer[kInflateOutput];
    if (zip.InitCompress(6, 8, 15, 9, 0, length) != DZIP_PROGRESS) return false;
    zip.SetInBuffer(data, length);
    bool whole = false;
    // Finish is repeated with an emptied buffer until DZIP_END; each pass appends only the bytes
    // produced, 4096 less what is still available.
    for (;;) {
        zip.SetOutBuffer(buffer, kInflateOutput);
        uint32_t r = zip.Compress(DZipFlush::Finish);
        uint32_t produced = kInflateOutput - zip.AvailOut();
        if (produced && !AppendBytes(out, buffer, produced)) break;
        if (r == DZIP_END) {
            whole = true;
            break;
        }
        if (r != DZIP_PROGRESS) break;
    }
    zip.End();
    return whole;
}

uint32_t WriteICCP(ChunkStream &s, const ByteRun &profile)
{
    ByteRun packed{};
    uint32_t whole = 0;
    if (Deflate(profile.Data, profile.Length, packed)) {
        const uint8_t method = 0;
        const void *pieces[3] = {kProfileName, &method, packed.Data};
        // sizeof counts the terminator, which serves as the separator: 12 name bytes, 1 method
        // byte and 500 packed bytes make a chunk of 513.
        const uint32_t lengths[3] = {sizeof kProfileName, 1, packed.Length};
        whole = WritePieces(s, CHUNK_iCCP, pieces, lengths, 3);
    }
    ClearBytes(packed);
    return whole;
}

uint32_t WriteITXt(ChunkStream &s, const char *keyword, const void *text, uint32_t length)
{
    const uint8_t fields[4] = {0, 0, 0, 0};  // uncompressed, method, empty language and translation
    const void *pieces[3] = {keyword, fields, text};
    const uint32_t lengths[3] = {uint32_t(std::strlen(keyword)) + 1, 4, length};
    return WritePieces(s, CHUNK_iTXt, pieces, lengths, 3);
}

uint32_t WriteColourChunks(ChunkStream &s, const MetadataRecord &m)
{
    // A profile and sRGB contradict each other's purpose: the profile wins.
    if (m.Icc.Length && !WriteICCP(s, m.Icc)) return 0;
    if (!m.Icc.Length && m.HasSrgb) {
        const uint8_t intent = uint8_t(m.SrgbIntent);
        // WriteChunk answers length + 12 for a whole write, hence 13 here and 16 for the four
        // gamma bytes.
        if (WriteChunk(s, CHUNK_sRGB, 1, &intent) != 13) return 0;
    }
    if (m.HasGamma) {
        uint8_t gamma[4];
        StoreBE32(gamma, m.Gamma);
        if (WriteChunk(s, CHUNK_gAMA, 4, gamma) != 16) return 0;
    }
    if (m.HasChrm && WriteChunk(s, CHUNK_cHRM, sizeof m.Chrm, m.Chrm) != sizeof m.Chrm + 12) return 0;
    return 1;
}

}  // namespace

bool WantsMetadata(const ChunkStream &s) { return HasOption(s.Head.Value, FMT_OPT_METADATA); }

// The caller passes an out no longer than limit, normally empty, and clears it on false, since
// output gathered before the failure stays in it.
bool InflateChunkRest(ChunkStream &s, ByteRun &out, uint32_t limit)
{
    DZip zip;
    uint8_t output[kInflateOutput];
    if (zip.InitDecompress(15) != DZIP_PROGRESS) return false;
    bool whole = false;
    for (;;) {
        // Input is refilled only once used up, because SetInBuffer would replace bytes not yet
        // inflated.
        if (zip.AvailIn() == 0) {
            uint32_t n = s.ChunkLength < s.ChunkBufferSize ? s.ChunkLength : s.ChunkBufferSize;
            uint32_t got = ReadChunkData(s, s.ChunkBuffer, n);
            zip.SetInBuffer(s.ChunkBuffer, got);
            s.ChunkLength -= got;
        }
        zip.SetOutBuffer(output, kInflateOutput);
        uint32_t r = zip.Decompress();
        uint32_t produced = kInflateOutput - zip.AvailOut();
        // Subtracting cannot wrap, as out.Length never passes limit. With a limit of 10000 and two
        // full buffers kept, 1808 bytes remain, so a third full buffer stops the loop before it is
        // appended.
        if (produced > limit - out.Length || !AppendBytes(out, output, produced)) break;
        if (r == DZIP_END) {
            whole = true;
            break;
        }
        // A chunk that runs out before the zlib stream ends gives no input and no output; without
        // this test, a decompressor still answering DZIP_PROGRESS would loop forever.
        if (r != DZIP_PROGRESS || (produced == 0 && zip.AvailIn() == 0 && s.ChunkLength == 0)) break;
    }
    zip.Reset();
    zip.End();
    return whole;
}

// True means the chunk was handled, CRC included, even if its content was rejected; the caller
// must not finish it again.
bool ReadExtendedChunk(ChunkStream &s)
{
    if (!WantsMetadata(s)) return false;
    switch (s.ChunkType) {
    case CHUNK_iCCP:
        ReadICCP(s);
        return true;
    case CHUNK_eXIf:
        ReadEXIf(s);
        return true;
    case CHUNK_iTXt:
        ReadITXt(s);
        return true;
    case CHUNK_sRGB:
        ReadSRGB(s);
        return true;
    case CHUNK_cHRM:
        ReadCHRM(s);
        return true;
    default:
        return false;
    }
}

uint32_t WriteUtf8TextChunk(ChunkStream &s, const char *keyword, const char *text)
{
    if (!FitsLatin1(text)) return WriteITXt(s, keyword, text, uint32_t(std::strlen(text)));
    // Latin-1 takes one byte where UTF-8 takes one or two, so the UTF-8 length plus a terminator
    // is always enough.
    auto *latin1 = static_cast<char *>(AllocateBlock(uint32_t(std::strlen(text)) + 1));
    if (!latin1) return 0;
    Utf8ToLatin1(text, latin1);
    uint32_t whole = WriteTextChunk(s, keyword, latin1);
    FreeBlock(latin1);
    return whole;
}

uint32_t WriteExtendedChunks(ChunkStream &s, const PageProperties *properties)
{
    if (!WantsMetadata(s) || !properties) return 1;
    MetadataRecord &m = s.Metadata;
    // From here whole carries the first failure: later chunks are skipped, yet control still
    // reaches the release at the end.
    uint32_t whole = MetadataFromProperties(properties->List, m) && WriteColourChunks(s, m);
    // With a single piece, the addresses of Data and Length serve as arrays of one element.
    if (whole && m.Exif.Length) whole = WritePieces(s, CHUNK_eXIf, reinterpret_cast<const void *const *>(&m.Exif.Data),
                                                    &m.Exif.Length, 1);
    if (whole && m.Xmp.Length) whole = WriteITXt(s, kXmpKeyword, m.Xmp.Data, m.Xmp.Length);
    uint32_t offset = 0;
    const char *text = nullptr;
    // whole is tested before the next text is fetched, so a failed write ends the walk; otherwise
    // it ends when NextNamedText returns null.
    for (const char *keyword; whole && (keyword = NextNamedText(m, offset, &text));)
        whole = WriteUtf8TextChunk(s, keyword, text);
    ReleaseMetadata(m);
    return whole;
}

}  // namespace fmt
