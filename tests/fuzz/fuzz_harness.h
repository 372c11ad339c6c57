// The passes a fuzz target runs over one input, as a host would drive the module: shared by the
// libFuzzer targets and by the replay driver that runs saved inputs as ordinary tests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Decodes every page of data as a file of the handle kind, then saves the first page again where
// the kind has a writer. The input's last byte picks host behaviour: read sizes, properties, progress,
// save quality, and a second decode through the same handle.
void RunHarness(uint32_t kind, const uint8_t *data, size_t size);

// Encodes a page that the input describes (size, save properties, pixels, palette) with the kind's
// writer and, when the writer answers success, reads the file back with the module's reader: one
// page of that size, decoded without damage, the same colours for the lossless kinds.
void RunEncodeHarness(uint32_t kind, const uint8_t *data, size_t size);

// Treats data as a GIF stream in a read-write host stream and applies the insertions, deletions and
// moves its last bytes ask for, then decodes what the stream holds.
void RunEditHarness(const uint8_t *data, size_t size);

// Appends up to four pages to a GIF or an animated PNG stream, empty or the input itself, as bytes
// from the input's middle choose; every append adds a page or leaves the stream as it was, and the
// stream is then decoded.
void RunAppendHarness(const uint8_t *data, size_t size);

using Runner = void (*)(const uint8_t *data, size_t size);

// The pass of a target name: "png", "gif", "jng", "jpeg" decode; "png_encode", "gif_encode",
// "jng_encode", "jpeg_encode" encode; "gif_edit" edits. Null for any other name.
Runner RunnerForName(const char *name);

}  // namespace fuzz
