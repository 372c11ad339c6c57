// JPEG_Core: the JPEG engine over libjpeg-turbo, base of the module's JPEG classes.
//
// Derived classes supply compressed bytes (ReadCompressed) and take them (WriteCompressed), and
// take decoded rows (WritePixels) and supply source rows (ReadPixels), one row per call, one byte
// per sample, colour as red, green, blue. Every libjpeg failure becomes an error answer; libjpeg's
// longjmp never leaves the small fenced helpers in jpeg_core.cpp.
//
// CMYK and YCCK sources are delivered as RGB: R = (255 - C) * (255 - K) / 255 and likewise for G
// and B. The stored values are taken as 255 - C and 255 - K, the inverted inks Photoshop writes,
// whether or not the file carries Adobe's marker (jpeg_samples.h says why). The conversion ignores
// colour profiles.
//
// Two engines code the samples (jpeg_engine.h): 8-bit and 12-bit. Reading picks the one the frame
// needs and sets Precision; encoding uses the one Precision names (8 or 12; anything else answers
// FMT_ERR_FAILED without writing a byte). 12-bit samples are scaled to and from the host's bytes
// with rounding (jpeg_samples.h), so 8 -> 12 -> 8 is the identity; with WideSamples decoding hands
// them over whole, two bytes each.
//
// Damaged data is decoded as libjpeg decodes it, its warnings (corrupt data, premature end,
// extraneous bytes) reported in Damaged. Rows past the end of the data are left out, and Decode
// then answers FMT_ERR_DATA: in a single-scan file from the row the data ran out in, in a multi-scan
// file below the rows its first scan reached (data that ends in a later scan leaves every row).
// With KeepCutRow both go on to the end of the iMCU row the data ended in, as libjpeg outputs it.
//
// Reading is bounded for hostile files: a frame larger than the largest page (api/limits.h) is
// refused with the header, before libjpeg sizes anything by it; a file of more than 500 scans fails
// as bad data when its 501st scan begins; and libjpeg may reserve at most kMaxJpegDecodeMemory
// (jpeg_engine.h), enough for the whole-image buffers of any page within the bound.
#pragma once
#include <cstdint>

#include "codec/jpeg/jpeg_input.h"

namespace fmt {

struct JpegDecoder;
struct JpegEngine;
struct JpegHeader;

// Marker codes the engine hands over (KeepMarkers) and writes; the profile travels whole under
// kJpegIccMarker and is split into APP2 chunks by the engine.
constexpr uint32_t kJpegApp1Marker = 0xE1;
constexpr uint32_t kJpegIccMarker = 0xE2;
constexpr uint32_t kJpegCommentMarker = 0xFE;

// One marker to write: its code, then prefix and data as one segment.
struct JpegMarkerOut {
    uint32_t Code;
    const uint8_t *Prefix;
    uint32_t PrefixLength;
    const uint8_t *Data;
    uint32_t Length;
};

// What an encode writes beyond the pixels.
struct JpegEncodeSettings {
    uint32_t Colour;       ///< 1: RGB rows, 0: grey
    uint32_t Width;
    uint32_t Height;
    int Quality;
    uint32_t Progressive;  ///< 1: progressive coding
    uint32_t Sampling;     ///< luma sampling factors h << 4 | v, or 0 for the default 4:2:0
    uint32_t DensityUnit;  ///< JFIF unit with WriteDensity: 0 aspect, 1 inch, 2 centimetre
    uint32_t DensityX;     ///< in that unit
    uint32_t DensityY;
    bool WriteDensity;     ///< false: the default JFIF header (1:1, no unit)
};

class JPEG_Core {
public:
    JPEG_Core() = default;
    virtual ~JPEG_Core();
    JPEG_Core(const JPEG_Core &) = delete;
    JPEG_Core &operator=(const JPEG_Core &) = delete;

