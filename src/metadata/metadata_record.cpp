/*
 * Carries metadata between a record of growable byte runs and the host's property list. Towards
 * the host, each filled run or flagged value becomes a property, and the orientation is read out
 * of the Exif run. From the host, the record is emptied first, the blocks are copied into its
 * runs, and the orientation is merged into the Exif copy last. The runs own their memory until the
 * record is released.
 */
#include "metadata/metadata_record.h"

#include <cstring>

#include "api/properties.h"
#include "metadata/exif.h"
#include "runtime/alloc.h"
#include "runtime/memory.h"

namespace fmt {

bool AppendBytes(ByteRun &run, const void *data, uint32_t length)
{
    // Length stays within the limit, so the subtraction cannot wrap, while run.Length + length
    // could for a huge length.
    if (length > kMaxMetadataBytes - run.Length) return false;
    uint32_t needed = run.Length + length;
    if (needed > run.Capacity) {
        // Capacity doubles from 256, so 300 bytes get 512. Past half the limit it jumps to the
        // limit itself, which is enough for needed after the check above, so the loop ends.
        uint32_t capacity = run.Capacity ? run.Capacity : 256;
        while (capacity < needed) capacity = capacity > kMaxMetadataBytes / 2 ? kMaxMetadataBytes : capacity * 2;
        auto *grown = static_cast<uint8_t *>(AllocateBlock(capacity));
        if (!grown) return false;
        // The old bytes move before their block is freed, and the run changes only once the new
        // block exists, which keeps it intact on failure.
        if (run.Length) MemMove(grown, run.Data, run.Length);
        FreeBlock(run.Data);
        run.Data = grown;
        run.Capacity = capacity;
    }
    if (length) MemMove(run.Data + run.Length, data, length);
    run.Length = needed;
    return true;
}

void ClearBytes(ByteRun &run)
{
    FreeBlock(run.Data);
    run = ByteRun{};
}

void ReleaseMetadata(MetadataRecord &m)
{
    ClearBytes(m.Icc);
    ClearBytes(m.Exif);
    ClearBytes(m.Xmp);
    ClearBytes(m.Texts);
    m = MetadataRecord{};
}

bool AppendNamedText(MetadataRecord &m, const char *keyword, const char *text)
{
    // The pair is measured as a whole, terminators included, so the size limit cannot let a
    // keyword in and then refuse its text.
    uint64_t keywordBytes = std::strlen(keyword) + 1, textBytes = std::strlen(text) + 1;
    if (keywordBytes + textBytes > kMaxMetadataBytes - m.Texts.Length) return false;
    return AppendBytes(m.Texts, keyword, uint32_t(keywordBytes)) && AppendBytes(m.Texts, text, uint32_t(textBytes));
}

const char *NextNamedText(const MetadataRecord &m, uint32_t &offset, const char **text)
{
    // Start with offset 0 and pass it back unchanged. For "Title" with text "Hi" it goes from 0 to
    // 6 at the text and 9 after the pair. The scan relies on whole, terminated pairs.
    if (offset >= m.Texts.Length) return nullptr;
    auto *keyword = reinterpret_cast<const char *>(m.Texts.Data + offset);
    offset += uint32_t(std::strlen(keyword)) + 1;
    *text = reinterpret_cast<const char *>(m.Texts.Data + offset);
    offset += uint32_t(std::strlen(*text)) + 1;
    return keyword;
}

namespace {

bool RunToProperty(PropertyList &list, uint32_t key, const ByteRun &run)
{
    return run.Length == 0 || SetBlockProperty(list, key, run.Data, run.Length);
}

// Copies a block property into run; absent or empty properties leave it empty.
bool PropertyToRun(const PropertyList &list, uint32_t key, ByteRun &run)
{
    uint32_t size = 0;
    const uint8_t *data = BlockProperty(list, key, &size);
    return !data || AppendBytes(run, data, size);
}

// Named texts from the host's block, taken pair by pair so a malformed block cannot run past its end.
bool PropertyToTexts(const PropertyList &list, MetadataRecord &m)
{
    uint32_t size = 0;
    const uint8_t *data = BlockProperty(list, PROP_TEXTS, &size);
    if (!data) return true;
    uint32_t at = 0;
    while (at < size) {
        auto *keyword = static_cast<const uint8_t *>(std::memchr(data + at, 0, size - at));
        // A missing terminator ends the walk with success: the pairs before it are kept and the
        // unfinished tail is dropped.
        if (!keyword) return true;
        uint32_t textAt = uint32_t(keyword - data) + 1;
        if (textAt >= size) return true;
        auto *end = static_cast<const uint8_t *>(std::memchr(data + textAt, 0, size - textAt));
        if (!end) return true;
        // A pair with an empty keyword has textAt - at equal to 1 and is skipped. Others are
        // copied in one piece with both terminators.
        if (textAt - at > 1 && !AppendBytes(m.Texts, data + at, uint32_t(end - data) + 1 - at)) return false;
        at = uint32_t(end - data) + 1;
    }
    return true;
}

bool ApplyOrientation(const PropertyList &list, MetadataRecord &m)
{
    int32_t index = FindProperty(list, PROP_ORNT);
    if (index < 0 || list.Items[index].Type != PROP_INT) return true;
    uint32_t orientation = uint32_t(list.Items[index].Value);
    if (orientation < 1 || orientation > 8) return true;
    // Without a block to patch, orientation 1 needs none made, as it is what a reader assumes
    // anyway.
    if (SetExifOrientation(m.Exif.Data, m.Exif.Length, orientation) || orientation == 1) return true;
    if (m.Exif.Length) return true;  // an Exif block without the field keeps what it says
    uint8_t exif[kMinimalExifSize];
    MakeOrientationExif(exif, orientation);
    return AppendBytes(m.Exif, exif, kMinimalExifSize);
}

}  // namespace

bool MetadataToProperties(const MetadataRecord &m, PropertyList &list)
{
    if (!RunToProperty(list, PROP_ICCP, m.Icc) || !RunToProperty(list, PROP_EXIF, m.Exif) ||
        !RunToProperty(list, PROP_XMP, m.Xmp) || !RunToProperty(list, PROP_TEXTS, m.Texts))
        return false;
    if (m.HasChrm && !SetBlockProperty(list, PROP_CHRM, m.Chrm, sizeof m.Chrm)) return false;
    if (m.HasGamma && !SetIntProperty(list, PROP_GAMA, m.Gamma)) return false;
    if (m.HasSrgb && !SetIntProperty(list, PROP_SRGB, m.SrgbIntent)) return false;
    uint32_t orientation = ExifOrientation(m.Exif.Data, m.Exif.Length);
    return orientation == 0 || SetIntProperty(list, PROP_ORNT, orientation);
}

bool MetadataFromProperties(const PropertyList &list, MetadataRecord &m)
{
    ReleaseMetadata(m);
    // The order matters for the last step: the orientation patches the Exif run, so that must be
    // filled by then. On failure the runs already copied stay in m for the caller to release.
    if (!PropertyToRun(list, PROP_ICCP, m.Icc) || !PropertyToRun(list, PROP_EXIF, m.Exif) ||
        !PropertyToRun(list, PROP_XMP, m.Xmp) || !PropertyToTexts(list, m) || !ApplyOrientation(list, m))
        return false;
    uint32_t size = 0;
    const uint8_t *chrm = BlockProperty(list, PROP_CHRM, &size);
    // A block of another size is ignored, as the copy fills the whole array.
    if (chrm && size == sizeof m.Chrm) {
        MemMove(m.Chrm, chrm, sizeof m.Chrm);
        m.HasChrm = true;
    }
    int32_t gamma = FindProperty(list, PROP_GAMA), srgb = FindProperty(list, PROP_SRGB);
    if (gamma >= 0 && list.Items[gamma].Type == PROP_INT && list.Items[gamma].Value != 0) {
        m.Gamma = uint32_t(list.Items[gamma].Value);
        m.HasGamma = true;
    }
    if (srgb >= 0 && list.Items[srgb].Type == PROP_INT && list.Items[srgb].Value <= 3) {
        m.SrgbIntent = uint32_t(list.Items[srgb].Value);
        m.HasSrgb = true;
    }
    return true;
}

}  // namespace fmt
