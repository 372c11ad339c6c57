/*
 * fmtplug.h: the C interface of the image-format plug-in module (PNG, GIF, JNG, JPEG).
 *
 * A host loads the module, asks which formats it serves, creates a handle for one format, installs
 * the callbacks through which every byte of the file passes, and then reads or writes pages.
 * The module never opens a file. Every answer is a 32-bit value; an answer whose top byte is 0xFF
 * is an error code (FMT_IS_ERROR). Pointers and host values are pointer-sized; lengths, offsets and
 * answers of the callbacks are 32-bit.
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
#define FMT_IS_ERROR(answer) ((((uint32_t)(answer)) & 0xFF000000u) == 0xFF000000u)

/* Handle kinds: the index of the format in the format table. */
#define FMT_KIND_PNG  0u
#define FMT_KIND_GIF  1u
#define FMT_KIND_JNG  2u
#define FMT_KIND_JPEG 3u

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

/* The host's callbacks; copied into the handle. Any slot may be null. */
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

/* Pixel kinds of PageInfo and of the save check. */
#define PIXEL_BILEVEL 0u /* 1 bit, leftmost pixel in the most significant bit, up to 2 palette entries */
#define PIXEL_GRAY    1u /* 1 byte grey level, 256 grey palette entries */
#define PIXEL_INDEXED 2u /* 1 byte palette index, up to 256 entries */
#define PIXEL_RGB     3u /* 3 bytes; see PAGE_RGB_ORDER */

/* Page flags word. */
#define PAGE_RGB_ORDER 2u   /* 24-bit pixels come red, green, blue */
#define PAGE_DAMAGED 0x100u /* decoded from cut-off or damaged data: what could be decoded is there */

/* The description of one page. */
typedef struct PageInfo {
    uint32_t Width;
    uint32_t Height;
    uint32_t PixelKind;
} PageInfo;

/* Bytes from one bitmap row to the next: the row's bytes rounded up to a multiple of 4. */
static inline uint32_t FmtStride(uint32_t width, uint32_t bitsPerPixel)
{
    return (uint32_t)((((uint64_t)width * bitsPerPixel + 7) / 8 + 3) & ~(uint64_t)3);
}

/* Property types and keys. */
#define PROP_INT    1u
#define PROP_STRING 3u

#define PROP_FMT  FMT_FOURCC('F', 'M', 'T', ' ') /* decoded file's format FourCC: 'PNG ', 'GIF ', 'JNG ', 'JPG ' */
#define PROP_BPP  FMT_FOURCC('B', 'P', 'P', ' ') /* bits per pixel */
#define PROP_GRAY FMT_FOURCC('G', 'R', 'A', 'Y') /* non-zero: grey image */
#define PROP_INRL FMT_FOURCC('I', 'N', 'R', 'L') /* 1: interlaced */
#define PROP_COMP FMT_FOURCC('C', 'O', 'M', 'P') /* 1 PNG, 2 JPEG, 3 JNG */
#define PROP_DPIX FMT_FOURCC('D', 'P', 'I', 'X') /* horizontal dots per inch */
#define PROP_DPIY FMT_FOURCC('D', 'P', 'I', 'Y') /* vertical dots per inch */
#define PROP_CLEV FMT_FOURCC('C', 'L', 'E', 'V') /* JPEG quality, PNG level 1 to 10 */
#define PROP_TEXT(slot) (FMT_FOURCC('T', 'X', '0', '0') + ((slot) < 10 ? (slot) : (slot) + 7)) /* slots 0..10 */
#define PROP_TXFF FMT_FOURCC('T', 'X', 'F', 'F') /* last text with a keyword outside the table */
#define PROP_DLAY FMT_FOURCC('D', 'L', 'A', 'Y') /* GIF: the page's delay in hundredths of a second */
#define PROP_LOOP FMT_FOURCC('L', 'O', 'O', 'P') /* GIF: the stream's loop count, 0 for ever */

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
 * On Windows the kinds are the system's own memory (process heap, LocalAlloc, VirtualAlloc), so a
 * host and the DLL share blocks whatever C runtime each links; elsewhere the C heap serves kinds 1
 * and 2.
 */
#define FMT_BLOCK_HEAP 1u
#define FMT_BLOCK_LOCAL 2u
#define FMT_BLOCK_VIRTUAL 3u
#define FMT_BLOCK_HEADER_SIZE 16u

typedef struct FmtBlockHeader {
    uint32_t Kind;               /* 1 heap, 2 local, 3 virtual */
    uint32_t RequestedSize;
    uint32_t ReservedSize;       /* bytes obtained, header included */
    uint32_t Flags;              /* bit 0: kind chosen automatically */
} FmtBlockHeader;

#ifdef FMT_BLOCK_HELPERS
/* A zero-filled block the module can grow and free, or null. Small blocks only (below 64 KiB). */
static inline void *FmtAllocateBlock(uint32_t size)
{
    FmtBlockHeader *h;
    if (size > 0xFFFFu - FMT_BLOCK_HEADER_SIZE) return NULL;
#if defined(_WIN32)
    h = (FmtBlockHeader *)LocalAlloc(LPTR, size + FMT_BLOCK_HEADER_SIZE);
#else
    h = (FmtBlockHeader *)calloc(1, size + FMT_BLOCK_HEADER_SIZE);
#endif
    if (!h) return NULL;
    h->Kind = FMT_BLOCK_LOCAL;
    h->RequestedSize = size;
    h->ReservedSize = size + FMT_BLOCK_HEADER_SIZE;
    h->Flags = 1;
    return h + 1;
}

/* Frees a block made by FmtAllocateBlock or by the module (heap and local kinds; on Windows the
   virtual kind too). */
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
#endif
}

/* A text block holding a copy of text, or null. */
static inline char *FmtAllocateText(const char *text)
{
    size_t n = strlen(text);
    char *copy = n < 0xFFFFu - FMT_BLOCK_HEADER_SIZE ? (char *)FmtAllocateBlock((uint32_t)n + 1) : NULL;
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
    if (p->Type == PROP_STRING) FmtFreeBlock((void *)p->Value);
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
    if (p->Type == PROP_STRING) FmtFreeBlock((void *)p->Value);
    p->Type = PROP_STRING;
    p->Value = (uintptr_t)copy;
    return 1;
}

/* Frees every text and the array of a list, leaving it empty. */
static inline void FmtClearProperties(PropertyList *list)
{
    int32_t i;
    for (i = 0; i < list->Count; i++)
        if (list->Items[i].Type == PROP_STRING) FmtFreeBlock((void *)list->Items[i].Value);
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
/* Width, height and pixel kind of a page. */
FMT_API uint32_t FMT_CALL fmt_GetPageInfo(FmtHandle handle, uint32_t page, PageInfo *info);
/* Decodes one page into bits (stride rows), palette (256 x 4 bytes), properties (may be null). */
FMT_API uint32_t FMT_CALL fmt_DecodePage(FmtHandle handle, uint32_t page, uint8_t *bits, uint8_t *palette,
                                         uint32_t *colourCount, PageProperties *properties, uint32_t *pageFlags);
/* GIF: decodes count pages, each composed onto the logical screen. */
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
