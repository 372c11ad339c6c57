// GIF's variable-width LZW: a codec base holding the code layout, the sub-block decoder and the
// encoder, which reach their bytes only through two virtual byte operations; the page decoder binds
// them to the host stream and to a page buffer, placing rows in interlaced order where the page
// asks; the page encoder binds them to a host bitmap and to the host stream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

constexpr uint32_t kLzwMaxCodes = 4096;      // a dictionary never holds more
constexpr uint32_t kLzwMaxWidth = 12;        // bits of the widest code
constexpr uint32_t kLzwMaxMinCodeSize = 11;  // larger ones leave no room for the clear and end codes

struct PendingCode;

class LzwCodec {
public:
    LzwCodec() = default;
    virtual ~LzwCodec();
    LzwCodec(const LzwCodec &) = delete;
    LzwCodec &operator=(const LzwCodec &) = delete;

    // Decodes one image's sub-blocks, read through ReadBytes from just after the minimum code size
    // byte, into rows of rowLength bytes handed to WriteBytes (a partial last row at the end).
    // Damaged or short data ends quietly; false only when the working tables could not be had.
    bool Decode(uint32_t rowLength, uint32_t minCodeSize);

    // Encodes the pixels that ReadBytes delivers, 16,384 a call, into sub-blocks handed to WriteBytes
    // (a length byte, then its bytes), then the zero-length terminator; the caller writes the minimum
    // code size byte first. Codes are held back until the next clear so that, once the dictionary is
    // full, a trailing run of single-pixel codes can be taken back and encoded again after the clear.
    // Without any pixel the data is a clear code and the end code. Every pixel value must be below
    // 2^minCodeSize. False only when the working tables could not be had.
    bool Encode(uint32_t minCodeSize);
    // Takes the encoder's working memory now, so that a writer learns of a failed allocation before
    // it writes its first byte; kept for every later Encode and released with the codec.
    bool ReserveEncoder();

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
    struct EncodeState;
    EncodeState *encoder_ = nullptr;  // the encoder's tables, from the first ReserveEncoder on
    void PutCodes(const PendingCode *codes, uint32_t count);
    void PutCode(uint32_t code, uint32_t width);
    void FlushStage(bool all);
    void FinishCodes();
    void ResetTrie(bool whole);
    bool Refill(const uint8_t *&in, const uint8_t *&inEnd, const uint8_t *&chunkIn, const uint8_t *&chunkEnd);
    void RunEncoder();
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

// Encodes one page from a host bitmap (one byte a pixel) into the host stream. Pixels are taken row
// by row, skipping the padding after every row; a short host write stops the writing for good.
class LzwPageEncoder : public LzwCodec {
public:
    struct Source {
        const uint8_t *Pixels;  // the first pixel of the top row
        uint32_t Width;         // pixels taken from each row
        uint32_t Height;        // rows taken
        size_t RowPadding;      // bytes after the last pixel taken from a row up to the next row
    };

    // progress: report PROGRESS_STEP with firstStep, firstStep + 1, ... before each chunk of a page.
    LzwPageEncoder(const HostFunctions &functions, bool progress, uint32_t firstStep);
    // The page the next Encode takes its pixels from; its steps start again at firstStep.
    void SetSource(const Source &source);
    // True once the host took fewer bytes than it was given; nothing is written after that.
    bool WriteFailed() const { return writeFailed_; }

protected:
    uint32_t ReadBytes(uint8_t *buffer, uint32_t length) override;
    void WriteBytes(const uint8_t *buffer, uint32_t length) override;

private:
    const HostFunctions &functions_;  // the handle's callbacks
    bool progress_;                   // report a step before each chunk
    uint32_t firstStep_;              // the number of each page's first step
    uint32_t nextStep_;               // the number of the next step reported
    Source source_{};
    uint64_t remaining_ = 0;          // pixels not yet taken
    uint32_t column_ = 0;             // pixels already taken from the current row
    size_t offset_ = 0;               // of the next pixel to take, from Pixels
    bool writeFailed_ = false;
};

}  // namespace fmt
