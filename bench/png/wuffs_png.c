/*
 * Compiles the single-file Wuffs library into this unit with the modules a PNG needs, and wraps
 * its decoder in one function that turns a file in memory into pixels on the heap. The image
 * header is read first; OutputFormat then picks the layout to deliver, the buffers are sized for
 * that layout, and the frame is decoded into them. The defines must stand before the include,
 * which reads them.
 */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__ADLER32
#define WUFFS_CONFIG__MODULE__CRC32
#define WUFFS_CONFIG__MODULE__DEFLATE
#define WUFFS_CONFIG__MODULE__ZLIB
#define WUFFS_CONFIG__MODULE__PNG
#include "wuffs-v0.4.c"

#include "wuffs_png.h"

#include <stdlib.h>

static uint32_t OutputFormat(uint32_t source)
{
    /* Palettes are tested first so that they stay indices. Transparency comes before grey, so a
       source with alpha gets BGRA; 16-bit grey comes down to 8 bits. */
    if (source == WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_NONPREMUL || source == WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY)
        return WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY;
    wuffs_base__pixel_format format = wuffs_base__make_pixel_format(source);
    if (wuffs_base__pixel_format__transparency(&format) != WUFFS_BASE__PIXEL_ALPHA_TRANSPARENCY__OPAQUE)
        return WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL;
    if (source == WUFFS_BASE__PIXEL_FORMAT__Y || source == WUFFS_BASE__PIXEL_FORMAT__Y_16BE) return WUFFS_BASE__PIXEL_FORMAT__Y;
    return WUFFS_BASE__PIXEL_FORMAT__BGR;
}

int WuffsDecodePng(const uint8_t *file, size_t size, uint8_t **out, size_t *outSize)
{
    *out = NULL;
    wuffs_png__decoder *dec = wuffs_png__decoder__alloc();
    if (!dec) return 1;
    wuffs_png__decoder__set_quirk(dec, WUFFS_BASE__QUIRK_IGNORE_CHECKSUM, 1);
    /* The final true marks the input as complete, so a file cut short fails instead of asking for
       more. */
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t *)file, size, true);
    wuffs_base__image_config ic;
    int failed = 1;
    uint8_t *work = NULL;
    if (wuffs_png__decoder__decode_image_config(dec, &ic, &src).repr) goto done;
    const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg), h = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, OutputFormat(ic.pixcfg.private_impl.pixfmt.repr),
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    /* Asked for after the format was replaced, so it counts the bytes of the output. The 1024
       added below hold 256 palette entries of 4 bytes and are not part of *outSize. */
    const uint64_t bytes = wuffs_base__pixel_config__pixbuf_len(&ic.pixcfg);
    const uint64_t workBytes = wuffs_png__decoder__workbuf_len(dec).max_incl;
    *out = malloc(bytes + 1024);  /* the palette plane lies after the indices */
    work = malloc(workBytes ? workBytes : 1);
    if (!*out || !work) goto done;
    wuffs_base__pixel_buffer pb;
    if (wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(*out, bytes + 1024)).repr) goto done;
    if (wuffs_png__decoder__decode_frame(dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__make_slice_u8(work, workBytes), NULL).repr)
        goto done;
    *outSize = (size_t)bytes;
    failed = 0;
/* Reached on success and failure alike. *out is left to the caller in both cases, as a failed
   decode may already have allocated it. */
done:
    free(work);
    free(dec);
    return failed;
}
