/*
 * _shim.c: the C half of the Python package, built from the public header alone.
 *
 * Python reaches the module through these plain functions (ctypes): the shim loads the module,
 * runs its call sequences over byte buffers in memory, and keeps property lists with the header's
 * block helpers, so no block layout is written twice. Pages are converted to the layouts Pillow
 * shares without a copy (L for grey, RGBX for colour) here, in one pass.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "fmtplug/fmtplug.h"

#define SHIM_API __attribute__((visibility("default")))

typedef struct {
    void *library;
    uint32_t (*GetFormatsCount)(void);
    uint32_t (*GetFormatInfo)(uint32_t, FormatInfo *);
    FmtHandle (*CreateInterface)(uint32_t, uint32_t, const HostFunctions *);
    uint32_t (*DestroyInterface)(FmtHandle);
    uint32_t (*GetPagesCount)(FmtHandle);
    uint32_t (*GetPageInfo)(FmtHandle, uint32_t, PageInfo *);
    uint32_t (*DecodePage)(FmtHandle, uint32_t, uint8_t *, uint8_t *, uint32_t *, PageProperties *, uint32_t *);
    uint32_t (*DecodeAllPages)(FmtHandle, uint32_t, uint8_t **, uint8_t **, uint32_t **, PageProperties **, uint32_t *);
    uint32_t (*VerifySaveFMT)(FmtHandle, PageProperties *, uint32_t *, uint32_t *, uint32_t *);
    uint32_t (*EncodePage)(FmtHandle, PageProperties *, uint32_t, uint32_t, const uint8_t *, const uint8_t *, uint32_t,
                           uint32_t);
    uint32_t (*InsertEncodePage)(FmtHandle, uint32_t, PageProperties *, uint32_t, uint32_t, const uint8_t *,
                                 const uint8_t *, uint32_t);
    uint32_t (*DeletePage)(FmtHandle, uint32_t);
    uint32_t (*MovePage)(FmtHandle, uint32_t, uint32_t);
} ShimModule;

/* One decoded page as the module handed it over. */
typedef struct {
    uint32_t width, height, pixelKind, flags, colours;
    uint8_t *bits;
    uint64_t stride;
    uint8_t palette[1024];
    PageProperties properties;
} ShimPage;

/* A stream in memory that reads, writes and seeks; writes grow it. */
typedef struct {
    uint8_t *data;
    size_t size, capacity, pos;
    size_t lastWriteEnd; /* an edit rewrites from 0 without shortening: the result ends here */
    int failed;
} ShimStream;

static int Resolve(ShimModule *m, const char *name, void *slot)
{
    void *symbol = dlsym(m->library, name);
    memcpy(slot, &symbol, sizeof symbol);
    return symbol != NULL;
}

SHIM_API ShimModule *shim_load(const char *path, char *error, size_t errorSize)
{
    ShimModule *m = calloc(1, sizeof *m);
    if (!m) return NULL;
    m->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m->library) {
        snprintf(error, errorSize, "%s", dlerror());
        free(m);
        return NULL;
    }
    if (!Resolve(m, "fmt_GetFormatsCount", &m->GetFormatsCount) ||
        !Resolve(m, "fmt_GetFormatInfo", &m->GetFormatInfo) ||
        !Resolve(m, "fmt_CreateInterface", &m->CreateInterface) ||
        !Resolve(m, "fmt_DestroyInterface", &m->DestroyInterface) ||
        !Resolve(m, "fmt_GetPagesCount", &m->GetPagesCount) || !Resolve(m, "fmt_GetPageInfo", &m->GetPageInfo) ||
        !Resolve(m, "fmt_DecodePage", &m->DecodePage) || !Resolve(m, "fmt_DecodeAllPages", &m->DecodeAllPages) ||
        !Resolve(m, "fmt_VerifySaveFMT", &m->VerifySaveFMT) || !Resolve(m, "fmt_EncodePage", &m->EncodePage) ||
        !Resolve(m, "fmt_InsertEncodePage", &m->InsertEncodePage) || !Resolve(m, "fmt_DeletePage", &m->DeletePage) ||
        !Resolve(m, "fmt_MovePage", &m->MovePage)) {
        snprintf(error, errorSize, "%s: %s", path, dlerror());
        dlclose(m->library);
        free(m);
        return NULL;
    }
    return m;
}

