// --auto-orient: the pixels turned as the Exif orientation says they are to be shown.
#pragma once
#include <cstdint>

#include "decoding.h"

// The page turned or mirrored by orientation (1 to 8) and its 'ORNT' set to 1; true when it was
// turned (orientation 2 to 8), false when there was nothing to do.
bool ApplyOrientation(DecodedPage *page, uint32_t orientation);
// The page's 'ORNT', or 1 when it has none.
uint32_t PageOrientation(const DecodedPage &page);
