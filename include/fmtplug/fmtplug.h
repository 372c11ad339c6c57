/*
 * fmtplug.h: the C interface of the image-format plug-in module (PNG, GIF, JNG, JPEG).
 *
 * A host loads the module, asks which formats it serves, creates a handle for one format, installs
 * the callbacks through which every byte of the file passes, and then reads or writes pages.
 * The module never opens a file. Every answer is a 32-bit value; an answer whose top byte is 0xFF
 * is an error code (FMT_IS_ERROR). Pointers and host values are pointer-sized; lengths, offsets and
 * answers of the callbacks are 32-bit.
 *
 * Callbacks each format needs: PNG and JPEG reading need Read; GIF reading needs Read and Seek;
 * JNG reading needs Read and Seek; saving needs Write; GIF page editing needs Read, Write and Seek.
 * Progress is optional everywhere.
 *
 * Call order:
 * - Reading: fmt_GetPagesCount or fmt_GetPageInfo before decoding; PNG, GIF and JNG scan their
 *   header once per handle and keep it. A JPEG handle must have answered fmt_GetPageInfo before
 *   fmt_DecodePage, and decodes once for each successful fmt_GetPageInfo (asking twice before
 *   decoding answers the same header again). A JPEG whose header cannot be read answers
 *   FMT_ERR_NO_HEADER (-1) from fmt_GetPageInfo.
 * - GIF pages are decoded together with fmt_DecodeAllPages (fmt_DecodePage answers
 *   FMT_ERR_UNSUPPORTED). After fmt_InsertEncodePage, fmt_DeletePage or fmt_MovePage, call
 *   fmt_GetPagesCount again before decoding or editing further: the page table is read anew.
 * - Saving: fmt_VerifySaveFMT with the properties describing the image, then fmt_EncodePage with
 *   the pixels in the pixel kind, palette size and flags the check answered.
 */
#ifndef FMTPLUG_FMTPLUG_H
#define FMTPLUG_FMTPLUG_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
/* Windows hosts: the block helpers below use the system's memory functions. The DLL itself has
   its own allocator and goes without them. */
#if defined(_WIN32) && !defined(FMT_BUILDING_MODULE)
#include <windows.h>
#define FMT_BLOCK_HELPERS 1
#elif !defined(_WIN32)
#define FMT_BLOCK_HELPERS 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Windows hosts call the entry points and are called back with the C convention, __cdecl (the
   caller pops the arguments), under undecorated names. */
#if defined(_WIN32)
#define FMT_CALL __cdecl
#else
#define FMT_CALL
#endif

/* The DLL's exports come from its .def file; elsewhere the module marks them visible. */
#ifndef FMT_API
#if defined(FMT_BUILDING_MODULE) && defined(__GNUC__) && !defined(_WIN32)
#define FMT_API __attribute__((visibility("default")))
#else
#define FMT_API
#endif
#endif

/* Version of the plug-in interface answered by fmt_GetVersion. */
#define FMT_INTERFACE_VERSION 0x0100u

/* Error codes. */
#define FMT_ERR_FAILED      0xFF000000u /* refused progress start, missing 'BPP ', short chunk write ... */
#define FMT_ERR_INDEX       0xFF000001u /* format index of 4 or more */
#define FMT_ERR_PAGE        0xFF000002u /* page other than 0 of a PNG or JNG file */
#define FMT_ERR_DATA        0xFF000003u /* data not of the handle's format, cut off or damaged */
#define FMT_ERR_HANDLE      0xFF000004u /* null handle or unknown handle kind */
#define FMT_ERR_UNSUPPORTED 0xFF000005u /* the handle's kind does not serve the entry point */
#define FMT_ERR_PARAMS      0xFF000006u /* properties a GIF or JPEG save does not take; bad GIF block */
#define FMT_ERR_NO_HEADER   0xFFFFFFFFu /* JPEG page information: the header cannot be read */
#define FMT_IS_ERROR(answer) ((((uint32_t)(answer)) & 0xFF000000u) == 0xFF000000u)