SHIM_API uint32_t shim_format_count(ShimModule *m)
{
    return m->GetFormatsCount();
}

/* The format's FourCC, name, patterns and signature; answers the module's answer. */
SHIM_API uint32_t shim_format(ShimModule *m, uint32_t index, uint32_t *fourcc, const char **name,
                              const char **extensions, const char **signature)
{
    FormatInfo info;
    uint32_t answer;
    memset(&info, 0, sizeof info);
    info.Size = sizeof info;
    answer = m->GetFormatInfo(index, &info);
    *fourcc = info.FourCC;
    *name = info.Name;
    *extensions = info.Extensions;
    *signature = (const char *)info.Signature;
    return answer;
}

SHIM_API const char *shim_error_name(uint32_t answer)
{
    return FmtErrorName(answer);
}

SHIM_API const char *shim_error_text(uint32_t answer)
{
    return FmtErrorText(answer);
}

/* ---- the memory stream ---- */

static uint32_t FMT_CALL ReadStream(uint8_t *buffer, uint32_t length, void *context)
{
    ShimStream *s = context;
    size_t n = s->pos < s->size ? s->size - s->pos : 0;
    if (n > length) n = length;
    memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return (uint32_t)n;
}

static uint32_t FMT_CALL WriteStream(const uint8_t *buffer, uint32_t length, void *context)
{
    ShimStream *s = context;
    size_t end = s->pos + length;
    if (end > s->capacity) {
        size_t capacity = s->capacity ? s->capacity : 65536;
        while (capacity < end) capacity *= 2;
        uint8_t *grown = realloc(s->data, capacity);
        if (!grown) {
            s->failed = 1;
            return 0;
        }
        s->data = grown;
        s->capacity = capacity;
    }
    memcpy(s->data + s->pos, buffer, length);
    s->pos = end;
    if (end > s->size) s->size = end;
    s->lastWriteEnd = end;
    return length;
}

static uint32_t FMT_CALL SeekStream(int32_t offset, uint32_t origin, void *context)
{
    ShimStream *s = context;
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? (int64_t)s->pos : (int64_t)s->size;
    int64_t target = base + offset;
    s->pos = target < 0 ? 0 : (size_t)target;
    return (uint32_t)s->pos;
}

SHIM_API void shim_free_bytes(uint8_t *bytes)
{
    free(bytes);
}

/* options: the creation value, FMT_OPTIONS(...) or 0 for the classic handle. */
static FmtHandle OpenHandle(ShimModule *m, uint32_t kind, uint32_t options, ShimStream *stream)
{
    HostFunctions f;
    memset(&f, 0, sizeof f);
    f.IoContext = stream;
    f.Read = ReadStream;
    f.Write = WriteStream;
    f.Seek = SeekStream;
    return m->CreateInterface(kind, options, &f);
}

/* ---- decoding ---- */

/* Bits of a pixel of the 8-bit kinds (the package does not ask for full depth), 0 for others. */
static uint32_t BitsPerPixel(uint32_t kind)
{
    return kind <= PIXEL_GRAY_ALPHA ? FmtPixelBits(kind) : 0;
}

static int AllocatePage(ShimPage *page, const PageInfo *info)
{
    page->width = info->Width;
    page->height = info->Height;
    page->pixelKind = info->PixelKind;
    if (!BitsPerPixel(info->PixelKind)) return 0;
    page->stride = FmtStride(info->Width, BitsPerPixel(info->PixelKind));
    page->properties.List.GrowBy = 8;
    size_t bytes = (size_t)(page->stride * info->Height);
    page->bits = calloc(1, bytes > 0 ? bytes : 1);
    return page->bits != NULL;
}

