// The LZW decoder over GIF sub-blocks and the page decoder's row placement. Each table entry keeps
// its string's length and first eight bytes, so most strings land in the row with one store; longer
// ones walk the prefix chain a fixed number of steps. Nothing is touched outside the tables.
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

}  // namespace fmt
