// JngJpegStream: the JPEG engine fed from a JNG file's chunks. Decoding, it hands the engine the
// data of every JDAT chunk (colour) or every JDAA and JdAA chunk (alpha) as one stream, stepping
// over the chunks between them, and stores the rows into the host bitmap or the alpha plane, never
// more rows or wider rows than the target holds. Encoding, it hands the engine the host's rows and
// cuts its output into JDAT chunks of the chunk buffer's size.
#pragma once
#include <cstdint>

#include "codec/jpeg/jpeg_core.h"
#include "jng/jng_handle.h"

namespace fmt {

enum : uint32_t {
    JNG_STREAM_ALPHA = 0,   // reads JDAA and JdAA chunks, fills the alpha plane; also used for writing
    JNG_STREAM_COLOUR = 1,  // reads JDAT chunks, fills the host bitmap
};

class JngJpegStream : public JPEG_Core {
public:
    JngJpegStream(JngInterface &owner, uint32_t mode) : owner_(owner), mode_(mode) {}
    ~JngJpegStream() override = default;

    // Whether the header ReadPageInfo read has the component count the target rows are laid out
    // for (other sizes are cropped to the target).
    bool FitsTarget() const;

    uint32_t WriteCompressed(const uint8_t *data, uint32_t length) override;
    const uint8_t *ReadPixels(uint8_t *buffer, uint32_t length) override;
    uint32_t ReadCompressed(uint8_t *buffer, uint32_t length) override;
    void WritePixels(const uint8_t *data, uint32_t length) override;
    uint8_t *RowTarget(uint32_t length) override;

private:
    JngRowTransfer &Target() { return mode_ == JNG_STREAM_COLOUR ? owner_.Rows : owner_.Plane; }
    bool IsDataChunk(uint32_t type) const;
    // Finishes the current chunk and moves to the next data chunk; false at IEND or the data's end.
    bool NextDataChunk();

    JngInterface &owner_;
    uint32_t mode_;
    bool ended_ = false;  ///< no more compressed data will be delivered
};

// Decodes the JPEG stream whose first chunk header was just read into the mode's target, with the
// engine its frame's sample precision needs (8 or 12 bits). 0 once rows were decoded (a damaged or
// short stream included, which sets the handle's Damaged); FMT_ERR_DATA, with nothing written, when
// its header cannot be read or its component count is not the target's; FMT_ERR_FAILED when memory
// ran out.
uint32_t DecodeJngStream(JngInterface &jng, uint32_t mode);

}  // namespace fmt
