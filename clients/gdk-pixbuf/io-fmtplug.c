/*
 * io-fmtplug.c: a gdk-pixbuf loader that hands PNG, GIF, JNG and JPEG to the fmtplug module.
 *
 * Built once a format (FMT_LOADER_KIND names the module's format index), so each format is a loader
 * module file of its own, described from the module's own format table. PNG and JPEG load as the
 * bytes arrive: a worker thread runs the module's decode and blocks in its Read callback until
 * load_increment hands it the next batch; the rows the module reports done reach area_updated on
 * the caller's thread. GIF and JNG seek, so their bytes are gathered and decoded when the load
 * stops; a GIF becomes an animation of its composed pages.
 */
/* gdk-pixbuf's animation interface is made of GTimeVal, which GLib has deprecated. */
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <stdio.h>
#include <string.h>
#include "fmtplug/fmtplug.h"
#ifdef FMT_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

#ifndef FMT_LOADER_KIND
#error "FMT_LOADER_KIND names the format this loader serves"
#endif

/* Every page of a GIF is held at once, as the module's bitmap and as a pixbuf: 512 Mi pixels in all
   (2 GiB of both) is as far as a loader inside someone's viewer should go. */
#define MAX_ANIMATION_PIXELS (512ull << 20)

/* Every handle asks for all the module hands out that a pixbuf can carry: alpha, profiles, Exif
   orientation, comments and texts under any keyword (as UTF-8). Pixbufs have 8-bit samples, so not
   full depth. */
#define HANDLE_OPTIONS FMT_OPTIONS(FMT_OPT_ALPHA | FMT_OPT_METADATA | FMT_OPT_CUT_ROW | FMT_OPT_HEAP_BLOCKS)

/* Bytes gathered before the worker is woken: fewer hand-overs, rows still shown as they come. */
#define BATCH_BYTES 65536u

static const char *const TEXT_KEYWORDS[11] = {
    "Title", "Author", "Description", "Copyright", "Creation Time", "Software",
    "Disclaimer", "Warning", "Source", "Comment", "Annotation"};

/* gdk-pixbuf names for the module's formats, by handle kind. gdk-pixbuf takes a loader named as one
   of its built-in loaders (Debian builds in "png" and "jpeg") for the built-in one, so those two
   carry the module's name. */
static const struct {
    const char *name;
    const char *mime;
} FORMAT_NAMES[4] = {
    {"fmtplug-png", "image/png"}, {"gif", "image/gif"}, {"jng", "image/x-jng"}, {"fmtplug-jpeg", "image/jpeg"}};

static gboolean Streams(void)
{
    return FMT_LOADER_KIND == FMT_KIND_PNG || FMT_LOADER_KIND == FMT_KIND_JPEG;
}

static void SetModuleError(GError **error, int code, const char *what, uint32_t answer)
{
    g_set_error(error, GDK_PIXBUF_ERROR, code, "%s: %s (%s)", what, FmtErrorText(answer), FmtErrorName(answer));
}

/* ---- bytes in memory, for GIF and JNG reading and for saving ---- */

typedef struct {
    const guint8 *data;
    gsize size;
    gsize pos;
} MemoryStream;

static uint32_t FMT_CALL ReadMemory(uint8_t *buffer, uint32_t length, void *context)
{
    MemoryStream *m = context;
    gsize n = MIN((gsize)length, m->size - m->pos);
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return (uint32_t)n;
}

static uint32_t FMT_CALL SeekMemory(int32_t offset, uint32_t origin, void *context)
{
    MemoryStream *m = context;
    gint64 base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? (gint64)m->pos : (gint64)m->size;
    gint64 target = CLAMP(base + offset, 0, (gint64)m->size);
    m->pos = (gsize)target;
    return (uint32_t)m->pos;
}

/* ---- one decoded page as the module hands it over ---- */

typedef struct {
    PageInfo info;
    guint8 *bits;
    gsize stride;
    guint8 palette[1024];
    uint32_t colours;
    uint32_t flags;
    PageProperties properties;
    gboolean opaqueAlpha; /* a CMYK JPEG: its RGB in a pixbuf with alpha, all opaque (FrameComponents) */
} ModulePage;

/* Bits of a pixel of the kinds the loader takes (the 8-bit ones), 0 for others. */
static uint32_t PixelBits(uint32_t kind)
{
    return kind <= PIXEL_GRAY_ALPHA ? FmtPixelBits(kind) : 0;
}

static gboolean HasAlpha(uint32_t kind)
{
    return kind == PIXEL_RGBA || kind == PIXEL_GRAY_ALPHA;
}

static guint PixbufChannels(const ModulePage *page)
{
    return HasAlpha(page->info.PixelKind) || page->opaqueAlpha ? 4 : 3;
}

/* Bilevel, grey and indexed pixels are palette indices. */
static gboolean UsesPalette(uint32_t kind)
{
    return kind <= PIXEL_INDEXED;
}

static gboolean AllocatePage(ModulePage *page)
{
    if (!PixelBits(page->info.PixelKind)) return FALSE;
    page->stride = (gsize)FmtStride(page->info.Width, PixelBits(page->info.PixelKind));
    page->properties.List.GrowBy = 8;
    page->bits = g_try_malloc0(page->stride * page->info.Height);
    return page->bits != NULL;
}

static void ReleasePage(ModulePage *page)
{
    g_free(page->bits);
    page->bits = NULL;
    FmtClearProperties(&page->properties.List);
}

static const Property *FindProperty(const ModulePage *page, uint32_t key)
{
    const PropertyList *list = &page->properties.List;
    for (int32_t i = 0; i < list->Count; i++)
        if (list->Items[i].Key == key) return &list->Items[i];
    return NULL;
}

static uint32_t IntProperty(const ModulePage *page, uint32_t key, uint32_t fallback)
{
    const Property *p = FindProperty(page, key);
    return p && p->Type == PROP_INT ? (uint32_t)p->Value : fallback;
}

/* Rows [first, last) of page into pixbuf as RGB, or RGBA for pages with alpha; grey and indexed
   pixels through the palette unless preview is set, when grey levels stand for themselves (the
   palette comes after the rows). */
static void ConvertRows(const ModulePage *page, GdkPixbuf *pixbuf, guint first, guint last, gboolean preview)
{
    guint8 *out = gdk_pixbuf_get_pixels(pixbuf);
    int outStride = gdk_pixbuf_get_rowstride(pixbuf);
    gboolean rgbOrder = (page->flags & PAGE_RGB_ORDER) != 0;
    guint channels = HasAlpha(page->info.PixelKind) ? 4 : 3, outChannels = PixbufChannels(page);
    for (guint y = first; y < last; y++) {
        const guint8 *row = page->bits + (gsize)y * page->stride;
        guint8 *o = out + (gsize)y * outStride;
        if ((page->info.PixelKind == PIXEL_RGB || page->info.PixelKind == PIXEL_RGBA) && rgbOrder &&
            channels == outChannels) {
            memcpy(o, row, (gsize)page->info.Width * channels);
            continue;
        }
        for (guint x = 0; x < page->info.Width; x++, o += outChannels) {
            const guint8 *bgr, *p = row + (gsize)x * channels;
            guint8 index;
            switch (page->info.PixelKind) {
            case PIXEL_RGB:
            case PIXEL_RGBA:
                o[0] = p[rgbOrder ? 0 : 2];
                o[1] = p[1];
                o[2] = p[rgbOrder ? 2 : 0];
                if (outChannels == 4) o[3] = channels == 4 ? p[3] : 255;
                continue;
            case PIXEL_GRAY_ALPHA:
                o[0] = o[1] = o[2] = row[2 * x];
                o[3] = row[2 * x + 1];
                continue;
            case PIXEL_BILEVEL:
                index = (row[x / 8] >> (7 - x % 8)) & 1;
                break;
            default:
                index = row[x];
                break;
            }
            if (preview) {
                o[0] = o[1] = o[2] = page->info.PixelKind == PIXEL_GRAY ? index : 0;
                continue;
            }
            bgr = page->palette + 4 * index;
            o[0] = bgr[2];
            o[1] = bgr[1];
            o[2] = bgr[0];
        }
    }
}

