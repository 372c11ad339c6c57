/*
 * prefer_fmtplug.c: preloaded into programs of gdk-pixbuf (its installed tests, the thumbnailer)
 * so that content sniffing reaches the module's loaders.
 *
 * Debian's gdk-pixbuf has PNG and JPEG loaders built in, listed ahead of every loader of
 * loaders.cache, and the first loader claiming a file's MIME type reads it. Taking the MIME types
 * from the built-in formats the module serves makes sniffed loads (gdk_pixbuf_new_from_file, the
 * loader without a type) use the module; a program asking for "png" or "jpeg" by name still gets
 * the built-in loader, since gdk-pixbuf answers those names with it whatever loaders.cache says.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <string.h>

static gboolean IsModuleFormat(const GdkPixbufFormat *format)
{
    return format->description && strstr(format->description, "(fmtplug)") != NULL;
}

static gboolean SharesMimeType(const GdkPixbufFormat *a, const GdkPixbufFormat *b)
{
    for (gchar **x = a->mime_types; x && *x; x++)
        for (gchar **y = b->mime_types; y && *y; y++)
            if (!strcmp(*x, *y)) return TRUE;
    return FALSE;
}

__attribute__((constructor)) static void PreferModuleLoaders(void)
{
    static gchar *none[] = {NULL};
    static GdkPixbufModulePattern noPattern[] = {{NULL, NULL, 0}};
    GSList *formats = gdk_pixbuf_get_formats();
    for (GSList *a = formats; a; a = a->next) {
        GdkPixbufFormat *other = a->data;
        if (IsModuleFormat(other)) continue;
        for (GSList *b = formats; b; b = b->next)
            if (IsModuleFormat(b->data) && SharesMimeType(other, b->data)) {
                other->mime_types = none;
                other->signature = noPattern;
                break;
            }
    }
    g_slist_free(formats);
}
