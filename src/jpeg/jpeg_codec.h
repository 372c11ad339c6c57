// JpegPageCodec: connects the JPEG engine to the host. It feeds the engine the host's bytes, has it
// decode each row straight into the host bitmap and hands it source rows where they lie there,
// reports progress
// and translates between the engine's fields and the page description and properties.
#pragma once
#include <cstdint>

#include "codec/jpeg/jpeg_core.h"
#include "fmtplug/fmtplug.h"
#include "metadata/metadata_record.h"

namespace fmt {

class JpegPageCodec : public JPEG_Core {
public:
    JpegPageCodec(uint32_t value, const HostFunctions *functions);
    ~JpegPageCodec() override;

    void SetFunctions(const HostFunctions *functions);
    uint32_t CreationValue() const { return value_; }
    // One page a stream: the page numbers below are not consulted.
    uint32_t GetPagesCount() const { return 1; }
    // 0, or 0xFFFFFFFF when the header cannot be read.
    uint32_t GetPageInfo(uint32_t page, PageInfo *info);
    uint32_t DecodePage(uint32_t page, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                        PageProperties *properties, uint32_t *pageFlags);
    uint32_t VerifySave(PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount, uint32_t *pageFlags);
    // No palette: JPEG pages are grey or RGB.
    uint32_t EncodePage(PageProperties *properties, uint32_t width, uint32_t height, const uint8_t *bits,
                        const uint8_t *palette, uint32_t colourCount);

    uint32_t WriteCompressed(const uint8_t *buffer, uint32_t length) override;
    const uint8_t *ReadPixels(uint8_t *buffer, uint32_t length) override;
    uint32_t ReadCompressed(uint8_t *buffer, uint32_t length) override;
    void WritePixels(const uint8_t *data, uint32_t length) override;
    uint8_t *RowTarget(uint32_t length) override;
    void TakeMarker(uint32_t code, const uint8_t *data, uint32_t length) override;
    bool MarkerToWrite(uint32_t index, JpegMarkerOut &marker) override;

private:
    // The end report of an encode whose start the host accepted; answers result.
    uint32_t EndEncode(uint32_t result);
    // Before a header is read: notes where it begins, or after a decode seeks back there. False
    // when the host's seek back fails.
    bool PositionAtHeader();
    bool WantsMetadata() const;
    void ReleaseMarkers();
    // The file's metadata and coding details as properties, for hosts that ask.
    void MetadataToHost(PropertyList &list);
    // The host's metadata as the markers and settings of the next encode; false when out of memory.
    bool MetadataFromHost(const PropertyList &list, JpegEncodeSettings &settings);

    HostFunctions functions_{};
    uint32_t value_;                         ///< the creation value: the host's opt-ins
    MetadataRecord metadata_{};              ///< profile, Exif and XMP read with the header, or to write
    char *comment_ = nullptr;                ///< the COM text (UTF-8), read or to write
    JpegMarkerOut markers_[3]{};             ///< what the next encode writes after its header
    uint32_t markerCount_ = 0;
    uint8_t *decodeCursor_ = nullptr;        ///< where the next decoded row goes
    const uint8_t *encodeCursor_ = nullptr;  ///< where the next source row comes from
    uint32_t rowPadding_ = 0;                ///< stride minus the row's pixel bytes
    uint32_t rowCounter_ = 0;                ///< rows moved in this operation, for progress
    bool pageAnnounced_ = false;             ///< page information read a header that no decode has used
    bool headerUsed_ = false;                ///< a decode has read past the header since these functions came
    bool startKnown_ = false;                ///< headerStart_ holds where the header begins in the stream
    uint32_t headerStart_ = 0;
};

// The handle of the JPEG kind: the kind, as every handle begins, and the codec.
struct JpegInterface {
    uint32_t Kind;
    JpegPageCodec *Codec;
};

void *CreateJpegHandle(uint32_t value, const HostFunctions *functions);
// Deletes the codec; the caller frees the handle's block.
void DestroyJpegCodec(JpegPageCodec &codec);
// Answers the codec, as fmt_SetFunctions does for a handle it accepts.
void *SetJpegFunctions(void *handle, const HostFunctions *functions);

}  // namespace fmt
