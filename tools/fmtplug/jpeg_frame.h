// The frame of a JPEG stream as libjpeg sizes its buffers from it, read from the markers before the
// first scan: a progressive or multi-scan file is held whole as coefficients while it is decoded.
#pragma once
#include <cstddef>
#include <cstdint>

struct JpegFrame {
    uint32_t width = 0, height = 0, components = 0;
    uint8_t horizontal[4] = {}, vertical[4] = {};  ///< each component's sampling factors
    bool progressive = false;
    uint32_t firstScanComponents = 0;  ///< fewer than the frame's: the components come in several scans
};

// False when the stream holds no frame header and first scan header that libjpeg would take.
bool ReadJpegFrame(const uint8_t *data, size_t size, JpegFrame *frame);
// The whole-image coefficient buffers libjpeg keeps for the frame: 128 bytes a block of every
// component, padded to whole sampling units; 0 for a single-scan file, decoded a row of blocks at a time.
uint64_t JpegCoefficientBytes(const JpegFrame &frame);
