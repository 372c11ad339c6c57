// What a file holds beyond its pixels, for hosts that ask for metadata: profile, Exif, XMP, colour
// chunks and the texts outside the slot table, kept by the handle between reading a header and
// handing the page over, and between taking the host's properties and writing them.
#pragma once
#include <cstdint>

#include "fmtplug/fmtplug.h"

namespace fmt {

// Profiles, Exif blocks and all named texts together: each at most this many bytes.
constexpr uint32_t kMaxMetadataBytes = 16u << 20;

// Bytes in a module block grown by doubling; Length is what it holds.
struct ByteRun {
    uint8_t *Data;
    uint32_t Length;
    uint32_t Capacity;
};

struct MetadataRecord {
    ByteRun Icc;
    ByteRun Exif;
    ByteRun Xmp;
    ByteRun Texts;      ///< keyword, 0, text, 0, ... (UTF-8), keywords outside the slot table
    uint8_t Chrm[32];
    uint32_t Gamma;     ///< gAMA times 100000
    uint32_t SrgbIntent;
    bool HasChrm;
    bool HasGamma;
    bool HasSrgb;
};

// False (and the run unchanged) past kMaxMetadataBytes or when memory runs out.
bool AppendBytes(ByteRun &run, const void *data, uint32_t length);
void ClearBytes(ByteRun &run);
void ReleaseMetadata(MetadataRecord &m);

// Adds keyword and text to the named texts; false when they do not fit.
bool AppendNamedText(MetadataRecord &m, const char *keyword, const char *text);
// Steps through the named texts: answers the next keyword (and its text), or null at the end.
const char *NextNamedText(const MetadataRecord &m, uint32_t &offset, const char **text);

// The record as properties (copies), with the Exif orientation as PROP_ORNT; false when out of memory.
bool MetadataToProperties(const MetadataRecord &m, PropertyList &list);
// The host's metadata properties copied into m (released first). PROP_ORNT is written into the Exif
// copy, which is made when missing and the orientation is not 1. False when out of memory.
bool MetadataFromProperties(const PropertyList &list, MetadataRecord &m);

}  // namespace fmt
