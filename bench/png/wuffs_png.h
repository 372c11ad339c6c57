// Wuffs' PNG decoder, the fastest peer, behind a small C interface so that its single-file library
// compiles on its own.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the file into *out (made with malloc, freed by the caller), checksums ignored: BGR for
// colour without alpha, BGRA for colour with alpha, Y for grey, indices for palettes. 0 on success.
int WuffsDecodePng(const uint8_t *file, size_t size, uint8_t **out, size_t *outSize);

#ifdef __cplusplus
}
#endif