/* Page i of a decode's pages: Python never steps through the array itself. */
SHIM_API ShimPage *shim_page_at(ShimPage *pages, uint32_t i)
{
    return &pages[i];
}

SHIM_API void shim_free_pages(ShimPage *pages, uint32_t count)
{
    for (uint32_t i = 0; pages && i < count; i++) {
        free(pages[i].bits);
        FmtClearProperties(&pages[i].properties.List);
    }
    free(pages);
}

/* Decodes every page of a file of the kind held in data; the answer, with *pages and *count set on
   success. limitPixels bounds the pixels of all pages together before anything is allocated. */
SHIM_API uint32_t shim_decode(ShimModule *m, uint32_t kind, uint32_t options, const uint8_t *data, size_t size,
                              uint64_t limitPixels, ShimPage **pagesOut, uint32_t *countOut)
{
    ShimStream stream = {(uint8_t *)data, size, size, 0, 0, 0};
    FmtHandle handle = OpenHandle(m, kind, options, &stream);
    PageInfo info;
    uint32_t count = 1, answer;
    ShimPage *pages = NULL;
    *pagesOut = NULL;
    *countOut = 0;
    if (!handle) return FMT_ERR_FAILED;
    if (kind == FMT_KIND_GIF) {
        count = m->GetPagesCount(handle);
        answer = FMT_IS_ERROR(count) ? count : count == 0 ? FMT_ERR_DATA : 0;
    } else {
        answer = 0;
    }
    if (!FMT_IS_ERROR(answer)) answer = m->GetPageInfo(handle, 0, &info);
    if (!FMT_IS_ERROR(answer) && (uint64_t)count * info.Width * info.Height > limitPixels) answer = FMT_ERR_FAILED;
    if (!FMT_IS_ERROR(answer)) {
        pages = calloc(count, sizeof *pages);
        for (uint32_t i = 0; pages && i < count && !FMT_IS_ERROR(answer); i++)
            if (!AllocatePage(&pages[i], &info)) answer = FMT_ERR_FAILED;
        if (!pages) answer = FMT_ERR_FAILED;
    }
    if (!FMT_IS_ERROR(answer) && kind != FMT_KIND_GIF) {
        answer = m->DecodePage(handle, 0, pages[0].bits, pages[0].palette, &pages[0].colours, &pages[0].properties,
                               &pages[0].flags);
    } else if (!FMT_IS_ERROR(answer)) {
        uint8_t **bitmaps = calloc(count, sizeof *bitmaps), **palettes = calloc(count, sizeof *palettes);
        uint32_t **colours = calloc(count, sizeof *colours), *flags = calloc(count, sizeof *flags);
        PageProperties **lists = calloc(count, sizeof *lists);
        if (bitmaps && palettes && colours && flags && lists) {
            for (uint32_t i = 0; i < count; i++) {
                bitmaps[i] = pages[i].bits;
                palettes[i] = pages[i].palette;
                colours[i] = &pages[i].colours;
                lists[i] = &pages[i].properties;
            }
            answer = m->DecodeAllPages(handle, count, bitmaps, palettes, colours, lists, flags);
            for (uint32_t i = 0; i < count; i++) pages[i].flags = flags[i];
        } else {
            answer = FMT_ERR_FAILED;
        }
        free(bitmaps);
        free(palettes);
        free(colours);
        free(flags);
        free(lists);
    }
    m->DestroyInterface(handle);
    if (FMT_IS_ERROR(answer)) {
        shim_free_pages(pages, count);
        return answer;
    }
    *pagesOut = pages;
    *countOut = count;
    return answer;
}

/* The page's pixels into out: grey levels (channels 1, grey pages only) or RGBX (channels 4; RGBA
   for pages with alpha). */
