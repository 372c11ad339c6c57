// Length-limited canonical Huffman codes for a deflate block header, as the fast deflater builds them
// from symbol counts: every symbol with a count gets a code, and codes come bit-reversed, ready for a
// writer that fills bytes from their least significant bit.
#pragma once
#include <cstdint>

namespace fmt {

// lengths[i] for the n counts, none above maxLength; symbols counted 0 get length 0. The code is
// complete whenever two or more symbols have counts.
void BuildCodeLengths(const uint32_t *counts, uint32_t n, uint32_t maxLength, uint8_t *lengths);
// codes[i]: the canonical code of length lengths[i], bit-reversed.
void BuildCanonicalCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes);

}  // namespace fmt