static void SetTextOption(GdkPixbuf *pixbuf, const char *keyword, const char *text)
{
    gchar *key;
    if (!g_utf8_validate(text, -1, NULL)) return;
    key = g_strconcat("tEXt::", keyword, NULL);
    gdk_pixbuf_set_option(pixbuf, key, text);
    g_free(key);
}

/* 'TXKV': keyword, 0, text, 0, ... for the keywords outside the module's table. */
static void SetNamedTextOptions(GdkPixbuf *pixbuf, const char *block)
{
    const char *end = block + FmtBlockSize(block), *keyword = block;
    while (keyword < end) {
        const char *text = memchr(keyword, 0, (gsize)(end - keyword));
        const char *next = text ? memchr(text + 1, 0, (gsize)(end - text - 1)) : NULL;
        if (!next) return;
        SetTextOption(pixbuf, keyword, text + 1);
        keyword = next + 1;
    }
}

/* The ICC profile base64-encoded, as gdk-pixbuf's own PNG and JPEG loaders hand it over. */
static void SetProfileOption(GdkPixbuf *pixbuf, const void *block)
{
    gchar *encoded;
    if (!FmtBlockSize(block)) return;
    encoded = g_base64_encode(block, FmtBlockSize(block));
    gdk_pixbuf_set_option(pixbuf, "icc-profile", encoded);
    g_free(encoded);
}

/* The page's properties as gdk-pixbuf's options: texts as "tEXt::KEY" (a JPEG's COM segment, text
   slot 9, as "comment", like gdk-pixbuf's JPEG loader), "icc-profile", "orientation" ("1" to "8"),
   "x-dpi" and "y-dpi". */
static void SetPixbufOptions(GdkPixbuf *pixbuf, const ModulePage *page)
{
    const PropertyList *list = &page->properties.List;
    for (int32_t i = 0; i < list->Count; i++) {
        const Property *p = &list->Items[i];
        char value[16];
        for (guint slot = 0; slot < 11 && p->Type == PROP_STRING; slot++) {
            if (p->Key != PROP_TEXT(slot)) continue;
            if (FMT_LOADER_KIND == FMT_KIND_JPEG && slot == 9) {
                if (g_utf8_validate((const char *)p->Value, -1, NULL))
                    gdk_pixbuf_set_option(pixbuf, "comment", (const char *)p->Value);
            } else {
                SetTextOption(pixbuf, TEXT_KEYWORDS[slot], (const char *)p->Value);
            }
        }
        if (p->Type == PROP_BLOCK && p->Key == PROP_TEXTS) SetNamedTextOptions(pixbuf, (const char *)p->Value);
        if (p->Type == PROP_BLOCK && p->Key == PROP_ICCP) SetProfileOption(pixbuf, (const void *)p->Value);
        if (p->Type == PROP_INT && p->Key == PROP_ORNT && p->Value >= 1 && p->Value <= 8) {
            g_snprintf(value, sizeof value, "%u", (unsigned)p->Value);
            gdk_pixbuf_set_option(pixbuf, "orientation", value);
        }
        if (p->Type == PROP_INT && (p->Key == PROP_DPIX || p->Key == PROP_DPIY)) {
            g_snprintf(value, sizeof value, "%u", (unsigned)p->Value);
            gdk_pixbuf_set_option(pixbuf, p->Key == PROP_DPIX ? "x-dpi" : "y-dpi", value);
        }
    }
}

/* ---- GIF pages as a GdkPixbufAnimation, by gdk-pixbuf's own delay and loop rules ---- */

typedef struct {
    GdkPixbuf *pixbuf;
    int delay;   /* milliseconds */
    int elapsed; /* start within one loop */
} AnimationFrame;

typedef struct {
    GdkPixbufAnimation parent;
    GArray *frames; /* AnimationFrame */
    int width, height;
    int loops;        /* times played, 0 for ever */
    int totalTime;    /* one loop, milliseconds */
    gboolean loading; /* more pages to come: the last frame stands for the page being loaded */
} FmtAnimation;
typedef GdkPixbufAnimationClass FmtAnimationClass;

typedef struct {
    GdkPixbufAnimationIter parent;
    FmtAnimation *animation;
    gint64 start;   /* microseconds */
    guint frame;    /* the frame shown */
    gboolean ended; /* the last loop is over: the last frame stays */
} FmtAnimationIter;
typedef GdkPixbufAnimationIterClass FmtAnimationIterClass;

