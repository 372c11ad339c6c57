// The JPEG engines behind JPEG_Core: one build of libjpeg-turbo for 8-bit samples and one for
// 12-bit samples, each compiled from jpeg_engine_impl.h against its own renamed libjpeg. Rows reach
// JPEG_Core one byte per sample either way (12-bit samples scaled, jpeg_samples.h).
#pragma once
#include <cstdint>

#include "api/limits.h"
#include "codec/jpeg/jpeg_input.h"

namespace fmt {

class JPEG_Core;
struct JpegEncodeSettings;
struct JpegDecoder;  ///< an engine's decode state, from its ReadHeader to DestroyDecoder

// What a frame header says.
struct JpegHeader {
    uint32_t Colour;      ///< 1: delivered as RGB rows, 0: grey rows
    uint32_t Width;
    uint32_t Height;
    uint32_t Components;  ///< components in the frame (1, 3 or 4)
    uint32_t Precision;   ///< the frame's sample precision, known once its SOF was read
    uint32_t ResolutionX;  ///< dots per inch; 72 when the file states none
    uint32_t ResolutionY;
    uint32_t Quality;      ///< estimated from the luminance table
    uint32_t Progressive;
    uint32_t Sampling;     ///< h << 4 | v of the first component
    uint32_t DensityUnit;
};

// How a decode went beyond its answer.
struct JpegDecodeReport {
    bool InputEnded;  ///< the data ran out and the engine supplied the end marker itself
    bool Damaged;     ///< libjpeg warned that the data is corrupt or cut short (it went on), or the data ran out
};

struct JpegEngine {
    uint32_t Precision;  ///< the samples it codes: 8 or 12
    // Makes a decoder that reads input through core, and reads the header. 0, or an error answer:
    // then *decoder may still be set (destroy it) and header.Precision holds what the frame said,
    // if the header got that far.
    uint32_t (*ReadHeader)(JPEG_Core &core, JpegInput &input, JpegDecoder **decoder, JpegHeader &header);
    // Decodes every row the data reaches to core's RowTarget and WritePixels; FMT_ERR_DATA when
    // some rows were left out for want of data.
    uint32_t (*DecodeRows)(JpegDecoder *decoder, JpegDecodeReport *report);
    void (*DestroyDecoder)(JpegDecoder *decoder);
    // Encodes height rows from core's ReadPixels to its WriteCompressed.
    uint32_t (*Encode)(JPEG_Core &core, const JpegEncodeSettings &settings);
};

// What libjpeg may reserve for one decode. Its whole-image coefficient buffers (progressive and
// multi-scan files) take 2 bytes a sample, four components at most, so 8 bytes a pixel; the rest
// covers the padding to whole blocks and the row buffers of the largest page the module takes.
// libjpeg-turbo checks the limit only where it sizes those buffers, which is where the need grows
// with the image; beyond it the decode answers FMT_ERR_FAILED, as for memory it could not get.
constexpr uint64_t kJpegDecodeBytesPerPixel = 10;
constexpr uint64_t kMaxJpegDecodeMemory = kMaxPagePixels * kJpegDecodeBytesPerPixel;
// A frame inside a page of a container may reserve what a frame of that page would, and no less
// than this, whatever size the frame itself claims.
constexpr uint64_t kMinJpegPageMemory = uint64_t(64) << 20;

// The limit decoders get: kMaxJpegDecodeMemory unless a test lowered it.
uint64_t JpegDecodeMemoryLimit();

const JpegEngine &EightBitJpegEngine();
const JpegEngine &TwelveBitJpegEngine();

}  // namespace fmt
