/*
 * bench_loaders.c: the module's loader beside gdk-pixbuf's own loader for the same format, each
 * fed the file in 64 KiB pieces as gdk_pixbuf_new_from_file feeds it, best of seven runs.
 * Usage: bench_loaders LOADER.so GDK-FORMAT FILE...  (built with -DFMT_BENCH=ON)
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>
#include <stdio.h>

/* Keeps a reference to the first pixbuf announced; data points to the caller's slot, which must
   start out NULL. Later calls, if any, leave the slot alone. */
static void Prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer data)
{
    (void)animation;
    if (!*(GdkPixbuf **)data) *(GdkPixbuf **)data = g_object_ref(pixbuf);
}

static void Updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer data)
{
    (void)pixbuf, (void)x, (void)y, (void)width, (void)height, (void)data;
}

/* Drives the module through its vtable and returns microseconds. Errors are dropped, so a load
   that fails partway is timed like a complete one. */
static gint64 TimeModule(GdkPixbufModule *module, const guchar *bytes, gsize size)
{
    GdkPixbuf *pixbuf = NULL;
    gint64 start = g_get_monotonic_time();
    gpointer context = module->begin_load(NULL, Prepared, Updated, &pixbuf, NULL);
    /* 150000 bytes go in as pieces of 65536, 65536 and 18928. */
    for (gsize at = 0; context && at < size; at += 65536)
        module->load_increment(context, bytes + at, (guint)MIN((gsize)65536, size - at), NULL);
    /* Must run even after a failed increment, because it frees the context; GIF and JNG do their
       full decode here, so it belongs inside the timed span. */
    if (context) module->stop_load(context, NULL);
    gint64 end = g_get_monotonic_time();
    /* Comes after the clock is read, so dropping this reference is not counted. */
    g_clear_object(&pixbuf);
    return end - start;
}

static gint64 TimeGdk(const char *format, const guchar *bytes, gsize size)
{
    gint64 start = g_get_monotonic_time();
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(format, NULL);
    for (gsize at = 0; loader && at < size; at += 65536)
        gdk_pixbuf_loader_write(loader, bytes + at, MIN((gsize)65536, size - at), NULL);
    if (loader) {
        /* Closing ends the input and lets the loader finish decoding; it has to precede the unref. */
        gdk_pixbuf_loader_close(loader, NULL);
        g_object_unref(loader);
    }
    return g_get_monotonic_time() - start;
}

int main(int argc, char **argv)
{
    GModule *library = argc > 3 ? g_module_open(argv[1], G_MODULE_BIND_LOCAL) : NULL;
    GdkPixbufModuleFillVtableFunc fill = NULL;
    GdkPixbufModule module = {0};
    if (!library || !g_module_symbol(library, "fill_vtable", (gpointer *)&fill)) {
        fprintf(stderr, "usage: %s LOADER.so GDK-FORMAT FILE...\n", argv[0]);
        return 2;
    }
    fill(&module);
    for (int i = 3; i < argc; i++) {
        gchar *bytes;
        gsize size;
        /* Starting at the maximum lets the first run replace it. */
        gint64 ours = G_MAXINT64, theirs = G_MAXINT64;
        if (!g_file_get_contents(argv[i], &bytes, &size, NULL)) continue;
        for (int run = 0; run < 7; run++) {
            /* The two loaders take turns, so a slow spell of the machine tends to touch both. */
            ours = MIN(ours, TimeModule(&module, (const guchar *)bytes, size));
            theirs = MIN(theirs, TimeGdk(argv[2], (const guchar *)bytes, size));
        }
        /* Times of 4000 and 10000 microseconds print as 4.0 ms, 10.0 ms and 2.50 x; below 1 the
           module was slower. */
        printf("%-40s module %7.1f ms   gdk-pixbuf's %-5s %7.1f ms   %.2f x faster\n", argv[i], ours / 1000.0,
               argv[2], theirs / 1000.0, (double)theirs / (double)ours);
        g_free(bytes);
    }
    return 0;
}