SHIM_API void shim_page_pixels(const ShimPage *page, uint8_t *out, uint32_t channels)
{
    int rgbOrder = (page->flags & PAGE_RGB_ORDER) != 0;
    for (uint32_t y = 0; y < page->height; y++) {
        const uint8_t *row = page->bits + y * page->stride;
        uint8_t *o = out + (size_t)y * page->width * channels;
        for (uint32_t x = 0; x < page->width; x++, o += channels) {
            const uint8_t *bgr;
            uint8_t index;
            if (page->pixelKind == PIXEL_RGB || page->pixelKind == PIXEL_RGBA) {
                const uint8_t *p = row + x * (page->pixelKind == PIXEL_RGBA ? 4 : 3);
                o[0] = p[rgbOrder ? 0 : 2];
                o[1] = p[1];
                o[2] = p[rgbOrder ? 2 : 0];
                o[3] = page->pixelKind == PIXEL_RGBA ? p[3] : 255;
                continue;
            }
            if (page->pixelKind == PIXEL_GRAY_ALPHA) {
                o[0] = o[1] = o[2] = row[2 * x];
                o[3] = row[2 * x + 1];
                continue;
            }
            index = page->pixelKind == PIXEL_BILEVEL ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
            bgr = page->palette + 4 * index;
            if (channels == 1) {
                o[0] = bgr[1];
                continue;
            }
            o[0] = bgr[2];
            o[1] = bgr[1];
            o[2] = bgr[0];
            o[3] = 255;
        }
    }
}

/* 1 when every palette entry the page can use is grey (R = G = B), so its pixels fit in L. */
SHIM_API int shim_page_has_alpha(const ShimPage *page)
{
    return page->pixelKind == PIXEL_RGBA || page->pixelKind == PIXEL_GRAY_ALPHA;
}

SHIM_API int shim_page_is_grey(const ShimPage *page)
{
    uint32_t entries = page->pixelKind == PIXEL_BILEVEL ? 2 : 256;
    if (page->pixelKind > PIXEL_INDEXED) return 0; /* colour, or with alpha */
    if (page->pixelKind != PIXEL_GRAY && page->colours < entries) entries = page->colours;
    for (uint32_t i = 0; i < entries; i++) {
        const uint8_t *e = page->palette + 4 * i;
        if (e[0] != e[1] || e[1] != e[2]) return 0;
    }
    return 1;
}

/* ---- property lists, through the header's helpers ---- */

SHIM_API PageProperties *shim_properties_new(void)
{
    PageProperties *p = calloc(1, sizeof *p);
    if (p) p->List.GrowBy = 8;
    return p;
}

SHIM_API void shim_properties_free(PageProperties *p)
{
    if (!p) return;
    FmtClearProperties(&p->List);
    free(p);
}

SHIM_API int shim_properties_set_int(PageProperties *p, uint32_t key, uint32_t value)
{
    return FmtSetIntProperty(&p->List, key, value);
}

SHIM_API int shim_properties_set_text(PageProperties *p, uint32_t key, const char *text)
{
    return FmtSetTextProperty(&p->List, key, text);
}

SHIM_API int32_t shim_properties_count(const PageProperties *p)
{
    return p->List.Count;
}

SHIM_API int shim_properties_set_block(PageProperties *p, uint32_t key, const void *data, uint32_t size)
{
    return FmtSetBlockProperty(&p->List, key, data, size);
}

/* Property i: its key and type, and its integer, or its text or block (a block's size in number). */
SHIM_API void shim_properties_get(const PageProperties *p, int32_t i, uint32_t *key, uint32_t *type, uint64_t *number,
                                  const void **data)
{
    const Property *item = &p->List.Items[i];
    *key = item->Key;
    *type = item->Type;
    *number = item->Type == PROP_INT ? (uint64_t)item->Value
              : item->Type == PROP_BLOCK ? FmtBlockSize((const void *)item->Value) : 0;
    *data = item->Type == PROP_STRING || item->Type == PROP_BLOCK ? (const void *)item->Value : NULL;
}