/* The name of an error answer ("FMT_ERR_DATA"), "FMT_OK" for answers that are not errors. */
static inline const char *FmtErrorName(uint32_t answer)
{
    switch (answer) {
    case FMT_ERR_FAILED: return "FMT_ERR_FAILED";
    case FMT_ERR_INDEX: return "FMT_ERR_INDEX";
    case FMT_ERR_PAGE: return "FMT_ERR_PAGE";
    case FMT_ERR_DATA: return "FMT_ERR_DATA";
    case FMT_ERR_HANDLE: return "FMT_ERR_HANDLE";
    case FMT_ERR_UNSUPPORTED: return "FMT_ERR_UNSUPPORTED";
    case FMT_ERR_PARAMS: return "FMT_ERR_PARAMS";
    case FMT_ERR_NO_HEADER: return "FMT_ERR_NO_HEADER";
    default: return FMT_IS_ERROR(answer) ? "FMT_ERR_UNKNOWN" : "FMT_OK";
    }
}

/* A sentence saying what an answer means to a person. */
static inline const char *FmtErrorText(uint32_t answer)
{
    switch (answer) {
    case FMT_ERR_FAILED: return "the operation failed: it was stopped, memory ran out, or a write was cut short";
    case FMT_ERR_INDEX: return "there is no format with that index";
    case FMT_ERR_PAGE: return "the file has no such page";
    case FMT_ERR_DATA: return "the data is not of this format, or its header is cut off or damaged";
    case FMT_ERR_HANDLE: return "the handle is not valid";
    case FMT_ERR_UNSUPPORTED: return "this format does not offer the operation";
    case FMT_ERR_PARAMS:
        return "the properties describe an image this format does not take (alpha and 16-bit pixels only for "
               "handles created with FMT_OPTIONS)";
    case FMT_ERR_NO_HEADER:
        return "the JPEG header cannot be read: it is cut off or damaged, or describes an image the module does not take";
    default: return FMT_IS_ERROR(answer) ? "the module answered an unknown error" : "success";
    }
}

/* Handle kinds: the index of the format in the format table. */
#define FMT_KIND_PNG  0u
#define FMT_KIND_GIF  1u
#define FMT_KIND_JNG  2u
#define FMT_KIND_JPEG 3u

/*
 * Extended output, asked for per handle through the creation value of fmt_CreateInterface: pass
 * FMT_OPTIONS(FMT_OPT_ALPHA | ...). Any value whose high 16 bits are not FMT_OPTIONS_TAG asks for
 * no options, so hosts that pass 0 or any other value get the classic pages and properties.
 * Bits the module does not know are ignored.
 *     FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_FULL_DEPTH),
 *                                       &functions);
 *     PageInfo info;
 *     fmt_GetPageInfo(h, 0, &info);            // PIXEL_RGBA16 for a 16-bit PNG with alpha
 *     bits = malloc(FmtStride(info.Width, FmtPixelBits(info.PixelKind)) * info.Height);
 * FMT_OPT_ALPHA: pages with transparency (PNG alpha and tRNS of every colour type, JNG alpha) come
 * as PIXEL_RGBA or PIXEL_GRAY_ALPHA instead of composed over white; opaque pages keep their kinds.
 * GIF: fmt_GetPageInfo answers PIXEL_RGBA and fmt_DecodeAllPages composes every page in it (the
 * bitmaps FmtStride(width, 32) bytes a row, no palette) from a transparent screen, disposal 2
 * clearing to transparent, so pages of more than 256 kept colours are exact. Saving: 'BPP ' 32
 * (colour) or 16 without 'GRAY' asks PNG and JNG for PIXEL_RGBA or PIXEL_GRAY_ALPHA pixels (JNG
 * writes the alpha as PNG-compressed data); PROP_TIDX names the transparent index of an indexed
 * PNG (a tRNS chunk) or GIF page (the graphic control extension).
 * FMT_OPT_FULL_DEPTH: 16-bit PNG samples come as PIXEL_GRAY16, PIXEL_RGB16 and their alpha kinds,
 * 12-bit JPEG and JNG samples as PIXEL_GRAY16 or PIXEL_RGB16 holding 0 to 4095; saving a PNG with
 * 'BPP ' 48 or 64 (16 or 32 with 'GRAY') asks for 16-bit pixels.
 */