    // Decodes the image whose header ReadPageInfo read (or reads the header first when none is
    // pending), handing each row to WritePixels. 0, FMT_ERR_DATA for bad or cut-off data,
    // FMT_ERR_FAILED when memory ran out.
    virtual uint32_t Decode(int mode);
    // Encodes height rows taken through ReadPixels; colour 1: RGB, 0: grey. 0 or FMT_ERR_FAILED.
    virtual uint32_t Encode(uint32_t colour, uint32_t width, uint32_t height, int quality);
    // The same with every setting given, and the markers MarkerToWrite names after the header.
    uint32_t EncodeWith(const JpegEncodeSettings &settings);
    // Takes compressed output; answers the bytes taken. Fewer than length fails the encode.
    virtual uint32_t WriteCompressed(const uint8_t *buffer, uint32_t length);
    // The next source row of length bytes: fills buffer and answers it, or answers where the row
    // already lies (the engine only reads it, until the next call).
    virtual const uint8_t *ReadPixels(uint8_t *buffer, uint32_t length);
    // Delivers up to length compressed bytes; 0 at the end of the data.
    virtual uint32_t ReadCompressed(uint8_t *buffer, uint32_t length);
    // Takes the next decoded row of length bytes.
    virtual void WritePixels(const uint8_t *data, uint32_t length);
    // Called when libjpeg starts reading or writing, once the engine has set up its buffers; the
    // base has nothing to add.
    virtual void d_src_init_src();
    virtual void d_dst_init_dst();
    // Where the engine may decode the next row of length bytes directly, or null for its own
    // buffer. WritePixels then gets the row where it was put. A row the data ran out in never
    // reaches the target.
    virtual uint8_t *RowTarget(uint32_t length);
    // With KeepMarkers: each APP1 and COM segment as read, and the ICC profile its APP2 chunks
    // make (kJpegIccMarker), while the header is read. The base keeps nothing.
    virtual void TakeMarker(uint32_t code, const uint8_t *data, uint32_t length);
    // The index-th marker an encode writes after its header; false past the last. The base has none.
    virtual bool MarkerToWrite(uint32_t index, JpegMarkerOut &marker);

    // Reads the header from the compressed bytes and fills the public fields; the decoder stays
    // ready for Decode. 0, or an error answer. Each non-null pointer gets width, height and
    // components.
    uint32_t ReadPageInfo(uint32_t *width, uint32_t *height, uint32_t *components);

    uint32_t Colour = 0;       ///< 1: three components (RGB rows), 0: one grey component
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t ResolutionX = 0;  ///< dots per inch; 72 when the file states none
    uint32_t ResolutionY = 0;
    uint32_t Components = 0;   ///< components in the file's frame (1, 3 or 4)
    uint32_t Precision = 8;    ///< bits per sample, 8 or 12: set by ReadPageInfo, read by Encode
    uint32_t InputEnded = 0;   ///< 1: the last Decode ran out of data and supplied the end marker itself
    uint32_t Damaged = 0;      ///< 1: the last Decode met corrupt or missing data (libjpeg warned, as djpeg does)
    uint64_t PagePixels = 0;   ///< the page the frame belongs to, when a container announced it; 0: none
    uint32_t WideSamples = 0;  ///< 1: rows go out (and 12-bit saves come in) as host-order uint16 samples of 0 to 4095
    bool KeepMarkers = false;  ///< hand APP1, APP2 and COM segments to TakeMarker when reading a header
    uint32_t ScaleDenominator = 1;  ///< decode at 1/1, 1/2, 1/4 or 1/8 of the frame's size
    bool KeepCutRow = false;   ///< hand out the iMCU row the data ended in (its missing blocks mid-grey)
    uint32_t Quality = 0;      ///< the quality the luminance table was most likely made with, 1 to 100
    uint32_t Progressive = 0;  ///< 1: the frame is progressive
    uint32_t Sampling = 0;     ///< the first component's sampling factors, h << 4 | v
    uint32_t DensityUnit = 0;  ///< the JFIF unit as read, 0 when none

private:
    uint32_t StartDecoder(const JpegEngine &engine, JpegHeader &header);
    void DestroyDecoder();
    void DiscardDecoder();

    const JpegEngine *engine_ = nullptr;  ///< the engine of decoder_
    JpegDecoder *decoder_ = nullptr;      ///< from ReadPageInfo to the end of Decode
    JpegInput input_;                     ///< the compressed bytes decoder_ reads
};

}  // namespace fmt