static GType fmt_animation_get_type(void);
static GType fmt_animation_iter_get_type(void);
G_DEFINE_TYPE(FmtAnimation, fmt_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(FmtAnimationIter, fmt_animation_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

static void fmt_animation_init(FmtAnimation *a)
{
    a->frames = g_array_new(FALSE, TRUE, sizeof(AnimationFrame));
    a->loops = 1;
}

static void FinalizeAnimation(GObject *object)
{
    FmtAnimation *a = (FmtAnimation *)object;
    for (guint i = 0; i < a->frames->len; i++) g_object_unref(g_array_index(a->frames, AnimationFrame, i).pixbuf);
    g_array_free(a->frames, TRUE);
    G_OBJECT_CLASS(fmt_animation_parent_class)->finalize(object);
}

static gboolean IsStaticImage(GdkPixbufAnimation *animation)
{
    return ((FmtAnimation *)animation)->frames->len == 1;
}

static GdkPixbuf *GetStaticImage(GdkPixbufAnimation *animation)
{
    return g_array_index(((FmtAnimation *)animation)->frames, AnimationFrame, 0).pixbuf;
}

static void GetAnimationSize(GdkPixbufAnimation *animation, int *width, int *height)
{
    FmtAnimation *a = (FmtAnimation *)animation;
    if (width) *width = a->width;
    if (height) *height = a->height;
}

static gint64 Microseconds(const GTimeVal *time)
{
    return time ? (gint64)time->tv_sec * G_USEC_PER_SEC + time->tv_usec : g_get_real_time();
}

static gboolean AdvanceIter(GdkPixbufAnimationIter *iterator, const GTimeVal *now)
{
    FmtAnimationIter *it = (FmtAnimationIter *)iterator;
    FmtAnimation *a = it->animation;
    gint64 elapsed = (Microseconds(now) - it->start) / 1000;
    guint old = it->frame;
    gboolean oldEnded = it->ended;
    if (elapsed < 0) { /* the clock went back: start again from now */
        it->start = Microseconds(now);
        elapsed = 0;
    }
    gint64 loop = a->loading ? 0 : elapsed / a->totalTime;
    gint64 position = a->loading ? MIN(elapsed, a->totalTime - 1) : elapsed % a->totalTime;
    it->ended = a->loops != 0 && loop >= a->loops;
    if (it->ended) {
        it->frame = a->frames->len - 1;
        return old != it->frame || !oldEnded;
    }
    it->frame = 0;
    while (it->frame + 1 < a->frames->len &&
           position >= g_array_index(a->frames, AnimationFrame, it->frame + 1).elapsed)
        it->frame++;
    return old != it->frame;
}

static GdkPixbufAnimationIter *GetIter(GdkPixbufAnimation *animation, const GTimeVal *start)
{
    FmtAnimationIter *it = g_object_new(fmt_animation_iter_get_type(), NULL);
    it->animation = g_object_ref((FmtAnimation *)animation);
    it->start = Microseconds(start);
    AdvanceIter(&it->parent, start);
    return &it->parent;
}

static void fmt_animation_class_init(FmtAnimationClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = FinalizeAnimation;
    klass->is_static_image = IsStaticImage;
    klass->get_static_image = GetStaticImage;
    klass->get_size = GetAnimationSize;
    klass->get_iter = GetIter;
}

static void fmt_animation_iter_init(FmtAnimationIter *it)
{
    (void)it;
}

static void FinalizeIter(GObject *object)
{
    g_object_unref(((FmtAnimationIter *)object)->animation);
    G_OBJECT_CLASS(fmt_animation_iter_parent_class)->finalize(object);
}

static int GetDelayTime(GdkPixbufAnimationIter *iterator)
{
    FmtAnimationIter *it = (FmtAnimationIter *)iterator;
    if (it->ended) return -1;
    return g_array_index(it->animation->frames, AnimationFrame, it->frame).delay;
}

static GdkPixbuf *GetIterPixbuf(GdkPixbufAnimationIter *iterator)
{
    FmtAnimationIter *it = (FmtAnimationIter *)iterator;
    return g_array_index(it->animation->frames, AnimationFrame, it->frame).pixbuf;
}

static gboolean OnLoadingFrame(GdkPixbufAnimationIter *iterator)
{
    FmtAnimationIter *it = (FmtAnimationIter *)iterator;
    return it->animation->loading && it->frame + 1 == it->animation->frames->len;
}

static void fmt_animation_iter_class_init(FmtAnimationIterClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = FinalizeIter;
    klass->get_delay_time = GetDelayTime;
    klass->get_pixbuf = GetIterPixbuf;
    klass->on_currently_loading_frame = OnLoadingFrame;
    klass->advance = AdvanceIter;
}

/* Frame index of the animation from the page (replacing the stand-in for a page being loaded), by
   gdk-pixbuf's GIF rules: a delay of 0 plays as 100 ms, none faster than 20 ms; a loop count N
   repeats N times after the first play, 0 for ever, and a file without one plays once. */
static void SetFrame(FmtAnimation *a, guint index, GdkPixbuf *pixbuf, const ModulePage *page)
{
    AnimationFrame frame;
    int delay = (int)IntProperty(page, PROP_DLAY, 0) * 10;
    const Property *loop = FindProperty(page, PROP_LOOP);
    frame.pixbuf = pixbuf;
    frame.delay = delay == 0 ? 100 : MAX(delay, 20);
    if (index < a->frames->len) {
        AnimationFrame *old = &g_array_index(a->frames, AnimationFrame, index);
        a->totalTime -= old->delay;
        g_object_unref(old->pixbuf);
        g_array_remove_index(a->frames, index);
    }
    frame.elapsed = a->totalTime;
    a->totalTime += frame.delay;
    g_array_append_val(a->frames, frame);
    if (loop && loop->Type == PROP_INT) a->loops = loop->Value == 0 ? 0 : (int)loop->Value + 1;
}

/* ---- loading ---- */

typedef struct {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    GByteArray *bytes; /* GIF and JNG: the whole file; PNG and JPEG: what the worker has not taken */

    /* The worker and what it shares with the caller's thread, under lock. */
    GThread *worker;
    GMutex lock;
    GCond changed;
    gsize taken;       /* bytes of `bytes` the worker has read */
    gboolean ended;    /* no more bytes will come */
    gboolean waiting;  /* the worker is blocked in Read for more bytes */
    gboolean finished; /* the module's decode has returned */
    gboolean pageKnown;
    uint32_t answer;
    guint rowsDone; /* rows the module has reported finished */
    guint rowsWritten; /* JPEG: rows the module has moved into the bitmap, the last one included */
    ModulePage page;

    /* The caller's side. */
    GdkPixbuf *pixbuf;
    guint rowsShown;
    gboolean stopped; /* the size callback asked for nothing */
    FmtAnimation *animation; /* GIF: shown once its first page is complete */
    gsize lookedAt;          /* GIF: bytes gathered when the pages were last counted */
    guint8 tail[12];         /* the last bytes that came, oldest first */
    gsize received;
    GByteArray *header;    /* JPEG: the bytes the worker took, until the frame header is found */
    int frameComponents;   /* JPEG: the frame header's component count; 0 while unknown or none */
} LoadContext;

/* A JPEG frame header's component count from the file's first bytes: -1 until they reach it, 0
   when the file has none before its first scan (or is no JPEG). */
static int FrameComponents(const guint8 *b, gsize n)
{
    gsize at = 2;
    while (at + 4 <= n) {
        guint8 marker = b[at + 1];
        if (b[at] != 0xFF) return 0;
        if (marker == 0xFF) { /* fill byte */
            at++;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return at + 9 < n ? b[at + 9] : -1;
        if (marker == 0xDA) return 0;
        at += 2 + ((gsize)b[at + 2] << 8 | b[at + 3]);
    }
    return -1;
}

/* gdk-pixbuf's JPEG loader gives a CMYK file a pixbuf with alpha, and programs (its own tests among
   them) count on it; the module hands over RGB, so the loader looks at the frame header itself, in
   the bytes as the worker takes them. A header beyond the first MiB is not looked for. */
static void LookForFrameHeader(LoadContext *c, const guint8 *bytes, gsize n)
{
    int components;
    if (FMT_LOADER_KIND != FMT_KIND_JPEG || !c->header) return;
    g_byte_array_append(c->header, bytes, (guint)n);
    components = FrameComponents(c->header->data, c->header->len);
    if (components < 0 && c->header->len < (1u << 20)) return;
    c->frameComponents = MAX(components, 0);
    g_byte_array_unref(c->header);
    c->header = NULL;
}

static uint32_t FMT_CALL ReadStreamed(uint8_t *buffer, uint32_t length, void *context)
{
    LoadContext *c = context;
    gsize n;
    g_mutex_lock(&c->lock);
    while (c->taken == c->bytes->len && !c->ended) {
        c->waiting = TRUE;
        g_cond_broadcast(&c->changed);
        g_cond_wait(&c->changed, &c->lock);
    }
    c->waiting = FALSE;
    n = MIN((gsize)length, c->bytes->len - c->taken);
    memcpy(buffer, c->bytes->data + c->taken, n);
    c->taken += n;
    LookForFrameHeader(c, buffer, n);
    g_mutex_unlock(&c->lock);
    return (uint32_t)n;
}

/* PNG reports each row before decoding it (passes of an interlaced image after each pass), JPEG
   each row before moving it into the bitmap. */
static uint32_t FMT_CALL NoteProgress(uint32_t phase, uint32_t value, void *context)
{
    LoadContext *c = context;
    guint done;
    if (phase != PROGRESS_STEP) return 1;
    if (FMT_LOADER_KIND == FMT_KIND_JPEG)
        done = value > 0 ? value - 1 : 0;
    else
        done = IntProperty(&c->page, PROP_INRL, 0) ? c->page.info.Height : value;
    g_mutex_lock(&c->lock);
    c->rowsDone = MIN(done, c->page.info.Height);
    c->rowsWritten = MIN(value, c->page.info.Height);
    g_mutex_unlock(&c->lock);
    return 1;
}

/* The rows of a damaged page up to the last one the module wrote: it leaves the rows it could not
   decode as they were, zero, and gdk-pixbuf's own loaders show only the rows they decoded. A decoded
   row of zeros at the end stays as the pixbuf was prepared, black. */
static guint DecodedRows(const ModulePage *page)
{
    gsize rowBytes = ((gsize)page->info.Width * PixelBits(page->info.PixelKind) + 7) / 8;
    guint rows = page->info.Height;
    for (; rows > 0; rows--) {
        const guint8 *row = page->bits + (gsize)(rows - 1) * page->stride;
        if (rowBytes && (row[0] || memcmp(row, row + 1, rowBytes - 1))) break;
    }
    return rows;
}

static gpointer RunDecode(gpointer data)
{
    LoadContext *c = data;
    HostFunctions f;
    PageInfo info;
    FmtHandle handle;
    uint32_t answer;
    memset(&f, 0, sizeof f);
    f.IoContext = c;
    f.Read = ReadStreamed;
    f.Progress = NoteProgress;
    f.ProgressContext = c;
    handle = fmt_CreateInterface(FMT_LOADER_KIND, HANDLE_OPTIONS, &f);
    answer = handle ? fmt_GetPageInfo(handle, 0, &info) : FMT_ERR_FAILED;
    if (!FMT_IS_ERROR(answer)) {
        g_mutex_lock(&c->lock);
        c->page.info = info;
        c->page.opaqueAlpha = c->frameComponents == 4;
        if (!AllocatePage(&c->page)) answer = FMT_ERR_FAILED;
        c->pageKnown = !FMT_IS_ERROR(answer);
        g_mutex_unlock(&c->lock);
    }
    if (!FMT_IS_ERROR(answer))
        answer = fmt_DecodePage(handle, 0, c->page.bits, c->page.palette, &c->page.colours, &c->page.properties,
                                &c->page.flags);
    if (handle) fmt_DestroyInterface(handle);
    g_mutex_lock(&c->lock);
    c->answer = answer;
    c->finished = TRUE;
    if (!(c->page.flags & PAGE_DAMAGED))
        c->rowsDone = c->page.info.Height;
    else
        c->rowsDone = FMT_LOADER_KIND == FMT_KIND_JPEG ? c->rowsWritten : DecodedRows(&c->page);
    g_cond_broadcast(&c->changed);
    g_mutex_unlock(&c->lock);
    return NULL;
}

/* The size callback, then a pixbuf of the page's size for the prepared callback; FALSE when the
   caller wants no pixels. */
static gboolean PreparePixbuf(LoadContext *c, const ModulePage *page, GdkPixbufAnimation *animation, GError **error)
{
    const PageInfo *info = &page->info;
    int width = (int)info->Width, height = (int)info->Height;
    if (c->sizeFunc) {
        c->sizeFunc(&width, &height, c->userData);
        if (width == 0 || height == 0) {
            c->stopped = TRUE;
            return FALSE;
        }
    }
    c->pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, PixbufChannels(page) == 4, 8, (int)info->Width, (int)info->Height);
    if (!c->pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a %u x %u image", info->Width, info->Height);
        return FALSE;
    }
    gdk_pixbuf_fill(c->pixbuf, 0);
    if (c->preparedFunc) c->preparedFunc(c->pixbuf, animation, c->userData);
    return TRUE;
}

/* PNG hands its palette over after the rows (JPEG's grey ramp comes first): until then grey levels
   stand for themselves. */
static gboolean PaletteToCome(const LoadContext *c)
{
    return FMT_LOADER_KIND == FMT_KIND_PNG && !c->finished && UsesPalette(c->page.info.PixelKind);
}

/* Rows the worker finished since the last call reach the updated callback; the worker is blocked
   or done while this runs. */
static gboolean ShowDecodedRows(LoadContext *c, GError **error)
{
    guint done;
    if (c->stopped || !c->pageKnown) return TRUE;
    if (!c->pixbuf && !PreparePixbuf(c, &c->page, NULL, error)) return c->stopped;
    done = c->rowsDone;
    if (done <= c->rowsShown) return TRUE;
    ConvertRows(&c->page, c->pixbuf, c->rowsShown, done, PaletteToCome(c));
    if (c->updatedFunc)
        c->updatedFunc(c->pixbuf, 0, (int)c->rowsShown, (int)c->page.info.Width, (int)(done - c->rowsShown),
                       c->userData);
    c->rowsShown = done;
    return TRUE;
}

/* The rows a damaged JPEG's data did not reach, which the module leaves out: libjpeg decodes them
   from zero coefficients, the middle level of every component, and gdk-pixbuf's own JPEG loader
   shows them so. That is grey 128, and 64 for CMYK (128 of both ink and black). */
static void ShowMissingJpegRows(LoadContext *c)
{
    guint8 level = c->page.opaqueAlpha ? 64 : 128;
    guint channels = PixbufChannels(&c->page), height = c->page.info.Height;
    guint8 *out = gdk_pixbuf_get_pixels(c->pixbuf);
    int outStride = gdk_pixbuf_get_rowstride(c->pixbuf);
    if (c->rowsShown >= height) return;
    for (guint y = c->rowsShown; y < height; y++) {
        guint8 *o = out + (gsize)y * outStride;
        for (guint x = 0; x < c->page.info.Width; x++, o += channels) {
            o[0] = o[1] = o[2] = level;
            if (channels == 4) o[3] = 255;
        }
    }
    if (c->updatedFunc)
        c->updatedFunc(c->pixbuf, 0, (int)c->rowsShown, (int)c->page.info.Width, (int)(height - c->rowsShown),
                       c->userData);
    c->rowsShown = height;
}

/* Hands the gathered bytes (all of them once ended) to the worker and waits until it wants more. */
static void FeedWorker(LoadContext *c)
{
    g_mutex_lock(&c->lock);
    if (c->taken > 0 && c->waiting) {
        g_byte_array_remove_range(c->bytes, 0, (guint)c->taken);
        c->taken = 0;
    }
    g_cond_broadcast(&c->changed);
    while (!c->finished && !(c->waiting && c->taken == c->bytes->len)) g_cond_wait(&c->changed, &c->lock);
    g_mutex_unlock(&c->lock);
}

static gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                          GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error)
{
    LoadContext *c = g_new0(LoadContext, 1);
    c->sizeFunc = sizeFunc;
    c->preparedFunc = preparedFunc;
    c->updatedFunc = updatedFunc;
    c->userData = userData;
    c->bytes = g_byte_array_new();
    if (FMT_LOADER_KIND == FMT_KIND_JPEG) c->header = g_byte_array_new();
    g_mutex_init(&c->lock);
    g_cond_init(&c->changed);
    if (Streams()) {
        c->worker = g_thread_try_new("fmtplug-decode", RunDecode, c, error);
        if (!c->worker) {
            g_byte_array_unref(c->bytes);
            if (c->header) g_byte_array_unref(c->header);
            g_free(c);
            return NULL;
        }
    }
    return c;
}

/* The decode's answer as the load's. */
static gboolean ReportAnswer(uint32_t answer, GError **error)
{
    if (!FMT_IS_ERROR(answer)) return TRUE;
    SetModuleError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the module could not read the image", answer);
    return FALSE;
}

/* A damaged page keeps what could be read in the pixbuf. As gdk-pixbuf's own loaders do, a cut-off
   PNG or JPEG loads with the rows it holds, and a JPEG with corrupt data too (libjpeg only warns
   of it); a PNG whose data is corrupt, and a JNG, say the image is corrupt. */
static gboolean ReportDamage(uint32_t flags, gboolean cutOff, GError **error)
{
    if (!(flags & PAGE_DAMAGED)) return TRUE;
    if (FMT_LOADER_KIND == FMT_KIND_JPEG || (FMT_LOADER_KIND == FMT_KIND_PNG && cutOff)) {
        g_debug("the image data is cut off or damaged: the rows that could be read are shown");
        return TRUE;
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the image data is cut off or damaged: the rows that could be read are shown");
    return FALSE;
}

static gboolean DecodeAnimation(LoadContext *c, gboolean complete, GError **error);

static void KeepTail(LoadContext *c, const guchar *buf, guint size)
{
    gsize keep = MIN((gsize)size, sizeof c->tail);
    memmove(c->tail, c->tail + keep, sizeof c->tail - keep);
    memcpy(c->tail + sizeof c->tail - keep, buf + size - keep, keep);
    c->received += size;
}

/* A PNG whose bytes end before its IEND chunk is cut off; one that ends with it has corrupt data. */
static gboolean CutOff(const LoadContext *c)
{
    static const guint8 IEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return FMT_LOADER_KIND != FMT_KIND_PNG || c->received < sizeof IEND || memcmp(c->tail, IEND, sizeof IEND);
}

static gboolean LoadIncrement(gpointer context, const guchar *buf, guint size, GError **error)
{
    LoadContext *c = context;
    gboolean full;
    g_mutex_lock(&c->lock);
    if (!c->finished) g_byte_array_append(c->bytes, buf, size);
    KeepTail(c, buf, size);
    full = c->bytes->len - c->taken >= BATCH_BYTES;
    g_mutex_unlock(&c->lock);
    /* Counting a GIF's pages reads all that came; doing so again only once a sixteenth more has
       come keeps the work linear in the file's size. */
    if (FMT_LOADER_KIND == FMT_KIND_GIF && !c->animation &&
        c->bytes->len >= c->lookedAt + MAX(4096, c->lookedAt / 16)) {
        c->lookedAt = c->bytes->len;
        return DecodeAnimation(c, FALSE, error);
    }
    if (!Streams() || !full) return TRUE;
    FeedWorker(c);
    if (!ShowDecodedRows(c, error)) return FALSE;
    return !(c->finished && FMT_IS_ERROR(c->answer)) || ReportAnswer(c->answer, error);
}

static gboolean StopStreamedLoad(LoadContext *c, GError **error)
{
    g_mutex_lock(&c->lock);
    c->ended = TRUE;
    g_mutex_unlock(&c->lock);
    FeedWorker(c);
    g_thread_join(c->worker);
    if (!ShowDecodedRows(c, error)) return FALSE;
    if (c->stopped) return TRUE;
    if (c->pixbuf && UsesPalette(c->page.info.PixelKind) && FMT_LOADER_KIND == FMT_KIND_PNG) {
        /* again, through the palette that came after the rows */
        ConvertRows(&c->page, c->pixbuf, 0, c->rowsShown, FALSE);
        if (c->updatedFunc && c->rowsShown)
            c->updatedFunc(c->pixbuf, 0, 0, (int)c->page.info.Width, (int)c->rowsShown, c->userData);
    }
    if (c->pixbuf && FMT_LOADER_KIND == FMT_KIND_JPEG && (c->page.flags & PAGE_DAMAGED)) ShowMissingJpegRows(c);
    if (c->pixbuf) SetPixbufOptions(c->pixbuf, &c->page);
    return ReportAnswer(c->answer, error) && ReportDamage(c->page.flags, CutOff(c), error);
}

/* A JNG's one page from memory. */
static gboolean DecodeSinglePage(LoadContext *c, FmtHandle handle, GError **error)
{
    uint32_t answer = fmt_GetPageInfo(handle, 0, &c->page.info);
    if (FMT_IS_ERROR(answer)) return ReportAnswer(answer, error);
    if (!AllocatePage(&c->page)) return ReportAnswer(FMT_ERR_FAILED, error);
    answer = fmt_DecodePage(handle, 0, c->page.bits, c->page.palette, &c->page.colours, &c->page.properties,
                            &c->page.flags);
    if (FMT_IS_ERROR(answer)) return ReportAnswer(answer, error);
    if (!PreparePixbuf(c, &c->page, NULL, error)) return c->stopped;
    ConvertRows(&c->page, c->pixbuf, 0, c->page.info.Height, FALSE);
    SetPixbufOptions(c->pixbuf, &c->page);
    if (c->updatedFunc)
        c->updatedFunc(c->pixbuf, 0, 0, (int)c->page.info.Width, (int)c->page.info.Height, c->userData);
    return ReportDamage(c->page.flags, FALSE, error);
}

/* Decodes up to count pages of a GIF into pages (count entries, zeroed); the pages decoded or an
   error answer. */
static uint32_t DecodeGifPages(FmtHandle handle, const PageInfo *screen, uint32_t count, ModulePage *pages)
{
    uint8_t **bitmaps = g_new0(uint8_t *, count), **palettes = g_new0(uint8_t *, count);
    uint32_t **colourCounts = g_new0(uint32_t *, count), *flags = g_new0(uint32_t, count);
    PageProperties **lists = g_new0(PageProperties *, count);
    uint32_t answer = 0;
    for (uint32_t i = 0; i < count; i++) {
        pages[i].info = *screen;
        if (!AllocatePage(&pages[i])) answer = FMT_ERR_FAILED;
        bitmaps[i] = pages[i].bits;
        palettes[i] = pages[i].palette;
        colourCounts[i] = &pages[i].colours;
        lists[i] = &pages[i].properties;
    }
    if (!FMT_IS_ERROR(answer))
        answer = fmt_DecodeAllPages(handle, count, bitmaps, palettes, colourCounts, lists, flags);
    for (uint32_t i = 0; i < count; i++) pages[i].flags = flags[i];
    g_free(bitmaps);
    g_free(palettes);
    g_free(colourCounts);
    g_free(flags);
    g_free(lists);
    return FMT_IS_ERROR(answer) ? answer : count;
}

/* A GIF handle over the bytes gathered so far, with its page count and screen; null on error. */
static FmtHandle OpenGif(MemoryStream *m, HostFunctions *f, uint32_t *count, PageInfo *screen, uint32_t *answer)
{
    FmtHandle handle;
    memset(f, 0, sizeof *f);
    f->IoContext = m;
    f->Read = ReadMemory;
    f->Seek = SeekMemory;
    handle = fmt_CreateInterface(FMT_KIND_GIF, HANDLE_OPTIONS, f);
    *answer = handle ? fmt_GetPagesCount(handle) : FMT_ERR_FAILED;
    if (!FMT_IS_ERROR(*answer) && *answer == 0) *answer = FMT_ERR_DATA;
    if (!FMT_IS_ERROR(*answer)) {
        *count = *answer;
        *answer = fmt_GetPageInfo(handle, 0, screen);
    }
    if (!FMT_IS_ERROR(*answer) && (guint64)*count * screen->Width * screen->Height > MAX_ANIMATION_PIXELS)
        *answer = FMT_ERR_FAILED;
    if (FMT_IS_ERROR(*answer) && handle) {
        fmt_DestroyInterface(handle);
        handle = NULL;
    }
    return handle;
}

/* Frames first to last of the animation from pages, each reaching the updated callback, the first
   also the prepared callback; FALSE when out of memory. */
static gboolean ShowFrames(LoadContext *c, ModulePage *pages, guint first, guint last, GError **error)
{
    FmtAnimation *a = c->animation;
    for (guint i = first; i < last; i++) {
        GdkPixbuf *pixbuf =
            gdk_pixbuf_new(GDK_COLORSPACE_RGB, HasAlpha(pages[i].info.PixelKind), 8, a->width, a->height);
        if (!pixbuf) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "not enough memory for the animation's frames");
            return FALSE;
        }
        ConvertRows(&pages[i], pixbuf, 0, pages[i].info.Height, FALSE);
        SetFrame(a, i, pixbuf, &pages[i]);
        g_free(pages[i].bits);
        pages[i].bits = NULL;
        if (i == 0 && c->preparedFunc) c->preparedFunc(pixbuf, &a->parent, c->userData);
        if (c->updatedFunc) c->updatedFunc(pixbuf, 0, 0, a->width, a->height, c->userData);
    }
    return TRUE;
}