#define FMT_OPTIONS_TAG    0xF0A7u
#define FMT_OPT_ALPHA      0x0001u /* pages with transparency keep it */
#define FMT_OPT_FULL_DEPTH 0x0002u /* 16-bit PNG and 12-bit JPEG samples as 16-bit samples */
#define FMT_OPT_METADATA   0x0004u /* profiles, Exif, XMP and every text as properties */
#define FMT_OPT_ANIMATION  0x0008u /* animated PNG: one composed page a frame, 'DLAY' and 'LOOP' */
/* A JPEG (or JNG colour or alpha stream) whose data ends inside a row of blocks hands that row out
 * as libjpeg decodes it, its blocks past the end mid-grey, as djpeg and libjpeg-based viewers show
 * it. Without the option the page stops above that row, every row given wholly from data. */
#define FMT_OPT_CUT_ROW    0x0010u
/* Blocks of 64 KiB and more come from the C heap (kind 2, as smaller ones), not from pages mapped
 * for each: for hosts that run handles on many threads at once, where mapping and unmapping pages
 * for every large buffer makes the threads wait on each other. Blocks the handle's calls hand over
 * (property arrays, texts) are then kind 2 at every size; the block helpers below free either. */
#define FMT_OPT_HEAP_BLOCKS 0x0020u
/* JPEG and JNG colour data decoded at 1/2, 1/4 or 1/8 of its size through the DCT (thumbnails):
 * page information then describes the scaled page, each side rounded up. */
#define FMT_OPT_SCALE_1_2  0x0100u
#define FMT_OPT_SCALE_1_4  0x0200u
#define FMT_OPT_SCALE_1_8  0x0300u
#define FMT_OPT_SCALE_MASK 0x0300u
#define FMT_OPTIONS(bits) (((uint32_t)FMT_OPTIONS_TAG << 16) | ((uint32_t)(bits) & 0xFFFFu))

/* Builds a FourCC: the first letter in the most significant byte. */
#define FMT_FOURCC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* One format the module serves, as fmt_GetFormatInfo copies it. */
typedef struct FormatInfo {
    uint32_t Size;               /* sizeof(FormatInfo) */
    uint32_t FourCC;             /* 'PNG ', 'GIF ', 'JNG ', 'JPG ' */
    const char *Name;            /* the name to show */
    const char *Extensions;      /* file-name patterns separated by ";" */
    uint32_t Kind;               /* the handle kind for fmt_CreateInterface */
    uint32_t SignatureLength;    /* bytes at the start of a file that identify the format */
    int32_t Spare;               /* -1 */
    const uint8_t *Signature;    /* those bytes ("{7,9}" offers choices for one byte), zero-terminated */
    uint32_t Flags;              /* capability word for the host */
} FormatInfo;

/* Seek origins and progress phases. */
#define SEEK_FROM_START   0u
#define SEEK_FROM_CURRENT 1u
#define SEEK_FROM_END     2u
#define PROGRESS_BEGIN 1u
#define PROGRESS_STEP  2u
#define PROGRESS_END   3u

typedef uint32_t(FMT_CALL *FmtReadFn)(uint8_t *buffer, uint32_t length, void *ioContext);
typedef uint32_t(FMT_CALL *FmtWriteFn)(const uint8_t *buffer, uint32_t length, void *ioContext);
typedef uint32_t(FMT_CALL *FmtSeekFn)(int32_t offset, uint32_t origin, void *ioContext);
typedef uint32_t(FMT_CALL *FmtProgressFn)(uint32_t phase, uint32_t value, void *progressContext);
typedef void(FMT_CALL *FmtReservedFn)(void);

/* The host's callbacks; copied into the handle. Any slot may be null: a null Read or Write moves
 * no bytes, a null Seek answers 0, a null Progress goes on. */
typedef struct HostFunctions {
    void *IoContext;             /* last argument of Read, Write and Seek */
    FmtReadFn Read;              /* answers bytes placed, fewer than asked at the end of the data */
    FmtWriteFn Write;            /* answers bytes taken */
    FmtReservedFn Reserved3;     /* never called */
    FmtSeekFn Seek;              /* answers the new absolute position */
    FmtReservedFn Reserved5;     /* never called */
    FmtProgressFn Progress;      /* answer 0 asks JPEG and GIF operations to stop at their start */
    void *ProgressContext;       /* last argument of Progress */
} HostFunctions;

/* Pixel kinds of PageInfo and of the save check. The extended kinds below them reach only hosts
   that asked for them with FMT_OPTIONS (see "Extended output"). */
