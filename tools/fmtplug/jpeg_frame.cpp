/*
 * Walks the marker segments of a JPEG up to its first scan, notes the frame's size, sampling
 * factors and coding, and computes from them the memory its coefficients take.
 * JpegCoefficientBytes relies on what ReadJpegFrame checked, one to four components with factors
 * from 1 to 4, so it is to be called only after that answered true.
 */
#include "jpeg_frame.h"

namespace {

constexpr uint64_t kBlockBytes = 64 * 2;  // 64 coefficients of 16 bits

uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Start of frame: baseline, extended, progressive and lossless, Huffman or arithmetic; C4, C8 and CC
// are other markers.
bool IsFrameMarker(uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsProgressive(uint8_t marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

bool ReadFrameHeader(const uint8_t *segment, uint32_t length, uint8_t marker, JpegFrame *frame)
{
    // Sample precision, height, width and component count take 6 bytes; 3 more follow for each
    // component.
    if (length < 6) return false;
    frame->height = Be16(segment + 1);
    frame->width = Be16(segment + 3);
    frame->components = segment[5];
    if (frame->components < 1 || frame->components > 4 || length < 6 + 3 * frame->components) return false;
    for (uint32_t c = 0; c < frame->components; ++c) {
        // The second of a component's three bytes, with both factors packed in it: 0x21 is 2
        // across and 1 down.
        uint8_t factors = segment[6 + 3 * c + 1];
        frame->horizontal[c] = factors >> 4;
        frame->vertical[c] = factors & 15;
        if (frame->horizontal[c] < 1 || frame->horizontal[c] > 4 || frame->vertical[c] < 1 || frame->vertical[c] > 4)
            return false;
    }
    frame->progressive = IsProgressive(marker);
    return true;
}

// 17 divided by 8 gives 3. b must not be 0.
uint64_t DivideUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

uint64_t RoundUp(uint64_t a, uint64_t b) { return DivideUp(a, b) * b; }

}  // namespace

bool ReadJpegFrame(const uint8_t *data, size_t size, JpegFrame *frame)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    bool haveFrame = false;
    for (size_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xFF) return false;
        uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) return false;  // the end, before any scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        uint32_t length = Be16(data + at + 2);
        // The length counts its own two bytes, so less than 2 is malformed. This check also keeps
        // the reads below inside the data.
        if (length < 2 || at + 2 + length > size) return false;
        const uint8_t *segment = data + at + 4;
        if (IsFrameMarker(marker)) haveFrame = ReadFrameHeader(segment, length - 2, marker, frame);
        if (marker == 0xDA) {
            if (!haveFrame || length < 3) return false;
            frame->firstScanComponents = segment[0];
            return true;
        }
        at += 2 + length;
    }
    return false;
}

uint64_t JpegCoefficientBytes(const JpegFrame &frame)
{
    // One sequential scan with all components needs no whole-image buffer.
    if (!frame.progressive && frame.firstScanComponents >= frame.components) return 0;
    uint32_t maxH = 1, maxV = 1;
    for (uint32_t c = 0; c < frame.components; ++c) {
        maxH = frame.horizontal[c] > maxH ? frame.horizontal[c] : maxH;
        maxV = frame.vertical[c] > maxV ? frame.vertical[c] : maxV;
    }
    uint64_t bytes = 0;
    for (uint32_t c = 0; c < frame.components; ++c) {
        // For 100 x 50 with factors 2x2, 1x1 and 1x1, the first component has 13 x 7 blocks,
        // padded to 14 x 8 = 112; the others have 7 x 4 = 28 each. Together that is 168 blocks, or
        // 21504 bytes.
        uint64_t across = DivideUp(uint64_t(frame.width) * frame.horizontal[c], uint64_t(maxH) * 8);
        uint64_t down = DivideUp(uint64_t(frame.height) * frame.vertical[c], uint64_t(maxV) * 8);
        bytes += RoundUp(across, frame.horizontal[c]) * RoundUp(down, frame.vertical[c]) * kBlockBytes;
    }
    return bytes;
}