/* GIF pages from the bytes gathered: complete is FALSE while more may come, when only the first
   page is shown (once a second has begun, the first is whole), followed by a stand-in for the
   page being loaded. */
static gboolean DecodeAnimation(LoadContext *c, gboolean complete, GError **error)
{
    MemoryStream m = {c->bytes->data, c->bytes->len, 0};
    HostFunctions f;
    PageInfo screen;
    uint32_t count = 0, answer, decoded, damaged = 0;
    ModulePage *pages;
    gboolean ok;
    FmtHandle handle = OpenGif(&m, &f, &count, &screen, &answer);
    if (!handle) return !complete || ReportAnswer(answer, error);
    if (!complete && count < 2) {
        fmt_DestroyInterface(handle);
        return TRUE;
    }
    if (!c->animation) {
        int width = (int)screen.Width, height = (int)screen.Height;
        if (c->sizeFunc) c->sizeFunc(&width, &height, c->userData);
        c->stopped = width == 0 || height == 0;
        c->animation = g_object_new(fmt_animation_get_type(), NULL);
        c->animation->width = (int)screen.Width;
        c->animation->height = (int)screen.Height;
    }
    c->animation->loading = !complete;
    if (!complete) count = 1;
    pages = g_new0(ModulePage, count);
    decoded = DecodeGifPages(handle, &screen, count, pages);
    fmt_DestroyInterface(handle);
    ok = !FMT_IS_ERROR(decoded) || ReportAnswer(decoded, error);
    for (uint32_t i = 0; ok && i < count; i++) damaged |= pages[i].flags & PAGE_DAMAGED;
    c->animation->loading = TRUE; /* until the last frame is in */
    if (ok && !c->stopped) ok = ShowFrames(c, pages, complete ? MIN(1u, c->animation->frames->len) : 0, count, error);
    if (ok && !complete && !c->stopped) {
        AnimationFrame *shown = &g_array_index(c->animation->frames, AnimationFrame, 0);
        SetFrame(c->animation, 1, g_object_ref(shown->pixbuf), &pages[0]);
    }
    c->animation->loading = !complete;
    for (uint32_t i = 0; i < count; i++) ReleasePage(&pages[i]);
    g_free(pages);
    if (!ok || !complete || !damaged) return ok;
    g_set_error_literal(error, GDK_PIXBUF_ERROR,
                        count > 1 ? GDK_PIXBUF_ERROR_INCOMPLETE_ANIMATION : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the GIF data is cut off or damaged: the pages that could be read are shown");
    return FALSE;
}

static gboolean StopGatheredLoad(LoadContext *c, GError **error)
{
    MemoryStream m = {c->bytes->data, c->bytes->len, 0};
    HostFunctions f;
    FmtHandle handle;
    gboolean ok;
    if (FMT_LOADER_KIND == FMT_KIND_GIF) return DecodeAnimation(c, TRUE, error);
    memset(&f, 0, sizeof f);
    f.IoContext = &m;
    f.Read = ReadMemory;
    f.Seek = SeekMemory;
    handle = fmt_CreateInterface(FMT_LOADER_KIND, HANDLE_OPTIONS, &f);
    if (!handle) return ReportAnswer(FMT_ERR_FAILED, error);
    ok = DecodeSinglePage(c, handle, error);
    fmt_DestroyInterface(handle);
    return ok;
}

static gboolean StopLoad(gpointer context, GError **error)
{
    LoadContext *c = context;
    gboolean ok = Streams() ? StopStreamedLoad(c, error) : StopGatheredLoad(c, error);
    ReleasePage(&c->page);
    if (c->pixbuf) g_object_unref(c->pixbuf);
    if (c->animation) g_object_unref(c->animation);
    g_byte_array_unref(c->bytes);
    if (c->header) g_byte_array_unref(c->header);
    g_mutex_clear(&c->lock);
    g_cond_clear(&c->changed);
    g_free(c);
    return ok;
}

/* ---- saving ---- */

static gboolean SaveWithErrors(GdkPixbufSaveFunc save, gpointer data, GdkPixbuf *pixbuf, gchar **keys,
                               gchar **values, GError **error);

typedef struct {
    GdkPixbufSaveFunc save;
    gpointer data;
    GError **error;
} CallbackSink;

static uint32_t FMT_CALL WriteToCallback(const uint8_t *buffer, uint32_t length, void *context)
{
    CallbackSink *s = context;
    if (s->error && *s->error) return 0;
    return s->save((const gchar *)buffer, length, s->error, s->data) ? length : 0;
}

static gboolean IsPngFamily(void)
{
    return FMT_LOADER_KIND == FMT_KIND_PNG || FMT_LOADER_KIND == FMT_KIND_JNG;
}

/* Whether the format's saver takes the option: gdk-pixbuf's names ("tEXt::" with any keyword). */
static gboolean IsSaveOptionSupported(const gchar *key)
{
    if (!strcmp(key, "compression")) return FMT_LOADER_KIND == FMT_KIND_PNG;
    if (!strcmp(key, "quality")) return FMT_LOADER_KIND == FMT_KIND_JPEG || FMT_LOADER_KIND == FMT_KIND_JNG;
    if (!strcmp(key, "x-dpi") || !strcmp(key, "y-dpi") || !strcmp(key, "icc-profile"))
        return FMT_LOADER_KIND != FMT_KIND_GIF;
    return g_str_has_prefix(key, "tEXt::") && IsPngFamily();
}

/* A text under its keyword: a slot of the module's table, else appended to the 'TXKV' block. */
static gboolean AddText(PropertyList *list, GByteArray *named, const char *keyword, const char *text, GError **error)
{
    size_t length = strlen(keyword);
    guint slot = 0;
    if (length < 1 || length > 79 || !g_utf8_validate(text, -1, NULL)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "a text needs a keyword of 1 to 79 letters and UTF-8 text (\"tEXt::%s\")", keyword);
        return FALSE;
    }
    while (slot < 11 && strcmp(keyword, TEXT_KEYWORDS[slot])) slot++;
    if (slot < 11) return FmtSetTextProperty(list, PROP_TEXT(slot), text);
    g_byte_array_append(named, (const guint8 *)keyword, (guint)length + 1);
    g_byte_array_append(named, (const guint8 *)text, (guint)strlen(text) + 1);
    return TRUE;
}