#define PIXEL_BILEVEL 0u /* 1 bit, leftmost pixel in the most significant bit, up to 2 palette entries */
#define PIXEL_GRAY    1u /* 1 byte grey level, 256 grey palette entries */
#define PIXEL_INDEXED 2u /* 1 byte palette index, up to 256 entries */
#define PIXEL_RGB     3u /* 3 bytes; see PAGE_RGB_ORDER */
/*
 * Extended kinds, only answered to hosts that asked for FMT_OPT_ALPHA or FMT_OPT_FULL_DEPTH (and
 * taken by the save checks only from them). Alpha is straight (not premultiplied): 0 transparent,
 * the top sample value opaque. Colour samples come in the order PAGE_RGB_ORDER says, as for
 * PIXEL_RGB, and alpha always last. 16-bit samples are uint16_t in the host's byte order (little
 * endian on x86); 12-bit JPEG samples arrive in them as 0..4095, and the page's 'BPP ' (36 or 12
 * for 12-bit, 48 or 16 for 16-bit) tells which.
 */
#define PIXEL_RGBA        4u /* 4 bytes: colour as PAGE_RGB_ORDER says, then alpha */
#define PIXEL_GRAY_ALPHA  5u /* 2 bytes: grey level, alpha; no palette */
#define PIXEL_GRAY16      6u /* 1 uint16_t: grey level; no palette */
#define PIXEL_GRAY_ALPHA16 7u /* 2 uint16_t: grey level, alpha */
#define PIXEL_RGB16       8u /* 3 uint16_t, in the order PAGE_RGB_ORDER says */
#define PIXEL_RGBA16      9u /* 4 uint16_t: colour as PAGE_RGB_ORDER says, then alpha */

/* Bits of one pixel of a kind, for FmtStride; 0 for a kind this header does not know. */
static inline uint32_t FmtPixelBits(uint32_t pixelKind)
{
    static const uint8_t bits[10] = {1, 8, 8, 24, 32, 16, 16, 32, 48, 64};
    return pixelKind < 10 ? bits[pixelKind] : 0;
}

/* Page flags word, one a page: the entry points clear it, the codecs set these bits; no others. */
#define PAGE_RGB_ORDER 2u   /* colour pixels (24-bit and the extended colour kinds) come red, green, blue */
#define PAGE_DAMAGED 0x100u /* decoded from cut-off or damaged data: what could be decoded is there */

/*
 * Bitmaps: Height rows, the top row first, each FmtStride(Width, bits) bytes apart (1, 8 or 24
 * bits by pixel kind, FmtPixelBits for every kind; padding bytes are not read). Palettes: up to 256
 * entries of 4 bytes each, blue, green, red, unused (in files the order is red, green, blue); a host
 * provides 1024 bytes.
 */

/* The description of one page. */
typedef struct PageInfo {
    uint32_t Width;
    uint32_t Height;
    uint32_t PixelKind;
} PageInfo;

/* Bytes from one bitmap row to the next: the row's bytes rounded up to a multiple of 4. 64 bits wide
 * because a width a file may declare times 32 bits can pass 4 GiB; multiply by the height in 64 bits
 * too before allocating. */
static inline uint64_t FmtStride(uint32_t width, uint32_t bitsPerPixel)
{
    return (((uint64_t)width * bitsPerPixel + 7) / 8 + 3) & ~(uint64_t)3;
}

/* Property types and keys. */
#define PROP_INT    1u
#define PROP_STRING 3u
#define PROP_BLOCK  4u /* Value: a block of the block scheme holding bytes; FmtBlockSize gives their count */

#define PROP_FMT  FMT_FOURCC('F', 'M', 'T', ' ') /* decoded file's format FourCC: 'PNG ', 'GIF ', 'JNG ', 'JPG ' */
#define PROP_BPP  FMT_FOURCC('B', 'P', 'P', ' ') /* bits per pixel */
#define PROP_GRAY FMT_FOURCC('G', 'R', 'A', 'Y') /* non-zero: grey image */
#define PROP_INRL FMT_FOURCC('I', 'N', 'R', 'L') /* 1: interlaced */
#define PROP_COMP FMT_FOURCC('C', 'O', 'M', 'P') /* 1 PNG, 2 JPEG, 3 JNG */
#define PROP_DPIX FMT_FOURCC('D', 'P', 'I', 'X') /* horizontal dots per inch */
#define PROP_DPIY FMT_FOURCC('D', 'P', 'I', 'Y') /* vertical dots per inch */
#define PROP_CLEV FMT_FOURCC('C', 'L', 'E', 'V') /* JPEG quality, PNG level 1 to 10 */
/* PNG saving: at most this many threads, up to 64 (0 or absent: one, the caller's). With more, levels
 * 5 to 10 filter and deflate a large non-interlaced image in segments of about 1 MiB on the caller's
 * thread and up to n - 1 worker threads, all ended before the save answers; the host's callbacks are
 * called on the caller's thread only. */
