/*
 * compare_loaders.c: decodes files with gdk-pixbuf's own loader for their format and with the
 * module's loader (driven directly through its fill_vtable), and compares the pixels, alpha
 * composed over white on both sides as the module composes it.
 *
 * Usage: compare_loaders LOADER.so GDK-FORMAT MAX-DIFFERENCE [--opaque-only] FILE...
 * Prints one line a file (same, within N, differs, refused by one or both) and a summary; exits 1
 * when a file both decode differs by more than MAX-DIFFERENCE. --opaque-only compares only the
 * pixels gdk-pixbuf makes opaque: where a GIF is transparent the module shows the background
 * colour, as its readers compose pages today, and gdk-pixbuf shows nothing.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    GdkPixbuf *pixbuf;
} Loaded;

static void Prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer data)
{
    (void)animation;
    ((Loaded *)data)->pixbuf = g_object_ref(pixbuf);
}

static void Updated(GdkPixbuf *pixbuf, int x, int y, int w, int h, gpointer data)
{
    (void)pixbuf, (void)x, (void)y, (void)w, (void)h, (void)data;
}

/* The module's loader over the whole file in 64 KiB increments; null when it refuses. */
static GdkPixbuf *LoadWithModule(GdkPixbufModule *module, const guint8 *bytes, gsize size, GError **error)
{
    Loaded loaded = {NULL};
    gpointer context = module->begin_load(NULL, Prepared, Updated, &loaded, error);
    gboolean ok = context != NULL;
    for (gsize at = 0; ok && at < size; at += 65536)
        ok = module->load_increment(context, bytes + at, (guint)MIN((gsize)65536, size - at), error);
    if (context) ok = module->stop_load(context, ok ? error : NULL) && ok;
    if (!ok && loaded.pixbuf) g_clear_object(&loaded.pixbuf);
    return loaded.pixbuf;
}

static GdkPixbuf *LoadWithGdk(const char *format, const guint8 *bytes, gsize size, GError **error)
{
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(format, error);
    GdkPixbuf *pixbuf = NULL;
    if (!loader) return NULL;
    if (gdk_pixbuf_loader_write(loader, bytes, size, error) && gdk_pixbuf_loader_close(loader, error))
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    else
        gdk_pixbuf_loader_close(loader, NULL);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

static guint8 OverWhite(const guint8 *p, int channels, int k)
{
    return channels == 4 ? (guint8)((p[k] * p[3] + 255 * (255 - p[3]) + 127) / 255) : p[k];
}

/* The largest difference of a sample, or -1 when the sizes differ. */
static int Difference(GdkPixbuf *a, GdkPixbuf *b, gboolean opaqueOnly)
{
    int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a), worst = 0;
    int ca = gdk_pixbuf_get_n_channels(a), cb = gdk_pixbuf_get_n_channels(b);
    const guint8 *pa = gdk_pixbuf_read_pixels(a), *pb = gdk_pixbuf_read_pixels(b);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b)) return -1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int k = 0; k < 3; k++) {
                const guint8 *sa = pa + (gsize)y * gdk_pixbuf_get_rowstride(a) + (gsize)x * ca;
                const guint8 *sb = pb + (gsize)y * gdk_pixbuf_get_rowstride(b) + (gsize)x * cb;
                if (opaqueOnly && cb == 4 && sb[3] != 255) continue;
                worst = MAX(worst, abs(OverWhite(sa, ca, k) - OverWhite(sb, cb, k)));
            }
    return worst;
}

int main(int argc, char **argv)
{
    GModule *library;
    GdkPixbufModuleFillVtableFunc fill = NULL;
    GdkPixbufModule module = {0};
    int same = 0, close = 0, differ = 0, bothRefuse = 0, moduleRefuses = 0, gdkRefuses = 0;
    if (argc < 4) {
        fprintf(stderr, "usage: %s LOADER.so GDK-FORMAT MAX-DIFFERENCE FILE...\n", argv[0]);
        return 2;
    }
    library = g_module_open(argv[1], G_MODULE_BIND_LOCAL);
    if (!library || !g_module_symbol(library, "fill_vtable", (gpointer *)&fill)) {
        fprintf(stderr, "%s: %s\n", argv[1], g_module_error());
        return 2;
    }
    fill(&module);
    int tolerance = atoi(argv[3]), first = 4;
    gboolean opaqueOnly = argc > 4 && !strcmp(argv[4], "--opaque-only");
    if (opaqueOnly) first++;
    for (int i = first; i < argc; i++) {
        gchar *bytes;
        gsize size;
        GError *ourError = NULL, *gdkError = NULL;
        if (!g_file_get_contents(argv[i], &bytes, &size, NULL)) continue;
        GdkPixbuf *ours = LoadWithModule(&module, (const guint8 *)bytes, size, &ourError);
        GdkPixbuf *theirs = LoadWithGdk(argv[2], (const guint8 *)bytes, size, &gdkError);
        int d = ours && theirs ? Difference(ours, theirs, opaqueOnly) : 0;
        const char *verdict;
        if (!ours && !theirs)
            verdict = "refused by both", bothRefuse++;
        else if (!ours)
            verdict = "refused by the module only", moduleRefuses++;
        else if (!theirs)
            verdict = "refused by gdk-pixbuf only", gdkRefuses++;
        else if (d == 0)
            verdict = "same", same++;
        else if (d > 0 && d <= tolerance)
            verdict = "within tolerance", close++;
        else
            verdict = "DIFFERS", differ++;
        printf("%-60s %s", argv[i], verdict);
        if (d != 0) printf(" (largest difference %d)", d);
        if (!ours && ourError) printf(" [module: %s]", ourError->message);
        printf("\n");
        g_clear_error(&ourError);
        g_clear_error(&gdkError);
        g_clear_object(&ours);
        g_clear_object(&theirs);
        g_free(bytes);
    }
    printf("%d same, %d within %d, %d differ, %d refused by both, %d by the module only, %d by gdk-pixbuf only\n", same,
           close, tolerance, differ, bothRefuse, moduleRefuses, gdkRefuses);
    return differ ? 1 : 0;
}