/* Reads gdk-pixbuf's save options into properties; FALSE with error for one the module cannot honour. */
static gboolean OptionsToProperties(PropertyList *list, gchar **keys, gchar **values, GError **error)
{
    GByteArray *named = g_byte_array_new();
    gboolean ok = TRUE;
    for (int i = 0; ok && keys && keys[i]; i++) {
        const char *key = keys[i], *value = values[i];
        char *end;
        long number = strtol(value, &end, 10);
        gboolean isNumber = *value && !*end;
        if (!IsSaveOptionSupported(key)) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "the %s saver does not take the option \"%s\"", FORMAT_NAMES[FMT_LOADER_KIND].name, key);
            ok = FALSE;
        } else if (!strcmp(key, "compression")) { /* 'CLEV' is PNG's level, 1 to 10 */
            ok = isNumber && number >= 0 && number <= 9 && FmtSetIntProperty(list, PROP_CLEV, (uint32_t)number + 1);
        } else if (!strcmp(key, "quality")) {
            ok = isNumber && number >= 1 && number <= 100 && FmtSetIntProperty(list, PROP_CLEV, (uint32_t)number);
        } else if (!strcmp(key, "x-dpi") || !strcmp(key, "y-dpi")) {
            ok = isNumber && number > 0 && number <= 65535 &&
                 FmtSetIntProperty(list, key[0] == 'x' ? PROP_DPIX : PROP_DPIY, (uint32_t)number);
        } else if (!strcmp(key, "icc-profile")) {
            /* base64, as gdk-pixbuf's own savers take it; shorter than a profile's header is no profile */
            gsize size = 0;
            guchar *profile = g_base64_decode(value, &size);
            ok = size >= 128 && size <= 0xFFFFFFFFu && FmtSetBlockProperty(list, PROP_ICCP, profile, (uint32_t)size);
            g_free(profile);
        } else {
            ok = AddText(list, named, key + 6, value, error);
        }
        if (!ok && (!error || !*error))
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION, "\"%s\" is not a value for \"%s\"",
                        value, key);
    }
    if (ok && named->len) ok = FmtSetBlockProperty(list, PROP_TEXTS, named->data, named->len);
    g_byte_array_unref(named);
    return ok;
}