#define PROP_THRD FMT_FOURCC('T', 'H', 'R', 'D')
#define PROP_TEXT(slot) (FMT_FOURCC('T', 'X', '0', '0') + ((slot) < 10 ? (slot) : (slot) + 7)) /* slots 0..10 */
#define PROP_TXFF FMT_FOURCC('T', 'X', 'F', 'F') /* last text with a keyword outside the table */
#define PROP_DLAY FMT_FOURCC('D', 'L', 'A', 'Y') /* GIF: the page's delay in hundredths of a second */
#define PROP_LOOP FMT_FOURCC('L', 'O', 'O', 'P') /* GIF: the stream's loop count, 0 for ever */
/* GIF insertion: non-zero sets 'DLAY', 'LOOP' and 'TX09' of the page at the position, which keeps its
 * picture, instead of inserting a page (width, height, pixels and palette are not used) */
#define PROP_PSET FMT_FOURCC('P', 'S', 'E', 'T')
#define PROP_TIDX FMT_FOURCC('T', 'I', 'D', 'X') /* FMT_OPT_ALPHA: the palette index that is transparent */
/* With FMT_OPT_METADATA: what decoding hands over and encoding writes back where the format holds it.
 * Texts are UTF-8 then; the text slots keep the table's keywords and PROP_TEXTS every other one. */
#define PROP_ICCP  FMT_FOURCC('I', 'C', 'C', 'P') /* block: the ICC profile (iCCP inflated, APP2 chunks joined) */
#define PROP_EXIF  FMT_FOURCC('E', 'X', 'I', 'F') /* block: Exif from its TIFF header on (eXIf, APP1 "Exif") */
#define PROP_XMP   FMT_FOURCC('X', 'M', 'P', ' ') /* block: the XMP packet (iTXt XML:com.adobe.xmp, APP1) */
#define PROP_TEXTS FMT_FOURCC('T', 'X', 'K', 'V') /* block: keyword, 0, text, 0, ... for keywords outside the table */
#define PROP_ORNT  FMT_FOURCC('O', 'R', 'N', 'T') /* the Exif orientation, 1 to 8 */
#define PROP_GAMA  FMT_FOURCC('G', 'A', 'M', 'A') /* PNG gAMA: the file gamma times 100000 */
#define PROP_SRGB  FMT_FOURCC('S', 'R', 'G', 'B') /* PNG sRGB: the rendering intent, 0 to 3 */
#define PROP_CHRM  FMT_FOURCC('C', 'H', 'R', 'M') /* block: PNG cHRM's 32 bytes (white, red, green, blue x and y) */
#define PROP_PROG  FMT_FOURCC('P', 'R', 'O', 'G') /* JPEG: 1 progressive coding */
#define PROP_SAMP  FMT_FOURCC('S', 'A', 'M', 'P') /* JPEG: luma sampling factors, horizontal << 4 | vertical (0x22 is 4:2:0) */
#define PROP_DUNT  FMT_FOURCC('D', 'U', 'N', 'T') /* JPEG: density unit as read, 0 aspect only, 1 inch, 2 centimetre */

/* One tagged value. Value holds the integer, or for PROP_STRING a text block of the block scheme. */
typedef struct Property {
    uint32_t Key;
    uint32_t Type;
    uintptr_t Value;
    uint32_t Reserved;
} Property;

/* A growable array of properties; Items is a block of the block scheme, or null. */
typedef struct PropertyList {
    Property *Items;
    int32_t Capacity;
    int32_t Count;
    int32_t GrowBy;              /* at least 1 */
} PropertyList;

/* What the host passes to decoding and saving. The first word is the host's own. */
typedef struct PageProperties {
    uint32_t HostWord;
    PropertyList List;
} PageProperties;

