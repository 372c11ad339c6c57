// Chunk framing for PNG and JNG: every read goes through the host callbacks, no chunk is ever held
// whole (skipping uses the one chunk buffer), and a CRC mismatch is computed but never acted on, so
// damaged ancillary and critical chunks alike are read as if intact.
#include "chunks/chunk_stream.h"

#include "api/host_io.h"
#include "chunks/extended_chunks.h"
#include "chunks/metadata.h"
#include "codec/deflate/crc32.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

bool InitChunkStream(ChunkStream &s, uint32_t value)
{
    MemZero(reinterpret_cast<uint8_t *>(&s) + sizeof(FormatInterface), sizeof(ChunkStream) - sizeof(FormatInterface));
    s.Head.Value = value;
    s.DisplayGamma = 2.2;
    s.ResolutionX = 72;
    s.ResolutionY = 72;
    s.Background = 0xFFFFFFFFu;
    s.ChunkBufferSize = kChunkBufferSize;
    s.ChunkBuffer = static_cast<uint8_t *>(AllocateBlock(kChunkBufferSize));
    return s.ChunkBuffer != nullptr;
}

void ReleaseChunkStream(ChunkStream &s)
{
    ClearTextSlots(s);
    ReleaseMetadata(s.Metadata);
    FreeBlock(s.GammaTable);
    s.GammaTable = nullptr;
    FreeBlock(s.ChunkBuffer);
    s.ChunkBuffer = nullptr;
}

// A host may deliver less than asked before its data ends; only a read that delivers nothing ends it.
uint32_t ReadRaw(ChunkStream &s, void *buffer, uint32_t length) { return HostRead(s.Head.Functions, buffer, length); }

uint32_t ReadChunkData(ChunkStream &s, void *buffer, uint32_t length)
{
    if (length == 0) return 0;
    uint32_t n = ReadRaw(s, buffer, length);
    UpdateCrc(s, buffer, n);
    return n;
}

void ResetCrc(ChunkStream &s) { s.RunningCrc = DS_crc32(0, nullptr, 0); }

void UpdateCrc(ChunkStream &s, const void *buffer, uint32_t count) { s.RunningCrc = DS_crc32(s.RunningCrc, buffer, count); }

bool ReadChunkHeader(ChunkStream &s)
{
    uint8_t bytes[4];
    if (ReadRaw(s, bytes, 4) < 4) return false;
    s.ChunkLength = LoadBE32(bytes);
    ResetCrc(s);
    if (ReadChunkData(s, bytes, 4) < 4) return false;
    s.ChunkType = LoadBE32(bytes);
    return true;
}

uint32_t FinishChunk(ChunkStream &s, uint32_t count)
{
    const uint32_t size = s.ChunkBufferSize;
    uint32_t total = 0;
    while (count > size) {
        uint32_t n = ReadChunkData(s, s.ChunkBuffer, size);
        total += n;
        if (n == 0) return total;  // the stream has ended: there is no CRC to read
        count -= size;
    }
    if (count > 0) total += ReadChunkData(s, s.ChunkBuffer, count);
    CheckCrc(s);
    return total;
}

uint32_t CheckCrc(ChunkStream &s)
{
    uint8_t bytes[4];
    if (ReadRaw(s, bytes, 4) < 4) return 1;
    s.StoredCrc = LoadBE32(bytes);
    return s.StoredCrc != s.RunningCrc ? 1 : 0;
}

uint32_t SeekStream(ChunkStream &s, int32_t offset, uint32_t origin) { return HostSeek(s.Head.Functions, offset, origin); }

uint32_t WriteRaw(ChunkStream &s, const void *buffer, uint32_t length) { return HostWrite(s.Head.Functions, buffer, length); }

uint32_t WriteChunkData(ChunkStream &s, const void *buffer, uint32_t length)
{
    uint32_t n = WriteRaw(s, buffer, length);
    if (n > length) n = length;  // a host claiming more than it was given must not widen the CRC
    if (n > 0) UpdateCrc(s, buffer, n);
    return n;
}

uint32_t WriteBE32(ChunkStream &s, uint32_t value, bool withCrc)
{
    uint8_t bytes[4];
    StoreBE32(bytes, value);
    return withCrc ? WriteChunkData(s, bytes, 4) : WriteRaw(s, bytes, 4);
}

// Stops at the first piece the host takes short: nothing after it could land where it belongs.
uint32_t WriteChunk(ChunkStream &s, uint32_t type, uint32_t length, const void *data)
{
    uint32_t total = WriteBE32(s, length, false);
    if (total != 4) return total;
    ResetCrc(s);
    total += WriteBE32(s, type, true);
    if (total != 8) return total;
    if (length > 0) {
        uint32_t n = WriteChunkData(s, data, length);
        total += n;
        if (n != length) return total;
    }
    return total + WriteBE32(s, s.RunningCrc, false);
}

uint32_t HandleIEND(ChunkStream &s)
{
    bool dataSeen = (s.Flags & (STREAM_IMAGE_DATA | STREAM_JDAT_SEEN)) != 0;
    if (!(s.Flags & STREAM_HEADER_READ) || !dataSeen) return FMT_ERR_DATA;
    s.Flags |= STREAM_END_SEEN | STREAM_DATA_DONE;
    return FinishChunk(s, s.ChunkLength);
}

bool ReadMetadataChunk(ChunkStream &s)
{
    switch (s.ChunkType) {
    case CHUNK_tEXt:
        ReadTEXt(s);
        return true;
    case CHUNK_zTXt:
        ReadZTXt(s);
        return true;
    case CHUNK_pHYs:
        ReadPHYs(s);
        return true;
    default:
        return ReadExtendedChunk(s);
    }
}

bool ReadHeaderMetadataChunk(ChunkStream &s)
{
    if (s.ChunkType != CHUNK_gAMA) return ReadMetadataChunk(s);
    ReadGAMA(s);
    return true;
}

void ScanTrailingChunks(ChunkStream &s)
{
    while (ReadChunkHeader(s)) {
        if (s.ChunkType == CHUNK_IEND) {
            HandleIEND(s);
            return;
        }
        if (!ReadMetadataChunk(s)) FinishChunk(s, s.ChunkLength);
    }
}

}  // namespace fmt