/* The pixbuf's pixels as RGB, alpha composed over white as the module's readers compose it. */
static void PixelRgb(const guint8 *p, int channels, guint8 rgb[3])
{
    for (int k = 0; k < 3; k++)
        rgb[k] = channels == 4 ? (guint8)((p[k] * p[3] + 255 * (255 - p[3]) + 127) / 255) : p[k];
}

/* A palette for the pixbuf: its own colours when they fit, else libimagequant's as fmtplug makes one. */
static gboolean MakeIndexed(GdkPixbuf *pixbuf, guint8 *bits, gsize stride, guint8 *palette, uint32_t *colours,
                            GError **error)
{
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
    GHashTable *seen = g_hash_table_new(NULL, NULL);
    uint32_t limit = *colours;
    gboolean fits = TRUE;
    *colours = 0;
    for (int y = 0; fits && y < height; y++)
        for (int x = 0; fits && x < width; x++) {
            guint8 rgb[3];
            gpointer index;
            PixelRgb(pixels + (gsize)y * rowstride + (gsize)x * channels, channels, rgb);
            guint key = 0x1000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
            if (!g_hash_table_lookup_extended(seen, GUINT_TO_POINTER(key), NULL, &index)) {
                fits = *colours < limit;
                if (!fits) break;
                index = GUINT_TO_POINTER(*colours);
                g_hash_table_insert(seen, GUINT_TO_POINTER(key), index);
                palette[4 * *colours] = rgb[2];
                palette[4 * *colours + 1] = rgb[1];
                palette[4 * *colours + 2] = rgb[0];
                ++*colours;
            }
            bits[(gsize)y * stride + x] = (guint8)GPOINTER_TO_UINT(index);
        }
    g_hash_table_destroy(seen);
    if (fits) {
        if (*colours < 2) *colours = 2; /* a page of one colour still gets a table of two */
        return TRUE;
    }
#ifdef FMT_HAVE_IMAGEQUANT
    {
        guint8 *rgba = g_try_malloc((gsize)width * height * 4);
        liq_attr *attr = liq_attr_create();
        liq_image *image = NULL;
        liq_result *result = NULL;
        gboolean ok = FALSE;
        for (int y = 0; rgba && y < height; y++)
            for (int x = 0; x < width; x++) {
                guint8 *o = rgba + ((gsize)y * width + x) * 4;
                PixelRgb(pixels + (gsize)y * rowstride + (gsize)x * channels, channels, o);
                o[3] = 255;
            }
        image = rgba && attr ? liq_image_create_rgba(attr, rgba, width, height, 0) : NULL;
        if (image && liq_set_max_colors(attr, (int)limit) == LIQ_OK &&
            liq_image_quantize(image, attr, &result) == LIQ_OK && liq_set_dithering_level(result, 1.0f) == LIQ_OK) {
            guint8 **rows = g_new(guint8 *, height);
            for (int y = 0; y < height; y++) rows[y] = bits + (gsize)y * stride;
            ok = liq_write_remapped_image_rows(result, image, rows) == LIQ_OK;
            g_free(rows);
        }
        if (ok) {
            const liq_palette *p = liq_get_palette(result);
            *colours = MAX(p->count, 2);
            for (unsigned i = 0; i < p->count; i++) {
                palette[4 * i] = p->entries[i].b;
                palette[4 * i + 1] = p->entries[i].g;
                palette[4 * i + 2] = p->entries[i].r;
            }
        }
        if (result) liq_result_destroy(result);
        if (image) liq_image_destroy(image);
        if (attr) liq_attr_destroy(attr);
        g_free(rgba);
        if (ok) return TRUE;
    }
#endif
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "the image has more colours than a GIF palette holds and no palette could be made");
    return FALSE;
}