/*
 * The block scheme. Property arrays and texts are blocks with a 16-byte header in front, because
 * the module grows the arrays and replaces the texts. A host creates and frees them with these.
 * The kind follows the module's automatic rule: below 64 KiB with the header a local block, else
 * whole 4096-byte pages (kind 3, ReservedSize rounded up to the page). On Windows the kinds are the
 * system's own memory (process heap, LocalAlloc, VirtualAlloc), so a host and the DLL share blocks
 * whatever C runtime each links. Elsewhere the C heap serves kinds 1 and 2 and anonymous mappings
 * kind 3; where the system header offers no anonymous mapping (strict ISO C modes hide it), long
 * blocks come from the heap kind, which the module frees and grows as well.
 */
#define FMT_BLOCK_HEAP 1u
#define FMT_BLOCK_LOCAL 2u
#define FMT_BLOCK_VIRTUAL 3u
#define FMT_BLOCK_AUTO 1u        /* Flags: kind chosen automatically */
#define FMT_BLOCK_HEADER_SIZE 16u
#define FMT_BLOCK_AUTO_LIMIT 65536u /* blocks this large with the header are whole pages */
#define FMT_BLOCK_PAGE_SIZE 4096u

typedef struct FmtBlockHeader {
    uint32_t Kind;               /* 1 heap, 2 local, 3 virtual (whole pages) */
    uint32_t RequestedSize;
    uint32_t ReservedSize;       /* bytes obtained, header included */
    uint32_t Flags;              /* FMT_BLOCK_AUTO */
} FmtBlockHeader;

#ifdef FMT_BLOCK_HELPERS
#if !defined(_WIN32)
#include <sys/mman.h>
#if defined(MAP_ANONYMOUS)
#define FMT_MAP_ANONYMOUS MAP_ANONYMOUS
#elif defined(MAP_ANON)
#define FMT_MAP_ANONYMOUS MAP_ANON
#endif
#endif

#if defined(_WIN32) || defined(FMT_MAP_ANONYMOUS)
#define FMT_HAVE_PAGE_BLOCKS 1
#endif

