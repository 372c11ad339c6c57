// The LZW decoder over GIF sub-blocks and the page decoder's row placement. Every string is written
// straight into the row buffer from its last byte back to its first, walking the prefix chain a
// fixed number of steps (its cached length), so nothing is read or written outside the tables.
#include "gif/lzw.h"

#include "api/host_io.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

namespace {
constexpr uint32_t kNoCode = 0xFFFF;
constexpr uint32_t kSubBlockSize = 255;
}  // namespace

// The working tables of one Decode, in one zero-filled block.
struct LzwCodec::DecodeState {
    uint16_t prefix[kLzwMaxCodes];      // the code of each string without its last byte
    uint16_t length[kLzwMaxCodes];      // bytes of each string
    uint8_t suffix[kLzwMaxCodes];       // the last byte of each string
    uint8_t first[kLzwMaxCodes];        // the first byte of each string
    uint8_t stack[kLzwMaxCodes + 1];    // a string that does not fit into the rest of the row
    uint8_t subBlock[kSubBlockSize];    // the input sub-block being read
    uint32_t subIndex;                  // next unread byte of subBlock
    uint32_t subLength;                 // bytes in subBlock
    uint32_t codeCounter;               // codes read since the last clear, from the first free code
    uint32_t nextFree;                  // the next string table entry to fill
    uint8_t *row;                       // rowLength bytes
    uint32_t rowLength;
    uint32_t rowFill;                   // bytes in row
};

uint32_t LzwCodec::ReadBytes(uint8_t *, uint32_t) { return 0; }

void LzwCodec::WriteBytes(const uint8_t *, uint32_t) {}

void LzwCodec::StartCodes(uint32_t minCodeSize)
{
    minCodeSize_ = minCodeSize;
    clearCode_ = 1u << minCodeSize;
    endCode_ = clearCode_ + 1;
    firstFreeCode_ = clearCode_ + 2;
    codeWidth_ = minCodeSize + 1;
    largestCode_ = (1u << codeWidth_) - 1;
    bitBuffer_ = 0;
    bitCount_ = 0;
}

void LzwCodec::ResetTable(DecodeState &state)
{
    state.codeCounter = firstFreeCode_;
    state.nextFree = firstFreeCode_;
    codeWidth_ = minCodeSize_ + 1;
    largestCode_ = (1u << codeWidth_) - 1;
}

bool LzwCodec::FetchSubBlock(DecodeState &state)
{
    uint8_t length = 0;
    if (ReadBytes(&length, 1) == 0 || length == 0) return false;
    uint32_t delivered = ReadBytes(state.subBlock, length);
    if (delivered == 0) return false;
    state.subLength = delivered;
    state.subIndex = 0;
    return true;
}

bool LzwCodec::ReadCode(DecodeState &state, uint32_t &code)
{
    while (bitCount_ < codeWidth_) {
        if (state.subIndex == state.subLength && !FetchSubBlock(state)) return false;
        bitBuffer_ |= uint32_t(state.subBlock[state.subIndex++]) << bitCount_;
        bitCount_ += 8;
    }
    code = bitBuffer_ & largestCode_;
    bitBuffer_ >>= codeWidth_;
    bitCount_ -= codeWidth_;
    // No early change: the width grows once the code about to be assigned needs the next bit.
    if (codeWidth_ < kLzwMaxWidth && ++state.codeCounter > largestCode_ + 1) {
        ++codeWidth_;
        largestCode_ = (1u << codeWidth_) - 1;
    }
    return true;
}

// Writes the string of code (length bytes), then extraByte when it is not negative.
void LzwCodec::EmitString(DecodeState &state, uint32_t code, uint32_t length, int32_t extraByte)
{
    uint32_t total = length + (extraByte >= 0 ? 1 : 0);
    bool fits = total <= state.rowLength - state.rowFill;
    uint8_t *start = fits ? state.row + state.rowFill : state.stack;
    if (extraByte >= 0) start[length] = uint8_t(extraByte);
    uint8_t *p = start + length;
    for (uint32_t n = length; n; --n) {
        *--p = state.suffix[code];
        code = state.prefix[code];
    }
    if (fits) {
        state.rowFill += total;
        if (state.rowFill == state.rowLength) {
            WriteBytes(state.row, state.rowLength);
            state.rowFill = 0;
        }
        return;
    }
    const uint8_t *source = state.stack;
    while (total) {
        uint32_t room = state.rowLength - state.rowFill;
        uint32_t n = total < room ? total : room;
        MemMove(state.row + state.rowFill, source, n);
        state.rowFill += n;
        source += n;
        total -= n;
        if (state.rowFill == state.rowLength) {
            WriteBytes(state.row, state.rowLength);
            state.rowFill = 0;
        }
    }
}

void LzwCodec::RunDecoder(DecodeState &state)
{
    uint32_t previous = kNoCode;
    uint32_t code;
    while (ReadCode(state, code)) {
        if (code == clearCode_) {
            ResetTable(state);
            previous = kNoCode;
            continue;
        }
        if (code == endCode_) return;
        if (previous == kNoCode) {
            // After a clear only a root can come; anything else is beyond the fresh table.
            if (code > clearCode_) return;
            EmitString(state, code, 1, -1);
            previous = code;
            continue;
        }
        uint32_t firstByte;
        if (code < state.nextFree) {
            firstByte = state.first[code];
            EmitString(state, code, state.length[code], -1);
        } else if (code == state.nextFree) {
            // The string being defined right now: the previous one plus its own first byte.
            firstByte = state.first[previous];
            EmitString(state, previous, state.length[previous], int32_t(firstByte));
        } else {
            return;
        }
        // A full table takes no more entries until a clear comes (a deferred clear).
        if (state.nextFree < kLzwMaxCodes) {
            uint32_t n = state.nextFree++;
            state.prefix[n] = uint16_t(previous);
            state.suffix[n] = uint8_t(firstByte);
            state.first[n] = state.first[previous];
            state.length[n] = uint16_t(state.length[previous] + 1);
        }
        previous = code;
    }
}

bool LzwCodec::Decode(uint32_t rowLength, uint32_t minCodeSize)
{
    if (rowLength == 0 || minCodeSize > kLzwMaxMinCodeSize) return true;
    auto *state = NewInBlock<DecodeState>();
    if (!state) return false;
    state->row = static_cast<uint8_t *>(AllocateBlock(rowLength));
    if (!state->row) {
        DeleteInBlock(state);
        return false;
    }
    state->rowLength = rowLength;
    StartCodes(minCodeSize);
    for (uint32_t i = 0; i < clearCode_; ++i) {
        state->suffix[i] = uint8_t(i);
        state->first[i] = uint8_t(i);
        state->length[i] = 1;
    }
    ResetTable(*state);
    RunDecoder(*state);
    if (state->rowFill) WriteBytes(state->row, state->rowFill);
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