SHIM_API PageProperties *shim_page_properties(ShimPage *page)
{
    return &page->properties;
}

/* ---- saving and editing ---- */

/* The save check: which pixel kind, palette size and flags the encoder wants for properties. */
SHIM_API uint32_t shim_verify_save(ShimModule *m, uint32_t kind, uint32_t options, PageProperties *p,
                                   uint32_t *pixelKind, uint32_t *colours, uint32_t *flags)
{
    ShimStream stream = {0};
    FmtHandle handle = OpenHandle(m, kind, options, &stream);
    uint32_t answer;
    if (!handle) return FMT_ERR_FAILED;
    answer = m->VerifySaveFMT(handle, p, pixelKind, colours, flags);
    m->DestroyInterface(handle);
    free(stream.data);
    return answer;
}

/* Encodes pages (count bitmaps of one size, in the kind the check answered; GIF appends them) into
   a new buffer *out of *outSize bytes, released with shim_free_bytes. */
SHIM_API uint32_t shim_encode(ShimModule *m, uint32_t kind, uint32_t options, PageProperties **properties,
                              uint32_t count, uint32_t width, uint32_t height, const uint8_t **bits,
                              const uint8_t **palettes, const uint32_t *colours, uint8_t **out, size_t *outSize)
{
    ShimStream stream = {0};
    FmtHandle handle = OpenHandle(m, kind, options, &stream);
    uint32_t answer = handle ? 0 : FMT_ERR_FAILED;
    uint32_t pixelKind, colourCount, flags;
    *out = NULL;
    *outSize = 0;
    for (uint32_t i = 0; i < count && !FMT_IS_ERROR(answer); i++) {
        answer = m->VerifySaveFMT(handle, properties[i], &pixelKind, &colourCount, &flags);
        if (!FMT_IS_ERROR(answer))
            answer = m->EncodePage(handle, properties[i], width, height, bits[i], palettes[i], colours[i], 0);
    }
    if (handle) m->DestroyInterface(handle);
    if (!FMT_IS_ERROR(answer) && stream.failed) answer = FMT_ERR_FAILED;
    if (FMT_IS_ERROR(answer)) {
        free(stream.data);
        return answer;
    }
    *out = stream.data;
    *outSize = stream.size;
    return answer;
}

/* A GIF edit on a copy of data: operation 0 inserts bits at a, 1 deletes page a, 2 moves a to b.
   The edited stream, cut to the module's last write, goes to *out. */
SHIM_API uint32_t shim_edit_gif(ShimModule *m, const uint8_t *data, size_t size, uint32_t operation, uint32_t a,
                                uint32_t b, PageProperties *p, uint32_t width, uint32_t height, const uint8_t *bits,
                                const uint8_t *palette, uint32_t colours, uint8_t **out, size_t *outSize)
{
    ShimStream stream = {malloc(size ? size : 1), size, size, 0, 0, 0};
    FmtHandle handle;
    uint32_t answer;
    *out = NULL;
    *outSize = 0;
    if (!stream.data) return FMT_ERR_FAILED;
    memcpy(stream.data, data, size);
    handle = OpenHandle(m, FMT_KIND_GIF, 0, &stream);
    answer = handle ? m->GetPagesCount(handle) : FMT_ERR_FAILED;
    if (!FMT_IS_ERROR(answer)) {
        stream.lastWriteEnd = 0;
        if (operation == 0)
            answer = m->InsertEncodePage(handle, a, p, width, height, bits, palette, colours);
        else if (operation == 1)
            answer = m->DeletePage(handle, a);
        else
            answer = m->MovePage(handle, a, b);
    }
    if (handle) m->DestroyInterface(handle);
    if (!FMT_IS_ERROR(answer) && stream.failed) answer = FMT_ERR_FAILED;
    if (FMT_IS_ERROR(answer)) {
        free(stream.data);
        return answer;
    }
    *out = stream.data;
    *outSize = stream.lastWriteEnd;
    return answer;
}
