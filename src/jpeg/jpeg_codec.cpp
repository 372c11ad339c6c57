#include "jpeg/jpeg_codec.h"

#include <cstring>

#include "api/errors.h"
#include "api/host_io.h"
#include "api/options.h"
#include "api/properties.h"
#include "chunks/metadata.h"
#include "metadata/text_encoding.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

namespace {

constexpr uint32_t kFormatJpg = FMT_FOURCC('J', 'P', 'G', ' ');
constexpr uint32_t kCompressionJpeg = 2;
constexpr uint32_t kDefaultQuality = 75;
constexpr uint32_t kPageInfoFailed = 0xFFFFFFFFu;

// Bytes from the end of a row's pixels to the next 4-byte boundary; exact even if rowBytes wrapped.
uint32_t PaddingAfter(uint32_t rowBytes) { return (0u - rowBytes) & 3u; }

bool HasBpp(const PageProperties *properties)
{
    return properties && properties->List.Count > 0 && FindProperty(properties->List, PROP_BPP) >= 0;
}

// The save table: 8 or 12 bits grey, 24 or 36 bits colour.
bool IsGreyDepth(uint32_t bpp) { return bpp == 8 || bpp == 12; }
bool IsColourDepth(uint32_t bpp) { return bpp == 24 || bpp == 36; }
bool SaveTableTakes(uint32_t bpp, uint32_t grey) { return grey ? IsGreyDepth(bpp) : IsColourDepth(bpp); }
bool IsTwelveBitDepth(uint32_t bpp) { return bpp == 12 || bpp == 36; }

// What the save table allows: the check answers what the encoder would.
uint32_t CheckSaveDepth(uint32_t bpp, uint32_t grey) { return SaveTableTakes(bpp, grey) ? 0 : FMT_ERR_PARAMS; }

constexpr uint32_t kCommentSlot = 9;            // the text slot named "Comment"
constexpr uint32_t kMaxSegmentData = 65533;     // a marker's length field counts itself
const uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t kXmpPrefix[29] = "http://ns.adobe.com/xap/1.0/";  // with its terminator

bool StartsWith(const uint8_t *data, uint32_t length, const uint8_t *prefix, uint32_t prefixLength)
{
    return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// A COM segment as UTF-8: kept when it already is, else taken as Latin-1.
char *CommentText(const uint8_t *data, uint32_t length)
{
    auto *text = static_cast<char *>(AllocateBlock(length + 1));
    if (!text) return nullptr;
    MemMove(text, data, length);
    if (std::strlen(text) == length && IsValidUtf8(text)) return text;
    char *converted = Latin1ToUtf8(text, uint32_t(std::strlen(text)));
    FreeBlock(text);
    return converted;
}

uint32_t Rounded(double value) { return value >= 65535.0 ? 65535u : uint32_t(value + 0.5); }

void WriteGreyPalette(uint8_t *palette)
{
    for (uint32_t i = 0; i < 256; ++i) {
        palette[i * 4 + 0] = uint8_t(i);
        palette[i * 4 + 1] = uint8_t(i);
        palette[i * 4 + 2] = uint8_t(i);
    }
}

}  // namespace

JpegPageCodec::JpegPageCodec(uint32_t value, const HostFunctions *functions) : value_(value)
{
    SetFunctions(functions);
    KeepMarkers = WantsMetadata();
    JPEG_Core::ScaleDenominator = fmt::ScaleDenominator(value);
    KeepCutRow = HasOption(value_, FMT_OPT_CUT_ROW);
}

JpegPageCodec::~JpegPageCodec() { ReleaseMarkers(); }

bool JpegPageCodec::WantsMetadata() const { return HasOption(value_, FMT_OPT_METADATA); }

void JpegPageCodec::ReleaseMarkers()
{
    ReleaseMetadata(metadata_);
    FreeBlock(comment_);
    comment_ = nullptr;
    markerCount_ = 0;
}

void JpegPageCodec::TakeMarker(uint32_t code, const uint8_t *data, uint32_t length)
{
    if (code == kJpegIccMarker) {
        ClearBytes(metadata_.Icc);
        AppendBytes(metadata_.Icc, data, length);
    } else if (code == kJpegCommentMarker && !comment_) {
        comment_ = CommentText(data, length);
    } else if (StartsWith(data, length, kExifPrefix, sizeof kExifPrefix) && !metadata_.Exif.Length) {
        AppendBytes(metadata_.Exif, data + sizeof kExifPrefix, length - sizeof kExifPrefix);
    } else if (StartsWith(data, length, kXmpPrefix, sizeof kXmpPrefix) && !metadata_.Xmp.Length) {
        AppendBytes(metadata_.Xmp, data + sizeof kXmpPrefix, length - sizeof kXmpPrefix);
    }
}

void JpegPageCodec::MetadataToHost(PropertyList &list)
{
    MetadataToProperties(metadata_, list);
    if (comment_) SetStringProperty(list, TextSlotKey(kCommentSlot), comment_);
    SetIntProperty(list, PROP_CLEV, Quality);
    SetIntProperty(list, PROP_PROG, Progressive);
    if (Colour) SetIntProperty(list, PROP_SAMP, Sampling);
    SetIntProperty(list, PROP_DUNT, DensityUnit);
    ReleaseMarkers();
}

bool JpegPageCodec::MetadataFromHost(const PropertyList &list, JpegEncodeSettings &settings)
{
    ReleaseMarkers();
    settings.Progressive = PropertyValue(list, PROP_PROG, 0) != 0;
    settings.Sampling = PropertyValue(list, PROP_SAMP, 0);
    const int32_t dpiX = FindProperty(list, PROP_DPIX), dpiY = FindProperty(list, PROP_DPIY);
    const uint32_t unit = PropertyValue(list, PROP_DUNT, 1);
    if ((dpiX >= 0 || dpiY >= 0) && (unit == 1 || unit == 2)) {
        const double x = double(uint32_t(list.Items[dpiX >= 0 ? dpiX : dpiY].Value));
        const double y = double(uint32_t(list.Items[dpiY >= 0 ? dpiY : dpiX].Value));
        const double perUnit = unit == 2 ? 1.0 / 2.54 : 1.0;
        settings.WriteDensity = true;
        settings.DensityUnit = unit;
        settings.DensityX = Rounded(x * perUnit);
        settings.DensityY = Rounded(y * perUnit);
    }
    if (!MetadataFromProperties(list, metadata_)) return false;
    int32_t comment = FindProperty(list, TextSlotKey(kCommentSlot));
    if (comment >= 0 && list.Items[comment].Type == PROP_STRING && list.Items[comment].Value) {
        comment_ = CopyTextBlock(PropertyText(list.Items[comment]));
        if (!comment_) return false;
    }
    // Blocks too long for one segment have no standard way into a JPEG file: they are left out.
    if (metadata_.Exif.Length && metadata_.Exif.Length <= kMaxSegmentData - sizeof kExifPrefix)
        markers_[markerCount_++] = {kJpegApp1Marker, kExifPrefix, sizeof kExifPrefix, metadata_.Exif.Data,
                                    metadata_.Exif.Length};
    if (metadata_.Xmp.Length && metadata_.Xmp.Length <= kMaxSegmentData - sizeof kXmpPrefix)
        markers_[markerCount_++] = {kJpegApp1Marker, kXmpPrefix, sizeof kXmpPrefix, metadata_.Xmp.Data,
                                    metadata_.Xmp.Length};
    if (metadata_.Icc.Length) markers_[markerCount_++] = {kJpegIccMarker, nullptr, 0, metadata_.Icc.Data, metadata_.Icc.Length};
    return true;
}

bool JpegPageCodec::MarkerToWrite(uint32_t index, JpegMarkerOut &marker)
{
    if (index < markerCount_) {
        marker = markers_[index];
        return true;
    }
    const uint32_t length = comment_ ? uint32_t(std::strlen(comment_)) : 0;
    if (index > markerCount_ || length == 0 || length > kMaxSegmentData) return false;
    marker = {kJpegCommentMarker, nullptr, 0, reinterpret_cast<const uint8_t *>(comment_), length};
    return true;
}

void JpegPageCodec::SetFunctions(const HostFunctions *functions)
{
    if (functions)
        MemMove(&functions_, functions, sizeof(HostFunctions));
    else
        MemZero(&functions_, sizeof(HostFunctions));
    headerUsed_ = startKnown_ = false;  // another stream, perhaps
}

bool JpegPageCodec::PositionAtHeader()
{
    // A host that cannot seek may have rewound its stream itself: the header is read from there.
    if (headerUsed_)
        return !startKnown_ || HostSeek(functions_, int32_t(headerStart_), SEEK_FROM_START) == headerStart_;
    // Only a host that can seek is asked where its stream stands.
    headerStart_ = functions_.Seek ? HostPosition(functions_) : 0;
    startKnown_ = functions_.Seek && headerStart_ <= uint32_t(INT32_MAX);
    return true;
}

uint32_t JpegPageCodec::GetPageInfo(uint32_t, PageInfo *info)
{
    // A host that asks twice gets the header already read: the engine has consumed it. After a
    // decode the header is read again, from where it began.
    if (!pageAnnounced_) {
        if (!PositionAtHeader()) return kPageInfoFailed;
        ReleaseMarkers();
        uint32_t scratch;
        if (ReadPageInfo(&scratch, &scratch, &scratch) != 0) return kPageInfoFailed;
        pageAnnounced_ = true;
        // Hosts that asked for full depth take 12-bit frames whole, as 16-bit samples.
        WideSamples = HasOption(value_, FMT_OPT_FULL_DEPTH) && Precision == 12 ? 1 : 0;
        rowPadding_ = PaddingAfter((Colour ? Width * 3 : Width) * (WideSamples ? 2 : 1));
    }
    info->Width = Width;
    info->Height = Height;
    if (WideSamples)
        info->PixelKind = Colour ? PIXEL_RGB16 : PIXEL_GRAY16;
    else
        info->PixelKind = Colour ? PIXEL_RGB : PIXEL_GRAY;
    return 0;
}

uint32_t JpegPageCodec::DecodePage(uint32_t, uint8_t *bits, uint8_t *palette, uint32_t *colourCount,
                                   PageProperties *properties, uint32_t *pageFlags)
{
    // Without the header page information read, the engine would take the image size from bytes
    // the host has not sized its bitmap for, and the fields would describe no page.
    if (!pageAnnounced_) return FMT_ERR_DATA;
    if (HostProgress(functions_, PROGRESS_BEGIN, Height) == 0) return FMT_ERR_FAILED;
    // Set before the rows, so that a host showing rows as they come knows their order, as with PNG.
    if (Colour && pageFlags) *pageFlags |= PAGE_RGB_ORDER;
    decodeCursor_ = bits;
    rowCounter_ = 0;
    uint32_t result = Decode(1);
    pageAnnounced_ = false;
    headerUsed_ = true;
    // Data that ends early or breaks off after rows were delivered leaves a partial picture, as
    // libjpeg's own warning path does: success, flagged. A stream that ran out before its end marker
    // is flagged even with every row there, as its later scans (and so detail) may be missing, and
    // so is one libjpeg warned about (corrupt data, extraneous bytes), as djpeg reports it.
    bool partial = result == FMT_ERR_DATA && rowCounter_ > 0;
    if (partial) result = 0;
    bool damaged = partial || rowCounter_ < Height || InputEnded || Damaged;
    if (result == 0 && damaged && pageFlags) *pageFlags |= PAGE_DAMAGED;

    if (!Colour && WideSamples) {
        if (colourCount) *colourCount = 0;
    } else if (!Colour) {
        *colourCount = 256;
        WriteGreyPalette(palette);
    }
    HostProgress(functions_, PROGRESS_END, Height);
    // 'BPP ' tells a full-depth host that its 16-bit samples hold 12 bits.
    const uint32_t sampleBits = WideSamples ? 12 : 8;
    WideSamples = 0;
    if (properties) {
        PropertyList &list = properties->List;
        SetIntProperty(list, PROP_FMT, kFormatJpg);
        SetIntProperty(list, PROP_BPP, (Colour ? 3 : 1) * sampleBits);
        SetIntProperty(list, PROP_GRAY, Colour ? 0 : 1);
        SetIntProperty(list, PROP_INRL, 0);
        SetIntProperty(list, PROP_COMP, kCompressionJpeg);
        SetIntProperty(list, PROP_DPIX, ResolutionX);
        SetIntProperty(list, PROP_DPIY, ResolutionY);
        if (WantsMetadata()) MetadataToHost(list);
    }
    return result;
}

uint32_t JpegPageCodec::VerifySave(PageProperties *properties, uint32_t *pixelKind, uint32_t *colourCount,
                                   uint32_t *pageFlags)
{
    if (!HasBpp(properties)) return FMT_ERR_PARAMS;
    uint32_t bpp = PropertyValue(properties->List, PROP_BPP, 0);
    uint32_t grey = PropertyValue(properties->List, PROP_GRAY, 0);
    uint32_t refusal = CheckSaveDepth(bpp, grey);
    if (refusal) return refusal;
    // Hosts that asked for full depth hand 12-bit saves over as 16-bit samples of 0 to 4095.
    const bool wide = HasOption(value_, FMT_OPT_FULL_DEPTH) && IsTwelveBitDepth(bpp);
    // A host may leave out any of the results it does not want, as for the other formats.
    if (grey) {
        if (pixelKind) *pixelKind = wide ? PIXEL_GRAY16 : PIXEL_GRAY;
        if (colourCount) *colourCount = wide ? 0 : 256;
        return 0;
    }
    if (pixelKind) *pixelKind = wide ? PIXEL_RGB16 : PIXEL_RGB;
    if (colourCount) *colourCount = 0;
    if (pageFlags) *pageFlags |= PAGE_RGB_ORDER;
    return 0;
}

uint32_t JpegPageCodec::EncodePage(PageProperties *properties, uint32_t width, uint32_t height,
                                   const uint8_t *bits, const uint8_t *, uint32_t)
{
    rowCounter_ = 0;
    if (HostProgress(functions_, PROGRESS_BEGIN, height) == 0) return FMT_ERR_FAILED;
    pageAnnounced_ = false;  // the fields page information described are overwritten now
    Width = width;
    Height = height;
    encodeCursor_ = bits;
    // Every refusal after an accepted start ends the report, so a host's progress display closes.
    if (!HasBpp(properties)) return EndEncode(FMT_ERR_PARAMS);
    const PropertyList &list = properties->List;
    uint32_t bpp = PropertyValue(list, PROP_BPP, 0);
    uint32_t quality = PropertyValue(list, PROP_CLEV, kDefaultQuality);
    uint32_t grey = PropertyValue(list, PROP_GRAY, 0);
    // The host lays out its pixels by the save table; any other combination would have the
    // engine read rows of a size the host's bitmap does not have.
    if (!SaveTableTakes(bpp, grey)) return EndEncode(FMT_ERR_PARAMS);
    Colour = grey ? 0 : 1;
    Precision = IsTwelveBitDepth(bpp) ? 12 : 8;
    WideSamples = HasOption(value_, FMT_OPT_FULL_DEPTH) && Precision == 12 ? 1 : 0;
    rowPadding_ = PaddingAfter((Colour ? width * 3 : width) * (WideSamples ? 2 : 1));

    JpegEncodeSettings settings{Colour, width, height, int(quality & 0xFF), 0, 0, 0, 0, 0, false};
    if (WantsMetadata() && !MetadataFromHost(list, settings)) return EndEncode(FMT_ERR_FAILED);
    uint32_t answer = EncodeWith(settings);
    WideSamples = 0;
    ReleaseMarkers();
    return EndEncode(answer);
}

uint32_t JpegPageCodec::EndEncode(uint32_t result)
{
    HostProgress(functions_, PROGRESS_END, Height);
    return result;
}

uint32_t JpegPageCodec::WriteCompressed(const uint8_t *buffer, uint32_t length)
{
    return HostWrite(functions_, buffer, length);
}

uint32_t JpegPageCodec::ReadCompressed(uint8_t *buffer, uint32_t length)
{
    return HostRead(functions_, buffer, length);
}

// Rows are decoded in the host's bitmap itself: copying them there cost colour decodes about 3%
// over the engine alone.
uint8_t *JpegPageCodec::RowTarget(uint32_t) { return decodeCursor_; }

void JpegPageCodec::WritePixels(const uint8_t *data, uint32_t length)
{
    ++rowCounter_;
    HostProgress(functions_, PROGRESS_STEP, rowCounter_);
    if (data != decodeCursor_) MemMove(decodeCursor_, data, length);
    decodeCursor_ += length + rowPadding_;
}

// The host's row is handed to the engine where it lies: copying it first cost colour encodes
// about 5% over the engine alone.
const uint8_t *JpegPageCodec::ReadPixels(uint8_t *, uint32_t length)
{
    ++rowCounter_;
    HostProgress(functions_, PROGRESS_STEP, rowCounter_);
    const uint8_t *row = encodeCursor_;
    encodeCursor_ += length + rowPadding_;
    return row;
}

// A handle without its codec would be of no use to any entry point, so none is handed out.
void *CreateJpegHandle(uint32_t value, const HostFunctions *functions)
{
    auto *handle = static_cast<JpegInterface *>(AllocateBlock(sizeof(JpegInterface)));
    if (!handle) return nullptr;
    handle->Kind = FMT_KIND_JPEG;
    handle->Codec = NewInBlock<JpegPageCodec>(value, functions);
    if (!handle->Codec) {
        FreeBlock(handle);
        return nullptr;
    }
    return handle;
}

void DestroyJpegCodec(JpegPageCodec &codec) { DeleteInBlock(&codec); }

void *SetJpegFunctions(void *handle, const HostFunctions *functions)
{
    JpegPageCodec *codec = static_cast<JpegInterface *>(handle)->Codec;
    if (!codec) return nullptr;
    codec->SetFunctions(functions);
    return codec;
}

}  // namespace fmt
