/*
 * randomly_modified.c: the module's loaders on files with random bytes changed, as gdk-pixbuf's
 * pixbuf-randomly-modified test does (which limits its address space, something a sanitizer's
 * shadow memory cannot live with, so the sanitizer build runs this one instead).
 *
 * Usage: randomly_modified LOADER-DIR ROUNDS FILE...
 * Each FILE goes to the loader of its format ROUNDS times, each time with up to 16 bytes of a
 * fresh copy changed (a fixed seed, so a failure repeats), in pieces of 1 to 8192 bytes. A load
 * may fail; it must not crash, leak or touch memory outside its buffers.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>
#include <stdio.h>
#include <string.h>

static void Prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer data)
{
    (void)animation;
    GdkPixbuf **kept = data;
    if (!*kept) *kept = g_object_ref(pixbuf);
}

static void Updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer data)
{
    (void)pixbuf, (void)data;
    g_assert(x >= 0 && y >= 0 && width >= 0 && height >= 0);
}

static const char *FormatOf(const guint8 *bytes, gsize size)
{
    if (size >= 8 && !memcmp(bytes, "\x89PNG", 4)) return "png";
    if (size >= 8 && !memcmp(bytes, "\x8bJNG", 4)) return "jng";
    if (size >= 6 && !memcmp(bytes, "GIF8", 4)) return "gif";
    if (size >= 3 && !memcmp(bytes, "\xff\xd8\xff", 3)) return "jpeg";
    return NULL;
}

static GdkPixbufModule *Loader(const char *dir, const char *format)
{
    static GHashTable *loaders;
    GdkPixbufModule *module;
    if (!loaders) loaders = g_hash_table_new(g_str_hash, g_str_equal);
    module = g_hash_table_lookup(loaders, format);
    if (!module) {
        gchar *path = g_strdup_printf("%s/libpixbufloader-fmtplug-%s.so", dir, format);
        GModule *library = g_module_open(path, G_MODULE_BIND_LOCAL);
        GdkPixbufModuleFillVtableFunc fill = NULL;
        if (!library || !g_module_symbol(library, "fill_vtable", (gpointer *)&fill)) g_error("%s", g_module_error());
        module = g_new0(GdkPixbufModule, 1);
        fill(module);
        g_hash_table_insert(loaders, (gpointer)format, module);
        g_free(path);
    }
    return module;
}

int main(int argc, char **argv)
{
    GRand *rand = g_rand_new_with_seed(20261225);
    int rounds = argc > 2 ? atoi(argv[2]) : 0, loads = 0, loaded = 0;
    if (argc < 4 || rounds <= 0) {
        fprintf(stderr, "usage: %s LOADER-DIR ROUNDS FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 3; i < argc; i++) {
        gchar *original;
        gsize size;
        const char *format;
        if (!g_file_get_contents(argv[i], &original, &size, NULL)) continue;
        format = FormatOf((const guint8 *)original, size);
        if (!format) {
            g_free(original);
            continue;
        }
        GdkPixbufModule *module = Loader(argv[1], format);
        for (int r = 0; r < rounds; r++) {
            guint8 *bytes = g_memdup2(original, size);
            GdkPixbuf *pixbuf = NULL;
            GError *error = NULL;
            int changes = g_rand_int_range(rand, 1, 17);
            for (int c = 0; c < changes; c++)
                bytes[g_rand_int_range(rand, 0, (gint32)size)] = (guint8)g_rand_int_range(rand, 0, 256);
            gsize piece = (gsize)g_rand_int_range(rand, 1, 8193);
            gpointer context = module->begin_load(NULL, Prepared, Updated, &pixbuf, &error);
            gboolean ok = context != NULL;
            for (gsize at = 0; ok && at < size; at += piece)
                ok = module->load_increment(context, bytes + at, (guint)MIN(piece, size - at), &error);
            if (context) ok = module->stop_load(context, ok ? &error : NULL) && ok;
            loads++;
            loaded += ok;
            g_clear_error(&error);
            g_clear_object(&pixbuf);
            g_free(bytes);
        }
        g_free(original);
    }
    printf("%d loads of modified files, %d answered success, none crashed\n", loads, loaded);
    g_rand_free(rand);
    return 0;
}