/* The pixbuf's pixels as RGB (alpha composed over white) or RGBA, by the kind the save check asked for. */
static void FillRgb(GdkPixbuf *pixbuf, guint8 *bits, gsize stride, uint32_t kind, gboolean rgbOrder)
{
    guint size = kind == PIXEL_RGBA ? 4 : 3;
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const guint8 *p = pixels + (gsize)y * rowstride + (gsize)x * channels;
            guint8 rgb[3], *o = bits + (gsize)y * stride + size * (gsize)x;
            if (size == 4)
                memcpy(rgb, p, 3);
            else
                PixelRgb(p, channels, rgb);
            o[0] = rgb[rgbOrder ? 0 : 2];
            o[1] = rgb[1];
            o[2] = rgb[rgbOrder ? 2 : 0];
            if (size == 4) o[3] = channels == 4 ? p[3] : 255;
        }
}

static gboolean SaveToCallback(GdkPixbufSaveFunc save, gpointer data, GdkPixbuf *pixbuf, gchar **keys,
                               gchar **values, GError **error)
{
    GError *local = NULL;
    gboolean ok = SaveWithErrors(save, data, pixbuf, keys, values, &local);
    if (local) g_propagate_error(error, local);
    return ok && !local;
}

/* error points to a GError the caller owns, so a failed write is seen at once. */
static gboolean SaveWithErrors(GdkPixbufSaveFunc save, gpointer data, GdkPixbuf *pixbuf, gchar **keys,
                               gchar **values, GError **error)
{
    CallbackSink sink = {save, data, error};
    HostFunctions f;
    PageProperties properties = {0, {NULL, 0, 0, 8}};
    uint32_t kind = 0, colours = 0, flags = 0, answer;
    guint8 palette[1024] = {0}, *bits = NULL;
    gsize stride;
    FmtHandle handle = NULL;
    gboolean ok = OptionsToProperties(&properties.List, keys, values, error);
    uint32_t width = (uint32_t)gdk_pixbuf_get_width(pixbuf), height = (uint32_t)gdk_pixbuf_get_height(pixbuf);
    memset(&f, 0, sizeof f);
    f.IoContext = &sink;
    f.Write = WriteToCallback;
    if (ok) {
        /* PNG and JNG keep alpha; JPEG and GIF have it composed over white */
        gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf) && IsPngFamily();
        FmtSetIntProperty(&properties.List, PROP_BPP, FMT_LOADER_KIND == FMT_KIND_GIF ? 8 : alpha ? 32 : 24);
        handle = fmt_CreateInterface(FMT_LOADER_KIND, HANDLE_OPTIONS, &f);
        answer = handle ? fmt_VerifySaveFMT(handle, &properties, &kind, &colours, &flags) : FMT_ERR_FAILED;
        ok = !FMT_IS_ERROR(answer) && (kind == PIXEL_RGB || kind == PIXEL_RGBA || kind == PIXEL_INDEXED);
        if (!ok) SetModuleError(error, GDK_PIXBUF_ERROR_FAILED, "the module refused to save the image", answer);
    }
    if (ok) {
        stride = (gsize)FmtStride(width, FmtPixelBits(kind));
        bits = g_try_malloc0(stride * height);
        ok = bits != NULL;
        if (!ok)
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "not enough memory to save the image");
    }
    if (ok && (kind == PIXEL_RGB || kind == PIXEL_RGBA))
        FillRgb(pixbuf, bits, stride, kind, (flags & PAGE_RGB_ORDER) != 0);
    if (ok && kind == PIXEL_INDEXED) {
        colours = colours ? MIN(colours, 256u) : 256u;
        ok = MakeIndexed(pixbuf, bits, stride, palette, &colours, error);
    }
    if (ok) {
        answer = fmt_EncodePage(handle, &properties, width, height, bits, palette, colours, 0);
        ok = !FMT_IS_ERROR(answer) && !*error;
        if (!ok && !*error)
            SetModuleError(error, GDK_PIXBUF_ERROR_FAILED, "the module could not save the image", answer);
    }
    if (handle) fmt_DestroyInterface(handle);
    FmtClearProperties(&properties.List);
    g_free(bits);
    return ok;
}