/* Zero-filled memory of reserved bytes for a block of kind, or null. */
static inline FmtBlockHeader *FmtObtainBlock(uint32_t kind, uint32_t reserved)
{
#if defined(_WIN32)
    if (kind == FMT_BLOCK_VIRTUAL)
        return (FmtBlockHeader *)VirtualAlloc(NULL, reserved, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    return (FmtBlockHeader *)LocalAlloc(LPTR, reserved);
#else
#if defined(FMT_MAP_ANONYMOUS)
    if (kind == FMT_BLOCK_VIRTUAL) {
        void *pages = mmap(NULL, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | FMT_MAP_ANONYMOUS, -1, 0);
        return pages == MAP_FAILED ? NULL : (FmtBlockHeader *)pages;
    }
#endif
    (void)kind;
    return (FmtBlockHeader *)calloc(1, reserved);
#endif
}

/* A zero-filled block the module can grow and free, or null. */
static inline void *FmtAllocateBlock(uint32_t size)
{
    FmtBlockHeader *h;
    uint32_t kind = FMT_BLOCK_LOCAL;
    uint64_t reserved = (uint64_t)size + FMT_BLOCK_HEADER_SIZE;
    if (reserved >= FMT_BLOCK_AUTO_LIMIT) {
#if defined(FMT_HAVE_PAGE_BLOCKS)
        kind = FMT_BLOCK_VIRTUAL;
        reserved = (reserved + FMT_BLOCK_PAGE_SIZE - 1) / FMT_BLOCK_PAGE_SIZE * FMT_BLOCK_PAGE_SIZE;
#else
        kind = FMT_BLOCK_HEAP;
#endif
    }
    if (reserved > 0xFFFFFFFFu) return NULL;
    h = FmtObtainBlock(kind, (uint32_t)reserved);
    if (!h) return NULL;
    h->Kind = kind;
    h->RequestedSize = size;
    h->ReservedSize = (uint32_t)reserved;
    h->Flags = FMT_BLOCK_AUTO;
    return h + 1;
}

/* Frees a block made by FmtAllocateBlock or by the module, of any kind; null is ignored. */
static inline void FmtFreeBlock(void *block)
{
    FmtBlockHeader *h;
    if (!block) return;
    h = (FmtBlockHeader *)block - 1;
#if defined(_WIN32)
    if (h->Kind == FMT_BLOCK_HEAP)
        HeapFree(GetProcessHeap(), 0, h);
    else if (h->Kind == FMT_BLOCK_LOCAL)
        LocalFree(h);
    else if (h->Kind == FMT_BLOCK_VIRTUAL)
        VirtualFree(h, 0, MEM_RELEASE);
#else
    if (h->Kind == FMT_BLOCK_HEAP || h->Kind == FMT_BLOCK_LOCAL) free(h);
#if defined(FMT_MAP_ANONYMOUS)
    else if (h->Kind == FMT_BLOCK_VIRTUAL) munmap(h, h->ReservedSize);
#endif
#endif
}

/* A text block holding a copy of text, of any length the block scheme holds, or null. */
static inline char *FmtAllocateText(const char *text)
{
    size_t n = strlen(text);
    char *copy = n < 0xFFFFFFFFu ? (char *)FmtAllocateBlock((uint32_t)n + 1) : NULL;
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

/* The first record of key, appended with the type and value 0 when absent; null when the array cannot grow. */
static inline Property *FmtPropertyRecord(PropertyList *list, uint32_t key, uint32_t type)
{
    int32_t i;
    Property *items;
    for (i = 0; i < list->Count; i++)
        if (list->Items[i].Key == key) return &list->Items[i];
    if (list->Count == list->Capacity) {
        int32_t capacity = list->Capacity + (list->GrowBy > 0 ? list->GrowBy : 1);
        items = (Property *)FmtAllocateBlock((uint32_t)capacity * (uint32_t)sizeof(Property));
        if (!items) return NULL;
        if (list->Count) memcpy(items, list->Items, (size_t)list->Count * sizeof(Property));
        FmtFreeBlock(list->Items);
        list->Items = items;
        list->Capacity = capacity;
    }
    items = &list->Items[list->Count++];
    items->Key = key;
    items->Type = type;
    items->Value = 0;
    items->Reserved = 0;
    return items;
}

/* Stores an integer under key, replacing a value of either type; 0 when out of memory. */
static inline int FmtSetIntProperty(PropertyList *list, uint32_t key, uint32_t value)
{
    Property *p = FmtPropertyRecord(list, key, PROP_INT);
    if (!p) return 0;
    if (p->Type == PROP_STRING || p->Type == PROP_BLOCK) FmtFreeBlock((void *)p->Value);
    p->Type = PROP_INT;
    p->Value = value;
    return 1;
}

/* Stores a copy of text under key, replacing a value of either type; 0 when out of memory. */
static inline int FmtSetTextProperty(PropertyList *list, uint32_t key, const char *text)
{
    Property *p = FmtPropertyRecord(list, key, PROP_STRING);
    char *copy = FmtAllocateText(text);
    if (!p || !copy) {
        FmtFreeBlock(copy);
        return 0;
    }
    if (p->Type == PROP_STRING || p->Type == PROP_BLOCK) FmtFreeBlock((void *)p->Value);
    p->Type = PROP_STRING;
    p->Value = (uintptr_t)copy;
    return 1;
}

/* The bytes a block holds (a PROP_BLOCK value); 0 for null. */
static inline uint32_t FmtBlockSize(const void *block)
{
    return block ? ((const FmtBlockHeader *)block - 1)->RequestedSize : 0;
}

/* Stores a copy of size bytes under key as a PROP_BLOCK, replacing any value; 0 when out of memory. */
static inline int FmtSetBlockProperty(PropertyList *list, uint32_t key, const void *data, uint32_t size)
{
    Property *p = FmtPropertyRecord(list, key, PROP_BLOCK);
    void *copy = FmtAllocateBlock(size);
    if (!p || !copy) {
        FmtFreeBlock(copy);
        return 0;
    }
    if (size) memcpy(copy, data, size);
    if (p->Type == PROP_STRING || p->Type == PROP_BLOCK) FmtFreeBlock((void *)p->Value);
    p->Type = PROP_BLOCK;
    p->Value = (uintptr_t)copy;
    return 1;
}

/* Frees every text and block and the array of a list, leaving it empty. */
static inline void FmtClearProperties(PropertyList *list)
{
    int32_t i;
    for (i = 0; i < list->Count; i++)
        if (list->Items[i].Type == PROP_STRING || list->Items[i].Type == PROP_BLOCK)
            FmtFreeBlock((void *)list->Items[i].Value);
    FmtFreeBlock(list->Items);
    list->Items = NULL;
    list->Capacity = 0;
    list->Count = 0;
}
#endif /* FMT_BLOCK_HELPERS */

/* The fifteen entry points. Handles are opaque; hand them back unchanged. */
typedef void *FmtHandle;

/* 0x0100, the version of this interface. */
FMT_API uint32_t FMT_CALL fmt_GetVersion(void);
/* 4: PNG, GIF, JNG, JPEG. */
FMT_API uint32_t FMT_CALL fmt_GetFormatsCount(void);
/* Copies format index's record into info and answers 0; answers sizeof(FormatInfo) when info is null. */
FMT_API uint32_t FMT_CALL fmt_GetFormatInfo(uint32_t index, FormatInfo *info);
/* A new handle of the kind, with a copy of functions installed; null for an unknown kind or no memory. */
FMT_API FmtHandle FMT_CALL fmt_CreateInterface(uint32_t kind, uint32_t value, const HostFunctions *functions);
/* Releases the handle and all it owns. */
FMT_API uint32_t FMT_CALL fmt_DestroyInterface(FmtHandle handle);
/* Replaces the handle's callbacks; null when they could not be installed. */
FMT_API void *FMT_CALL fmt_SetFunctions(FmtHandle handle, const HostFunctions *functions);
/* The number of pages, or an error code. Runs the header scan. */
FMT_API uint32_t FMT_CALL fmt_GetPagesCount(FmtHandle handle);
/* Width, height and pixel kind of a page; for JPEG 0 or FMT_ERR_NO_HEADER. */
FMT_API uint32_t FMT_CALL fmt_GetPageInfo(FmtHandle handle, uint32_t page, PageInfo *info);
/* Decodes one page into bits (stride rows), palette (256 x 4 bytes), properties (may be null). */
FMT_API uint32_t FMT_CALL fmt_DecodePage(FmtHandle handle, uint32_t page, uint8_t *bits, uint8_t *palette,
                                         uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags);
/*
 * GIF: decodes count pages (lowered to the page count), each composed onto the logical screen.
 * Arrays of count entries: bitmaps[i] a bitmap of the screen (the size and kind page information
 * gives: PIXEL_INDEXED, or PIXEL_RGBA for FMT_OPT_ALPHA), palettes[i] 1024 bytes, colourCounts[i] a pointer to the page's colour
 * count, propertyLists[i] the page's properties (the array, or any entry, may be null), and
 * pageFlags[i] the page's flags word.
 */
FMT_API uint32_t FMT_CALL fmt_DecodeAllPages(FmtHandle handle, uint32_t count, uint8_t **bitmaps, uint8_t **palettes,
                                             uint32_t **colourCounts, PageProperties **propertyLists,
                                             uint32_t *pageFlags);
/* Tells in which pixel kind, palette size and flags fmt_EncodePage wants the host's image. */
FMT_API uint32_t FMT_CALL fmt_VerifySaveFMT(FmtHandle handle, PageProperties *properties, uint32_t *pixelKind,
                                            uint32_t *colourCount, uint32_t *pageFlags);
/* Writes a whole file with one page through the write callback. */
FMT_API uint32_t FMT_CALL fmt_EncodePage(FmtHandle handle, PageProperties *properties, uint32_t width,
                                         uint32_t height, const uint8_t *bits, const uint8_t *palette,
                                         uint32_t colourCount, uint32_t reserved);
/* GIF: inserts a page at position into the existing stream. */
FMT_API uint32_t FMT_CALL fmt_InsertEncodePage(FmtHandle handle, uint32_t position, PageProperties *properties,
                                               uint32_t width, uint32_t height, const uint8_t *bits,
                                               const uint8_t *palette, uint32_t colourCount);
/* GIF: deletes a page of the existing stream. */
FMT_API uint32_t FMT_CALL fmt_DeletePage(FmtHandle handle, uint32_t page);
/* GIF: moves a page of the existing stream. */
FMT_API uint32_t FMT_CALL fmt_MovePage(FmtHandle handle, uint32_t from, uint32_t to);

#ifdef __cplusplus
}
#endif

#endif
