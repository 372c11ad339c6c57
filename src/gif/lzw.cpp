// The LZW decoder over GIF sub-blocks and the page decoder's row placement, then the encoder and the
// page encoder's pixel source. Each decoder table entry keeps its string's length and first eight
// bytes, so most strings land in the row with one store; longer ones walk the prefix chain a fixed
// number of steps. Nothing is touched outside the tables. The encoder's dictionary is a trie whose
// unassigned codes form a free list: the roots, the prefixes with the most children, find theirs in
// a direct table; longer strings through first-child and next-sibling links.
#include "gif/lzw.h"

#include "api/host_io.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

namespace {
constexpr uint32_t kNoCode = 0xFFFF;
constexpr uint32_t kSubBlockSize = 255;
constexpr uint32_t kHeadBytes = 8;  // string bytes kept in each entry's head
constexpr uint32_t kRowSlack = 8;   // the row buffer's spare bytes behind its end, for whole-head stores
constexpr uint32_t kChunkSize = 16384;     // pixels the encoder asks for at a time
constexpr uint32_t kRefeedSize = 512;      // pixels taken back at a clear, to be encoded again
constexpr uint32_t kPendingRoom = 32767;   // codes held back until the next clear

// Little-endian loads and stores, spelled out so the result does not depend on the host's order.
uint64_t LoadLe64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void StoreLe64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

// The working tables of one Decode, in one zero-filled block.
struct LzwCodec::DecodeState {
    uint64_t head[kLzwMaxCodes];      // each string's first eight bytes, the first in the low byte
    uint16_t prefix[kLzwMaxCodes];    // the code of each string without its last byte
    uint16_t length[kLzwMaxCodes];    // bytes of each string
    uint8_t suffix[kLzwMaxCodes];     // the last byte of each string
    uint8_t stack[kLzwMaxCodes + 1];  // a string that does not fit into the rest of the row
    uint8_t subBlock[kSubBlockSize];  // the input sub-block being read
    uint8_t *row;                     // rowLength bytes, then kRowSlack spare ones
    uint32_t rowLength;
};

uint32_t LzwCodec::ReadBytes(uint8_t *, uint32_t) { return 0; }

void LzwCodec::WriteBytes(const uint8_t *, uint32_t) {}

void LzwCodec::StartCodes(uint32_t minCodeSize)
{
    minCodeSize_ = minCodeSize;
    clearCode_ = 1u << minCodeSize;
    endCode_ = clearCode_ + 1;
    firstFreeCode_ = clearCode_ + 2;
}

// Bytes of the next sub-block, now in state.subBlock; 0 at the terminator or the end of the data.
uint32_t LzwCodec::FetchSubBlock(DecodeState &state)
{
    uint8_t length = 0;
    if (ReadBytes(&length, 1) == 0 || length == 0) return 0;
    return ReadBytes(state.subBlock, length);
}

// Writes the last `count` bytes of code's string so that they end just before end.
void LzwCodec::WriteTail(const DecodeState &state, uint8_t *end, uint32_t code, uint32_t count)
{
    for (; count; --count) {
        *--end = state.suffix[code];
        code = state.prefix[code];
    }
}

// A string longer than the rest of the row: built on the stack, then handed over row by row.
// Answers the new row fill.
uint32_t LzwCodec::EmitLongString(DecodeState &state, uint32_t code, uint32_t fill)
{
    uint32_t total = state.length[code];
    WriteTail(state, state.stack + total, code, total);
    const uint8_t *source = state.stack;
    while (total) {
        uint32_t room = state.rowLength - fill;
        uint32_t n = total < room ? total : room;
        MemMove(state.row + fill, source, n);
        fill += n;
        source += n;
        total -= n;
        if (fill == state.rowLength) {
            WriteBytes(state.row, state.rowLength);
            fill = 0;
        }
    }
    return fill;
}

// The decoder's loop keeps its registers in locals: the virtual byte operations are called only
// once a sub-block or a row is done. Answers the bytes left in the row buffer.
uint32_t LzwCodec::RunDecoder(DecodeState &state)
{
    uint64_t *const head = state.head;
    uint16_t *const prefix = state.prefix;
    uint16_t *const lengths = state.length;
    uint8_t *const suffix = state.suffix;
    uint8_t *const row = state.row;
    const uint32_t rowLength = state.rowLength;
    const uint32_t clear = clearCode_, end = endCode_, firstFree = firstFreeCode_;
    const uint32_t startWidth = minCodeSize_ + 1;
    uint32_t width = startWidth, mask = (1u << width) - 1;
    uint32_t counter = firstFree;   // codes read since the last clear, from the first free code
    uint32_t nextFree = firstFree;  // the next string table entry to fill
    uint64_t bits = 0;
    uint32_t bitCount = 0;
    const uint8_t *in = state.subBlock, *inEnd = state.subBlock;
    uint32_t previous = kNoCode;
    uint32_t fill = 0;
    for (;;) {
        if (bitCount < width) {
            if (inEnd - in >= 8) {
                bits |= LoadLe64(in) << bitCount;
                uint32_t taken = (63 - bitCount) >> 3;
                in += taken;
                bitCount += taken * 8;
            } else {
                do {
                    if (in == inEnd) {
                        uint32_t delivered = FetchSubBlock(state);
                        if (delivered == 0) return fill;
                        in = state.subBlock;
                        inEnd = in + delivered;
                    }
                    bits |= uint64_t(*in++) << bitCount;
                    bitCount += 8;
                } while (bitCount < width);
            }
        }
        uint32_t code = uint32_t(bits) & mask;
        bits >>= width;
        bitCount -= width;
        // No early change: the width grows once the code about to be assigned needs the next bit.
        if (width < kLzwMaxWidth && ++counter > mask + 1) {
            ++width;
            mask = (1u << width) - 1;
        }
        if (code == clear) {
            width = startWidth;
            mask = (1u << width) - 1;
            counter = nextFree = firstFree;
            previous = kNoCode;
            continue;
        }
        if (code == end) return fill;
        // Below the next free code lie only defined strings (after a clear: only roots). The next
        // free code itself is the string being defined: the previous one plus its own first byte.
        if (code > nextFree || (code == nextFree && previous == kNoCode)) return fill;
        // A full table takes no more entries until a clear comes (a deferred clear).
        if (previous != kNoCode && nextFree < kLzwMaxCodes) {
            uint32_t before = lengths[previous];
            uint64_t firstByte = (code == nextFree ? head[previous] : head[code]) & 0xFF;
            head[nextFree] = before < kHeadBytes ? head[previous] | firstByte << (8 * before) : head[previous];
            prefix[nextFree] = uint16_t(previous);
            suffix[nextFree] = uint8_t(firstByte);
            lengths[nextFree] = uint16_t(before + 1);
            ++nextFree;
        }
        previous = code;
        uint32_t length = lengths[code];
        if (length > rowLength - fill) {
            fill = EmitLongString(state, code, fill);
            continue;
        }
        StoreLe64(row + fill, head[code]);
        if (length > kHeadBytes) WriteTail(state, row + fill + length, code, length - kHeadBytes);
        fill += length;
        if (fill == rowLength) {
            WriteBytes(row, rowLength);
            fill = 0;
        }
    }
}

bool LzwCodec::Decode(uint32_t rowLength, uint32_t minCodeSize)
{
    if (rowLength == 0 || minCodeSize > kLzwMaxMinCodeSize) return true;
    auto *state = NewInBlock<DecodeState>();
    if (!state) return false;
    state->row = static_cast<uint8_t *>(AllocateBlock(rowLength + kRowSlack));
    if (!state->row) {
        DeleteInBlock(state);
        return false;
    }
    state->rowLength = rowLength;
    StartCodes(minCodeSize);
    for (uint32_t i = 0; i < clearCode_; ++i) {
        state->head[i] = uint8_t(i);  // roots above 255 (code sizes 9 to 11) keep their low byte
        state->suffix[i] = uint8_t(i);
        state->length[i] = 1;
    }
    uint32_t fill = RunDecoder(*state);
    if (fill) WriteBytes(state->row, fill);
    FreeBlock(state->row);
    DeleteInBlock(state);
    return true;
}

// One dictionary entry below the roots: a string is its parent's string plus Character.
struct LzwTrieNode {
    uint16_t FirstChild;     // the first string one pixel longer; for an unassigned code, the next free code
    uint16_t NextSibling;    // the next string with the same parent, in order of creation
    uint8_t Character;
};

// A code held back until the next clear, with the width it is to be written at.
struct PendingCode {
    uint16_t Code;
    uint8_t Width;
};

namespace {
constexpr uint32_t kStageSize = 16 * kSubBlockSize;  // packed bytes gathered before they go out as sub-blocks
constexpr uint32_t kRootSlot = 0x10000;              // above every code: marks a rootChild entry
constexpr uint32_t kFull = 0x20000;                  // the free-list head once the dictionary is marked full
}

struct LzwCodec::EncodeState {
    LzwTrieNode trie[kLzwMaxCodes];    // strings of two pixels and more; the roots' entries stay unused
    uint16_t rootChild[256 * 256];     // root r's child for pixel c at r * 256 + c; 0 for none (a root)
    uint16_t rootSlots[kLzwMaxCodes];  // the entries of rootChild set since the last reset
    uint32_t rootSlotCount;
    uint32_t freeHead;                 // the code the dictionary assigns next; kNoCode when none is left
    uint8_t chunk[kChunkSize];         // pixels from ReadBytes
    uint8_t refeed[kRefeedSize + 2];   // pixels taken back at a clear, in the order they are taken again
    uint8_t stage[kStageSize + 8];     // packed bytes not yet written
    uint32_t staged;
    uint64_t bits;                     // bits not yet in stage, least significant first
    uint32_t bitCount;
    PendingCode *pending;              // kPendingRoom codes held back since the last clear
};

LzwCodec::~LzwCodec()
{
    if (encoder_) FreeBlock(encoder_->pending);
    DeleteInBlock(encoder_);
}

bool LzwCodec::ReserveEncoder()
{
    if (encoder_) return true;
    auto *state = NewInBlock<EncodeState>();
    if (!state) return false;
    state->pending = static_cast<PendingCode *>(AllocateBlock(kPendingRoom * sizeof(PendingCode)));
    if (!state->pending) {
        DeleteInBlock(state);
        return false;
    }
    encoder_ = state;
    return true;
}

// Staged bytes go out as sub-blocks of 255, a length byte and its bytes in two calls; all: the last,
// shorter one too. Every sub-block but the last of the data thus holds 255 bytes.
void LzwCodec::FlushStage(bool all)
{
    EncodeState &s = *encoder_;
    uint32_t end = all ? s.staged : s.staged - s.staged % kSubBlockSize, offset = 0;
    while (offset < end) {
        uint8_t length = uint8_t(end - offset < kSubBlockSize ? end - offset : kSubBlockSize);
        WriteBytes(&length, 1);
        WriteBytes(s.stage + offset, length);
        offset += length;
    }
    MemMove(s.stage, s.stage + end, s.staged - end);
    s.staged -= end;
}

// Codes are packed least significant bit first; whole 32-bit words go to the stage at a time.
void LzwCodec::PutCodes(const PendingCode *codes, uint32_t count)
{
    EncodeState &s = *encoder_;
    uint64_t bits = s.bits;
    uint32_t bitCount = s.bitCount, staged = s.staged;
    uint8_t *const stage = s.stage;
    for (uint32_t i = 0; i < count; ++i) {
        bits |= uint64_t(codes[i].Code) << bitCount;
        bitCount += codes[i].Width;
        if (bitCount < 32) continue;
        for (int k = 0; k < 4; ++k) stage[staged + k] = uint8_t(bits >> (8 * k));
        staged += 4;
        bits >>= 32;
        bitCount -= 32;
        if (staged >= kStageSize) {
            s.staged = staged;
            FlushStage(false);
            staged = s.staged;
        }
    }
    s.bits = bits;
    s.bitCount = bitCount;
    s.staged = staged;
}

void LzwCodec::PutCode(uint32_t code, uint32_t width)
{
    PendingCode one{uint16_t(code), uint8_t(width)};
    PutCodes(&one, 1);
}

// The last bits padded with zeros to whole bytes, every staged byte written, then the terminator.
void LzwCodec::FinishCodes()
{
    EncodeState &s = *encoder_;
    for (uint32_t k = 0; k < (s.bitCount + 7) / 8; ++k) s.stage[s.staged++] = uint8_t(s.bits >> (8 * k));
    s.bits = 0;
    s.bitCount = 0;
    FlushStage(true);
    const uint8_t terminator = 0;
    WriteBytes(&terminator, 1);
}

// The codes from the first free one up form the free list in ascending order. Only what the last
// run assigned is put back, and the root entries it set; a new minimum code size relinks them all.
void LzwCodec::ResetTrie(bool whole)
{
    EncodeState &s = *encoder_;
    uint32_t end = whole || s.freeHead >= kLzwMaxCodes ? kLzwMaxCodes : s.freeHead;
    for (uint32_t i = whole ? 0 : firstFreeCode_; i < end; ++i) {
        uint32_t link = i >= firstFreeCode_ && i + 1 < kLzwMaxCodes ? i + 1 : kNoCode;
        s.trie[i] = LzwTrieNode{uint16_t(link), uint16_t(kNoCode), uint8_t(i)};
    }
    for (uint32_t i = 0; i < s.rootSlotCount; ++i) s.rootChild[s.rootSlots[i]] = 0;
    s.rootSlotCount = 0;
    s.freeHead = firstFreeCode_;
}

// The input is used up: the chunk goes on after the pixels taken back, or the next chunk is read.
// False at the end of the pixels.
bool LzwCodec::Refill(const uint8_t *&in, const uint8_t *&inEnd, const uint8_t *&chunkIn, const uint8_t *&chunkEnd)
{
    if (chunkIn) {
        in = chunkIn;
        inEnd = chunkEnd;
        chunkIn = nullptr;
        if (in != inEnd) return true;
    }
    uint32_t fill = ReadBytes(encoder_->chunk, kChunkSize);
    in = encoder_->chunk;
    inEnd = in + fill;
    return fill != 0;
}

// The width grows once the code the dictionary assigns next needs another bit (no early change);
// the first code after a clear is written at the starting width. The loop keeps its state in locals
// and hands the held codes to the packer only at a clear and at the end.
void LzwCodec::RunEncoder()
{
    EncodeState &s = *encoder_;
    LzwTrieNode *const trie = s.trie;
    uint16_t *const rootChild = s.rootChild;
    PendingCode *const pending = s.pending;
    const uint32_t clear = clearCode_, startWidth = minCodeSize_ + 1;
    uint32_t width = startWidth, largest = (1u << width) - 1;
    PendingCode *held = pending;  // the end of the held codes
    uint32_t fill = ReadBytes(s.chunk, kChunkSize);
    ResetTrie(true);
    uint32_t freeHead = s.freeHead;
    PutCode(clear, width);
    if (fill == 0) {
        PutCode(endCode_, width);
        return;
    }
    // The pixels being taken: the chunk, or the pixels taken back at a clear (the refeed stack, kept
    // in the order it would be popped), after which the chunk goes on at chunkIn.
    const uint8_t *in = s.chunk, *inEnd = s.chunk + fill;
    const uint8_t *chunkIn = nullptr, *chunkEnd = nullptr;
    uint32_t current = *in++;
    uint32_t c = 0, last = kNoCode;
    // Two places in the loop: current is a single pixel (its children are in rootChild), or a longer
    // string (its children are linked). A miss always leaves a single pixel in current.
    for (;;) {
        if (in == inEnd && !Refill(in, inEnd, chunkIn, chunkEnd)) goto done;
        c = *in++;
        {
            uint32_t slot = current << 8 | c;
            uint32_t node = rootChild[slot];
            last = kRootSlot + slot;
            if (node == 0) goto miss;
            current = node;
        }
        for (;;) {
            if (in == inEnd && !Refill(in, inEnd, chunkIn, chunkEnd)) goto done;
            c = *in++;
            uint32_t node = trie[current].FirstChild;
            last = kNoCode;
            while (node != kNoCode && trie[node].Character != c) {
                last = node;
                node = trie[node].NextSibling;
            }
            if (node == kNoCode) goto miss;
            current = node;
        }
    miss:
        if (freeHead != kFull) {
            // Held codes never outgrow their room (a dictionary's worth and a chunk at most); if they
            // did, writing them out early would only leave less to take back.
            if (held == pending + kPendingRoom) {
                PutCodes(pending, kPendingRoom);
                held = pending;
            }
            *held++ = PendingCode{uint16_t(current), uint8_t(width)};
            if (freeHead > largest && width < kLzwMaxWidth) largest = (1u << ++width) - 1;
            uint32_t code = freeHead;
            if (code != kNoCode) {
                freeHead = trie[code].FirstChild;
                trie[code] = LzwTrieNode{uint16_t(kNoCode), uint16_t(kNoCode), uint8_t(c)};
                if (last >= kRootSlot) {
                    rootChild[last - kRootSlot] = uint16_t(code);
                    s.rootSlots[s.rootSlotCount++] = uint16_t(last - kRootSlot);
                } else if (last == kNoCode) {
                    trie[current].FirstChild = uint16_t(code);
                } else {
                    trie[last].NextSibling = uint16_t(code);
                }
            }
            current = c;
            // The dictionary filled while input is still in hand: clear at the next miss.
            if (freeHead == kNoCode && (chunkIn ? chunkIn < chunkEnd : in < inEnd)) freeHead = kFull;
            continue;
        }
        uint32_t heldCount = uint32_t(held - pending);
        if (current >= clear) {
            PutCodes(pending, heldCount);
            PutCode(current, width);
            current = c;
        } else {
            // current is a single pixel: the trailing run of single-pixel codes, current and c are
            // encoded again after the clear, ahead of any pixels still waiting from an earlier one.
            // The run is cut to what the 512-pixel stack has room for, so at most 510 codes go back:
            // the codes still written then always include every one up to the width of 12 bits, the
            // width the clear is written at. (Pixels still waiting cannot really occur here: the
            // dictionary fills only thousands of pixels after a clear.)
            uint32_t waiting = chunkIn ? uint32_t(inEnd - in) : 0;
            uint32_t room = waiting + 2 < kRefeedSize ? kRefeedSize - 2 - waiting : 0, taken = 0;
            while (taken < heldCount && taken < room && pending[heldCount - 1 - taken].Code < clear) ++taken;
            uint32_t refed = taken + 2;
            MemMove(s.refeed + refed, in, waiting);
            for (uint32_t i = 0; i < taken; ++i) s.refeed[i] = uint8_t(pending[heldCount - taken + i].Code);
            s.refeed[taken] = uint8_t(current);
            s.refeed[taken + 1] = uint8_t(c);
            heldCount -= taken;
            if (!chunkIn) {
                chunkIn = in;
                chunkEnd = inEnd;
            }
            current = s.refeed[0];
            in = s.refeed + 1;
            inEnd = s.refeed + refed + waiting;
            PutCodes(pending, heldCount);
        }
        PutCode(clear, width);
        held = pending;
        width = startWidth;
        largest = (1u << width) - 1;
        s.freeHead = freeHead;
        ResetTrie(false);
        freeHead = s.freeHead;
    }
done:
    PutCodes(pending, uint32_t(held - pending));
    PutCode(current, width);
    if (freeHead > largest && width < kLzwMaxWidth) ++width;
    PutCode(endCode_, width);
}

bool LzwCodec::Encode(uint32_t minCodeSize)
{
    if (minCodeSize == 0 || minCodeSize > kLzwMaxMinCodeSize) return true;
    if (!ReserveEncoder()) return false;
    StartCodes(minCodeSize);
    encoder_->bits = 0;
    encoder_->bitCount = 0;
    encoder_->staged = 0;
    RunEncoder();
    FinishCodes();
    return true;
}

LzwPageDecoder::LzwPageDecoder(const HostFunctions &functions, uint32_t width, uint32_t height, bool interlaced,
                               const Target &target)
    : functions_(functions),
      width_(width),
      height_(height),
      interlaced_(interlaced),
      target_(target),
      done_(width == 0 || height == 0)
{
}

uint32_t LzwPageDecoder::ReadBytes(uint8_t *buffer, uint32_t length) { return HostRead(functions_, buffer, length); }

void LzwPageDecoder::WriteBytes(const uint8_t *buffer, uint32_t length)
{
    while (length && !done_) {
        uint32_t room = width_ - rowFill_;
        uint32_t n = length < room ? length : room;
        if (row_ < target_.VisibleHeight && rowFill_ < target_.VisibleWidth) {
            uint32_t visible = target_.VisibleWidth - rowFill_;
            MemMove(target_.Pixels + size_t(row_) * target_.Stride + rowFill_, buffer, n < visible ? n : visible);
        }
        rowFill_ += n;
        buffer += n;
        length -= n;
        if (rowFill_ == width_) {
            rowFill_ = 0;
            AdvanceRow();
        }
    }
}

void LzwPageDecoder::AdvanceRow()
{
    static const uint32_t kPassStart[4] = {0, 4, 2, 1};
    static const uint32_t kPassStep[4] = {8, 8, 4, 2};
    if (!interlaced_) {
        done_ = ++row_ >= height_;
        return;
    }
    row_ += kPassStep[pass_];
    while (row_ >= height_) {
        if (++pass_ == 4) {
            done_ = true;
            return;
        }
        row_ = kPassStart[pass_];
    }
}

LzwPageEncoder::LzwPageEncoder(const HostFunctions &functions, bool progress, uint32_t firstStep)
    : functions_(functions), progress_(progress), firstStep_(firstStep), nextStep_(firstStep)
{
}

void LzwPageEncoder::SetSource(const Source &source)
{
    source_ = source;
    remaining_ = uint64_t(source.Width) * source.Height;
    column_ = 0;
    offset_ = 0;
    nextStep_ = firstStep_;
}

uint32_t LzwPageEncoder::ReadBytes(uint8_t *buffer, uint32_t length)
{
    if (remaining_ == 0 || writeFailed_) return 0;
    if (progress_) HostProgress(functions_, PROGRESS_STEP, nextStep_++);
    uint32_t n = remaining_ < length ? uint32_t(remaining_) : length;
    for (uint32_t copied = 0; copied < n;) {
        uint32_t rest = source_.Width - column_;
        uint32_t take = n - copied < rest ? n - copied : rest;
        MemMove(buffer + copied, source_.Pixels + offset_, take);
        copied += take;
        offset_ += take;
        column_ += take;
        if (column_ == source_.Width) {
            column_ = 0;
            offset_ += source_.RowPadding;
        }
    }
    remaining_ -= n;
    return n;
}

void LzwPageEncoder::WriteBytes(const uint8_t *buffer, uint32_t length)
{
    if (writeFailed_) return;
    if (HostWrite(functions_, buffer, length) != length) writeFailed_ = true;
}

}  // namespace fmt
