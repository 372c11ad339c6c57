// The frame table of an animated PNG: the stream read whole once, and for every frame its rectangle,
// delay, dispose and blend operations and the pieces of compressed data that make it. Built only for
// hosts that ask for animation; a PNG without acTL before its image data has no table.
#pragma once
#include <cstdint>

#include "chunks/chunk_stream.h"
#include "fmtplug/fmtplug.h"

namespace fmt {

struct PngInterface;

// Compressed image data inside the stream's bytes.
struct ApngPiece {
    uint32_t Offset;
    uint32_t Length;
};

enum : uint8_t { APNG_DISPOSE_NONE = 0, APNG_DISPOSE_BACKGROUND = 1, APNG_DISPOSE_PREVIOUS = 2 };
enum : uint8_t { APNG_BLEND_SOURCE = 0, APNG_BLEND_OVER = 1 };

struct ApngFrame {
    uint32_t Left;
    uint32_t Top;
    uint32_t Width;
    uint32_t Height;
    uint32_t Delay;       ///< hundredths of a second
    uint8_t Dispose;
    uint8_t Blend;
    bool Damaged;         ///< a sequence number or CRC of its chunks was wrong, or its data is cut off
    bool Drawable;        ///< its rectangle lies within the canvas and it has data
    uint32_t FirstPiece;
    uint32_t PieceCount;
};

struct ApngTable {
    uint8_t *Bytes;       ///< the whole stream from its signature
    uint32_t Size;
    uint8_t Header[13];   ///< the IHDR fields
    uint32_t Plays;       ///< acTL's play count, 0 for ever
    ApngFrame *Frames;
    uint32_t FrameCount;
    ApngPiece *Pieces;
    uint32_t PieceCount;
    ApngPiece Palette;    ///< the whole PLTE chunk, length field to CRC; Length 0 when there is none
    ApngPiece Transparency;  ///< the whole tRNS chunk before the image data, likewise
    uint32_t ControlOffset;  ///< where the acTL chunk begins
    uint32_t EndOffset;      ///< where IEND begins, or the end of the bytes without one
    uint32_t NextSequence;   ///< the sequence number a chunk added after the last one takes
};

inline uint32_t CanvasWidth(const ApngTable &table) { return LoadBE32(table.Header); }
inline uint32_t CanvasHeight(const ApngTable &table) { return LoadBE32(table.Header + 4); }

// Lists the frames of size bytes (which the table takes over on success); null when they are no
// animated PNG or memory ran out (the bytes are freed then too).
ApngTable *ParseApngTable(uint8_t *bytes, uint32_t size);
void FreeApngTable(ApngTable *table);

// The handle's table, read from the host's stream the first time it is asked for (the stream is left
// where it was); null for hosts that did not ask for animation, for PNGs that are not animated, and
// for hosts that cannot seek.
ApngTable *AnimationOf(PngInterface &png);

// The first length bytes of the host's stream, read with its seek; null when they cannot be had.
uint8_t *ReadStreamBytes(const HostFunctions &host, uint32_t start, uint32_t length);

}  // namespace fmt
