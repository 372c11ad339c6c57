// GIF's variable-width LZW: a codec base holding the code layout and the sub-block decoder, which
// reaches its bytes only through two virtual byte operations, and the page decoder that binds them
// to the host stream and to a page buffer, placing rows in interlaced order where the page asks.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

constexpr uint32_t kLzwMaxCodes = 4096;      // a dictionary never holds more
constexpr uint32_t kLzwMaxWidth = 12;        // bits of the widest code
constexpr uint32_t kLzwMaxMinCodeSize = 11;  // larger ones leave no room for the clear and end codes

class LzwCodec {
public:
    LzwCodec() = default;
    virtual ~LzwCodec() = default;
    LzwCodec(const LzwCodec &) = delete;
    LzwCodec &operator=(const LzwCodec &) = delete;

    // Decodes one image's sub-blocks, read through ReadBytes from just after the minimum code size
    // byte, into rows of rowLength bytes handed to WriteBytes (a partial last row at the end).
    // Damaged or short data ends quietly; false only when the working tables could not be had.
    bool Decode(uint32_t rowLength, uint32_t minCodeSize);

protected:
    // Bytes placed in buffer, fewer than length at the end of the data.
    virtual uint32_t ReadBytes(uint8_t *buffer, uint32_t length);
    virtual void WriteBytes(const uint8_t *buffer, uint32_t length);

    // Sets the code layout for a minimum code size.
    void StartCodes(uint32_t minCodeSize);

    uint32_t minCodeSize_ = 0;    // as stored before the data; codes start one bit wider
    uint32_t clearCode_ = 0;      // 2^minCodeSize
    uint32_t endCode_ = 0;        // clear code + 1
    uint32_t firstFreeCode_ = 0;  // clear code + 2, the first code a string gets

private:
    struct DecodeState;
    uint32_t FetchSubBlock(DecodeState &state);
    static void WriteTail(const DecodeState &state, uint8_t *end, uint32_t code, uint32_t count);
    uint32_t EmitLongString(DecodeState &state, uint32_t code, uint32_t fill);
    uint32_t RunDecoder(DecodeState &state);
};

// Decodes one GIF page from the host stream into a buffer that holds the part of the page that lies
// on the logical screen: the first visibleWidth columns of the first visibleHeight rows.
class LzwPageDecoder : public LzwCodec {
public:
    struct Target {
        uint8_t *Pixels;         // visibleHeight rows of Stride bytes
        uint32_t Stride;
        uint32_t VisibleWidth;   // at most the page width
        uint32_t VisibleHeight;  // at most the page height
    };

    LzwPageDecoder(const HostFunctions &functions, uint32_t width, uint32_t height, bool interlaced,
                   const Target &target);
    // Every row of the page arrived: false after data that ended early or broke off.
    bool Complete() const { return done_; }

protected:
    uint32_t ReadBytes(uint8_t *buffer, uint32_t length) override;
    void WriteBytes(const uint8_t *buffer, uint32_t length) override;

private:
    void AdvanceRow();

    const HostFunctions &functions_;  // the handle's callbacks
    uint32_t width_;                  // page pixels per row
    uint32_t height_;                 // page rows
    bool interlaced_;                 // rows come in the four-pass order
    Target target_;
    uint32_t row_ = 0;                // page row the next bytes belong to
    uint32_t pass_ = 0;               // interlace pass, 4 when every row has arrived
    uint32_t rowFill_ = 0;            // bytes of the current row already placed
    bool done_ = false;               // every row of the page has arrived; later bytes are dropped
};

}  // namespace fmt