static gboolean WriteToFile(const gchar *buffer, gsize count, GError **error, gpointer data)
{
    if (fwrite(buffer, 1, count, data) == count) return TRUE;
    g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "could not write the file");
    return FALSE;
}

static gboolean SaveToFile(FILE *file, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error)
{
    return SaveToCallback(WriteToFile, file, pixbuf, keys, values, error);
}

/* ---- the module's entries ---- */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

void fill_vtable(GdkPixbufModule *module)
{
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
    module->save = SaveToFile;
    module->save_to_callback = SaveToCallback;
    module->is_save_option_supported = IsSaveOptionSupported;
}

/* gdk-pixbuf's pattern for a signature of the module's table: "{7,9}" becomes one byte of any value. */
static GdkPixbufModulePattern *SignaturePatterns(const FormatInfo *format)
{
    GdkPixbufModulePattern *patterns = g_new0(GdkPixbufModulePattern, 2);
    GString *prefix = g_string_new(NULL), *mask = g_string_new(NULL);
    const char *s = (const char *)format->Signature;
    while (s && *s) {
        if (*s == '{' && strchr(s, '}')) {
            s = strchr(s, '}') + 1;
            g_string_append_c(prefix, ' ');
            g_string_append_c(mask, 'x');
            continue;
        }
        g_string_append_c(prefix, *s++);
        g_string_append_c(mask, ' ');
    }
    patterns[0].prefix = g_string_free(prefix, FALSE);
    patterns[0].mask = g_string_free(mask, FALSE);
    patterns[0].relevance = 100;
    return patterns;
}

/* "*.jpg;*.jpe" as gdk-pixbuf's list of extensions. */
static gchar **ExtensionList(const char *patterns)
{
    gchar **list = g_strsplit(patterns ? patterns : "", ";", -1);
    for (gchar **p = list; *p; p++)
        if (g_str_has_prefix(*p, "*.")) memmove(*p, *p + 2, strlen(*p + 2) + 1);
    return list;
}

void fill_info(GdkPixbufFormat *info)
{
    FormatInfo format;
    memset(&format, 0, sizeof format);
    format.Size = sizeof format;
    fmt_GetFormatInfo(FMT_LOADER_KIND, &format);
    info->name = (gchar *)FORMAT_NAMES[FMT_LOADER_KIND].name;
    info->signature = SignaturePatterns(&format);
    info->description = g_strdup_printf("%s (fmtplug)", format.Name ? format.Name : info->name);
    info->mime_types = g_new0(gchar *, 2);
    info->mime_types[0] = (gchar *)FORMAT_NAMES[FMT_LOADER_KIND].mime;
    info->extensions = ExtensionList(format.Extensions);
    /* The module shares nothing between handles and takes no lock, so loads may run on any thread. */
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar *)"other";
}
