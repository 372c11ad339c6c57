/*
 * loader_behaviour.c: the module's loaders driven directly through their vtables, for what
 * gdk-pixbuf's own tests reach only by name (which Debian answers with its built-in loaders).
 *
 * Usage: loader_behaviour LOADER-DIR CORPUS BENCH
 * - incremental loading: a large PNG and JPEG fed in 64 KiB pieces reach area_updated in order,
 *   row after row, some while data is still coming, with the pixels of a load in one piece;
 * - animation: a GIF's frames, delays and loop count against gdk-pixbuf's own GIF loader;
 * - saving: every format with gdk-pixbuf's option names, read back; unknown options refused;
 * - metadata: comments, orientation and texts under gdk-pixbuf's option names; cut-off files;
 * - alpha: saved and read back.
 */
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <glib/gstdio.h>
#include <gmodule.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures;

#define CHECK(condition, ...)                                                                                    \
    do {                                                                                                         \
        if (!(condition)) {                                                                                      \
            failures++;                                                                                          \
            printf("FAILED %s:%d: ", __FILE__, __LINE__);                                                        \
            printf(__VA_ARGS__);                                                                                 \
            printf("\n");                                                                                        \
        }                                                                                                        \
    } while (0)

typedef struct {
    GdkPixbuf *pixbuf;
    GdkPixbufAnimation *animation;
    int nextRow;         /* rows updated so far, in order */
    int updatesWhileFed; /* updates during load_increment, before stop_load */
    gboolean feeding;
    gboolean outOfOrder;
} Observed;

static void Prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer data)
{
    Observed *o = data;
    o->pixbuf = g_object_ref(pixbuf);
    if (animation) o->animation = g_object_ref(animation);
}

static void Updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer data)
{
    Observed *o = data;
    (void)pixbuf, (void)x, (void)width;
    if (o->animation) return;
    if (y == 0 && height == gdk_pixbuf_get_height(o->pixbuf)) {  /* a whole-image update at the end */
        o->nextRow = MAX(o->nextRow, height);
        return;
    }
    if (y != o->nextRow) o->outOfOrder = TRUE;
    o->nextRow = y + height;
    if (o->feeding) o->updatesWhileFed++;
}

static GdkPixbufModule *Load(const char *dir, const char *format)
{
    gchar *path = g_strdup_printf("%s/libpixbufloader-fmtplug-%s.so", dir, format);
    GModule *library = g_module_open(path, G_MODULE_BIND_LOCAL);
    GdkPixbufModuleFillVtableFunc fill = NULL;
    GdkPixbufModule *module = g_new0(GdkPixbufModule, 1);
    if (!library || !g_module_symbol(library, "fill_vtable", (gpointer *)&fill)) {
        printf("%s: %s\n", path, g_module_error());
        exit(2);
    }
    fill(module);
    g_free(path);
    return module;
}

static gboolean Feed(GdkPixbufModule *module, const guint8 *bytes, gsize size, gsize piece, Observed *o)
{
    GError *error = NULL;
    gpointer context = module->begin_load(NULL, Prepared, Updated, o, &error);
    gboolean ok = context != NULL;
    o->feeding = TRUE;
    for (gsize at = 0; ok && at < size; at += piece)
        ok = module->load_increment(context, bytes + at, (guint)MIN(piece, size - at), &error);
    o->feeding = FALSE;
    if (context) ok = module->stop_load(context, ok ? &error : NULL) && ok;
    if (error) printf("  load: %s\n", error->message);
    g_clear_error(&error);
    return ok;
}

static gboolean SamePixels(GdkPixbuf *a, GdkPixbuf *b)
{
    int rows = gdk_pixbuf_get_height(a), bytes = gdk_pixbuf_get_width(a) * gdk_pixbuf_get_n_channels(a);
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || rows != gdk_pixbuf_get_height(b)) return FALSE;
    for (int y = 0; y < rows; y++)
        if (memcmp(gdk_pixbuf_read_pixels(a) + (gsize)y * gdk_pixbuf_get_rowstride(a),
                   gdk_pixbuf_read_pixels(b) + (gsize)y * gdk_pixbuf_get_rowstride(b), bytes))
            return FALSE;
    return TRUE;
}

/* The largest difference of a sample between two RGB pixbufs of one size. */
static int LargestDifference(GdkPixbuf *a, GdkPixbuf *b)
{
    int worst = 0, bytes = gdk_pixbuf_get_width(a) * 3;
    for (int y = 0; y < gdk_pixbuf_get_height(a); y++) {
        const guint8 *p = gdk_pixbuf_read_pixels(a) + (gsize)y * gdk_pixbuf_get_rowstride(a);
        const guint8 *q = gdk_pixbuf_read_pixels(b) + (gsize)y * gdk_pixbuf_get_rowstride(b);
        for (int i = 0; i < bytes; i++) worst = MAX(worst, abs(p[i] - q[i]));
    }
    return worst;
}

static void TestIncremental(const char *dir, const char *format, const char *file)
{
    GdkPixbufModule *module = Load(dir, format);
    gchar *bytes;
    gsize size;
    Observed pieces = {0}, whole = {0};
    if (!g_file_get_contents(file, &bytes, &size, NULL)) {
        CHECK(FALSE, "cannot read %s", file);
        return;
    }
    CHECK(Feed(module, (guint8 *)bytes, size, 65536, &pieces), "%s in 64 KiB pieces did not load", file);
    CHECK(Feed(module, (guint8 *)bytes, size, size, &whole), "%s in one piece did not load", file);
    if (pieces.pixbuf && whole.pixbuf) {
        int height = gdk_pixbuf_get_height(pieces.pixbuf);
        CHECK(!pieces.outOfOrder, "%s: rows were updated out of order", file);
        CHECK(pieces.nextRow == height, "%s: updates reached row %d of %d", file, pieces.nextRow, height);
        CHECK(pieces.updatesWhileFed > 1, "%s: %d updates while data came (rows should show as they arrive)", file,
              pieces.updatesWhileFed);
        CHECK(SamePixels(pieces.pixbuf, whole.pixbuf), "%s: pieces and one piece give other pixels", file);
        /* rows shown while the data came are final: against gdk-pixbuf's own loader, within its rounding */
        GdkPixbuf *theirs = gdk_pixbuf_new_from_file(file, NULL);
        CHECK(theirs && gdk_pixbuf_get_n_channels(theirs) == 3 &&
                  gdk_pixbuf_get_width(theirs) == gdk_pixbuf_get_width(pieces.pixbuf) &&
                  LargestDifference(pieces.pixbuf, theirs) <= 1,
              "%s: the rows shown as they came differ from gdk-pixbuf's own loader's", file);
        g_clear_object(&theirs);
        printf("%s: %d row updates while the data came, rows in order\n", file, pieces.updatesWhileFed);
    }
    g_clear_object(&pieces.pixbuf);
    g_clear_object(&whole.pixbuf);
    g_free(bytes);
}

/* Frames, delays and the end of the loop, against gdk-pixbuf's own GIF loader (the system's cache). */
static void TestAnimation(const char *dir, const char *file)
{
    GdkPixbufModule *module = Load(dir, "gif");
    gchar *bytes;
    gsize size;
    Observed ours = {0};
    GError *error = NULL;
    GdkPixbufAnimation *theirs = gdk_pixbuf_animation_new_from_file(file, &error);
    if (!g_file_get_contents(file, &bytes, &size, NULL) || !theirs) {
        CHECK(FALSE, "cannot read %s: %s", file, error ? error->message : "");
        return;
    }
    CHECK(Feed(module, (guint8 *)bytes, size, 4096, &ours), "%s did not load", file);
    CHECK(ours.animation != NULL, "%s: no animation", file);
    if (ours.animation) {
        GTimeVal time = {0, 0};
        GdkPixbufAnimationIter *a = gdk_pixbuf_animation_get_iter(ours.animation, &time);
        GdkPixbufAnimationIter *b = gdk_pixbuf_animation_get_iter(theirs, &time);
        int frames = 0;
        CHECK(!gdk_pixbuf_animation_is_static_image(ours.animation), "%s: a static image", file);
        for (; frames < 200; frames++) {
            int da = gdk_pixbuf_animation_iter_get_delay_time(a), db = gdk_pixbuf_animation_iter_get_delay_time(b);
            CHECK(da == db, "%s: frame %d lasts %d ms, gdk-pixbuf says %d", file, frames, da, db);
            if (da < 0 || db < 0 || da != db) break;
            g_time_val_add(&time, da * 1000);
            gdk_pixbuf_animation_iter_advance(a, &time);
            gdk_pixbuf_animation_iter_advance(b, &time);
        }
        printf("%s: %d frame steps with gdk-pixbuf's delays until the loop ends\n", file, frames);
        g_object_unref(a);
        g_object_unref(b);
    }
    g_clear_object(&ours.animation);
    g_clear_object(&ours.pixbuf);
    g_object_unref(theirs);
    g_free(bytes);
}

static gboolean Append(const gchar *buf, gsize count, GError **error, gpointer data)
{
    (void)error;
    g_byte_array_append(data, (const guint8 *)buf, (guint)count);
    return TRUE;
}

/* An RGBA gradient, opaque, or with alpha falling from left to right. */
static GdkPixbuf *AlphaGradient(gboolean translucent)
{
    GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 61, 37);
    guint8 *pixels = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < 37; y++)
        for (int x = 0; x < 61; x++) {
            guint8 *o = pixels + y * gdk_pixbuf_get_rowstride(p) + x * 4;
            o[0] = (guint8)(x * 4), o[1] = (guint8)(y * 6), o[2] = (guint8)(x + y);
            o[3] = translucent ? (guint8)(255 - x * 4) : 255;
        }
    return p;
}

static GdkPixbuf *Gradient(void)
{
    return AlphaGradient(FALSE);
}

static void TestSave(const char *dir, const char *format, gchar **keys, gchar **values, const char *option,
                     const char *expected, int tolerance)
{
    GdkPixbufModule *module = Load(dir, format);
    GdkPixbuf *source = Gradient();
    GByteArray *file = g_byte_array_new();
    GError *error = NULL;
    Observed back = {0};
    gboolean saved = module->save_to_callback(Append, file, source, keys, values, &error);
    CHECK(saved, "%s: save failed: %s", format, error ? error->message : "");
    g_clear_error(&error);
    if (saved && Feed(module, file->data, file->len, file->len, &back) && back.pixbuf) {
        int worst = 0, sourceStride = gdk_pixbuf_get_rowstride(source);
        int backStride = gdk_pixbuf_get_rowstride(back.pixbuf), channels = gdk_pixbuf_get_n_channels(back.pixbuf);
        const guint8 *a = gdk_pixbuf_read_pixels(source), *b = gdk_pixbuf_read_pixels(back.pixbuf);
        for (int y = 0; y < 37; y++)
            for (int x = 0; x < 61; x++)
                for (int k = 0; k < channels; k++)
                    worst = MAX(worst, abs(a[y * sourceStride + x * 4 + k] - b[y * backStride + x * channels + k]));
        CHECK(worst <= tolerance, "%s: read back %d away", format, worst);
        if (option) {
            const char *found = gdk_pixbuf_get_option(back.pixbuf, option);
            CHECK(found && !strcmp(found, expected), "%s: option %s is %s, not %s", format, option,
                  found ? found : "(none)", expected);
        }
    } else {
        CHECK(!saved, "%s: what was saved does not load", format);
    }
    g_clear_object(&back.pixbuf);
    g_byte_array_unref(file);
    g_object_unref(source);
}

/* Alpha saved and read back: PNG exactly, JNG's alpha exactly beside its JPEG colour; a JPEG has
   it composed over white. */
static void TestAlpha(const char *dir, const char *format, gboolean keeps, int tolerance)
{
    GdkPixbufModule *module = Load(dir, format);
    GdkPixbuf *source = AlphaGradient(TRUE);
    GByteArray *file = g_byte_array_new();
    Observed back = {0};
    CHECK(module->save_to_callback(Append, file, source, NULL, NULL, NULL), "%s: alpha save failed", format);
    CHECK(Feed(module, file->data, file->len, file->len, &back) && back.pixbuf, "%s: alpha save does not load",
          format);
    if (back.pixbuf) {
        CHECK(gdk_pixbuf_get_has_alpha(back.pixbuf) == keeps, "%s: read back %s alpha", format,
              keeps ? "without" : "with");
        const guint8 *a = gdk_pixbuf_read_pixels(source), *b = gdk_pixbuf_read_pixels(back.pixbuf);
        int channels = gdk_pixbuf_get_n_channels(back.pixbuf), worst = 0, worstAlpha = 0;
        for (int y = 0; y < 37; y++)
            for (int x = 0; x < 61; x++) {
                const guint8 *p = a + y * gdk_pixbuf_get_rowstride(source) + x * 4;
                const guint8 *q = b + y * gdk_pixbuf_get_rowstride(back.pixbuf) + x * channels;
                for (int k = 0; k < 3; k++) {
                    int expected = keeps ? p[k] : (p[k] * p[3] + 255 * (255 - p[3]) + 127) / 255;
                    /* colour under full transparency is not kept by JPEG-coded colour */
                    if (p[3] > 0) worst = MAX(worst, abs(expected - q[k]));
                }
                if (keeps) worstAlpha = MAX(worstAlpha, abs(p[3] - q[3]));
            }
        CHECK(worst <= tolerance && worstAlpha == 0, "%s: alpha save read back %d away, alpha %d away", format, worst,
              worstAlpha);
    }
    g_clear_object(&back.pixbuf);
    g_byte_array_unref(file);
    g_object_unref(source);
}

static void TestRefusedOption(const char *dir, const char *format, const char *key, const char *value)
{
    GdkPixbufModule *module = Load(dir, format);
    GdkPixbuf *source = Gradient();
    GByteArray *file = g_byte_array_new();
    GError *error = NULL;
    gchar *keys[] = {(gchar *)key, NULL}, *values[] = {(gchar *)value, NULL};
    CHECK(!module->save_to_callback(Append, file, source, keys, values, &error), "%s: %s=%s saved", format, key,
          value);
    CHECK(error && error->code == GDK_PIXBUF_ERROR_BAD_OPTION, "%s: %s=%s: no bad-option error", format, key, value);
    CHECK(file->len == 0, "%s: %s=%s wrote %u bytes", format, key, value, file->len);
    g_clear_error(&error);
    g_byte_array_unref(file);
    g_object_unref(source);
}

/* A stand-in ICC profile: the module keeps the bytes, it does not read them. */
static gchar *Base64Profile(void)
{
    guint8 bytes[300];
    for (guint i = 0; i < sizeof bytes; i++) bytes[i] = (guint8)(i * 7 + 3);
    return g_base64_encode(bytes, sizeof bytes);
}

static GdkPixbuf *LoadFile(const char *dir, const char *format, const char *file)
{
    gchar *bytes;
    gsize size;
    Observed o = {0};
    if (!g_file_get_contents(file, &bytes, &size, NULL)) return NULL;
    CHECK(Feed(Load(dir, format), (guint8 *)bytes, size, size, &o), "%s did not load", file);
    g_free(bytes);
    return o.pixbuf;
}

/* What a file holds reaches the pixbuf under gdk-pixbuf's option names: each case a file, an option
   and its value as read independently (exiftool, pngcheck, the file's bytes). */
static void TestMetadata(const char *dir, const char *corpus)
{
    static const struct {
        const char *format, *file, *option, *value;
    } CASES[] = {
        {"jpeg", "jpeg/junk_jpeg_header.jpg", "comment", "CREATOR_ID:362569 v1.0 (using IJG JPEG v62), quality = 60"},
        {"jpeg", "jpeg/flower.jpg", "orientation", "1"},
        {"png", "png/exif2c08.png", "orientation", "1"},
        {"png", "png/ctzn0g04.png", "tEXt::Title", "PngSuite"},
        {"png", "png/ctzn0g04.png", "tEXt::Author", "Willem A.J. van Schaik\n(willem@schaik.com)"},
    };
    for (guint i = 0; i < G_N_ELEMENTS(CASES); i++) {
        gchar *path = g_build_filename(corpus, CASES[i].file, NULL);
        GdkPixbuf *pixbuf = g_file_test(path, G_FILE_TEST_EXISTS) ? LoadFile(dir, CASES[i].format, path) : NULL;
        const char *found = pixbuf ? gdk_pixbuf_get_option(pixbuf, CASES[i].option) : NULL;
        CHECK(found && !strcmp(found, CASES[i].value), "%s: %s is %s, not %s", CASES[i].file, CASES[i].option,
              found ? found : "(none)", CASES[i].value);
        g_clear_object(&pixbuf);
        g_free(path);
    }
}

/* gdk-pixbuf's own loader reading the bytes from a file, as libjpeg's stdio source reads them: fed
   through a GdkPixbufLoader instead, its JPEG loader decodes the block the data ends in differently. */
static GdkPixbuf *TheirPixbufFromFile(const guint8 *bytes, gsize size)
{
    gchar *path = NULL;
    GdkPixbuf *pixbuf = NULL;
    int fd = g_file_open_tmp("fmtplug-cut-XXXXXX", &path, NULL);
    if (fd < 0) return NULL;
    close(fd);
    if (g_file_set_contents(path, (const gchar *)bytes, (gssize)size, NULL))
        pixbuf = gdk_pixbuf_new_from_file(path, NULL);
    g_unlink(path);
    g_free(path);
    return pixbuf;
}

/* A file cut off in the middle loads as with gdk-pixbuf's own loaders: a PNG with the rows it holds
   shown and the rows after the cut never reported; a JPEG with every row, the row of blocks the data
   ends in as libjpeg decodes it and those past it as libjpeg makes them up from no data (mid-grey),
   pixel for pixel as gdk-pixbuf's own JPEG loader shows the file. */
static void TestCutOff(const char *dir, const char *format, const char *file)
{
    gchar *bytes;
    gsize size;
    Observed o = {0};
    if (!g_file_get_contents(file, &bytes, &size, NULL)) {
        CHECK(FALSE, "cannot read %s", file);
        return;
    }
    CHECK(Feed(Load(dir, format), (guint8 *)bytes, size / 2, 65536, &o), "%s cut in half did not load", file);
    if (o.pixbuf) {
        int height = gdk_pixbuf_get_height(o.pixbuf);
        if (!strcmp(format, "jpeg")) {
            GdkPixbuf *theirs = TheirPixbufFromFile((guint8 *)bytes, size / 2);
            CHECK(o.nextRow == height, "%s cut in half: rows up to %d of %d shown", file, o.nextRow, height);
            int differing = theirs ? 0 : height;
            for (int y = 0; theirs && y < height; y++) {
                gsize at = (gsize)y * gdk_pixbuf_get_rowstride(o.pixbuf);
                differing += memcmp(gdk_pixbuf_read_pixels(o.pixbuf) + at, gdk_pixbuf_read_pixels(theirs) + at,
                                    (gsize)gdk_pixbuf_get_width(theirs) * 3) != 0;
            }
            CHECK(differing == 0, "%s cut in half: %d rows are not gdk-pixbuf's", file, differing);
            g_clear_object(&theirs);
        } else {
            CHECK(o.nextRow > 0 && o.nextRow < height, "%s cut in half: rows up to %d of %d shown", file, o.nextRow,
                  height);
        }
        printf("%s cut in half: %d of %d rows shown\n", file, o.nextRow, height);
    }
    g_clear_object(&o.pixbuf);
    g_free(bytes);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s LOADER-DIR CORPUS BENCH\n", argv[0]);
        return 2;
    }
    const char *dir = argv[1];
    gchar *png = g_build_filename(argv[3], "photo_rgb8.png", NULL);
    gchar *jpeg = g_build_filename(argv[3], "photo.jpg", NULL);
    gchar *anim = g_build_filename(argv[3], "anim.gif", NULL);
    TestIncremental(dir, "png", png);
    TestIncremental(dir, "jpeg", jpeg);
    TestAnimation(dir, anim);

    gchar *pngKeys[] = {"compression", "x-dpi", "y-dpi", "tEXt::Title", NULL};
    gchar *pngValues[] = {"9", "300", "300", "a title", NULL};
    gchar *jpegKeys[] = {"quality", NULL}, *jpegValues[] = {"95", NULL};
    gchar *jngKeys[] = {"quality", "tEXt::Comment", NULL}, *jngValues[] = {"95", "a comment", NULL};
    TestSave(dir, "png", pngKeys, pngValues, "tEXt::Title", "a title", 0);
    TestSave(dir, "png", pngKeys, pngValues, "x-dpi", "300", 0);
    TestSave(dir, "jpeg", jpegKeys, jpegValues, NULL, NULL, 10);
    TestSave(dir, "jng", jngKeys, jngValues, "tEXt::Comment", "a comment", 10);
    TestSave(dir, "gif", NULL, NULL, NULL, NULL, 40); /* 2257 colours quantized to 256 */
    /* texts under any keyword (an empty one too), outside the module's table and inside it */
    gchar *textKeys[] = {"tEXt::option1", "tEXt::empty", "tEXt::3", "tEXt::Title", NULL};
    gchar *textValues[] = {"some text", "", "\xce\xb1\xce\xb2", "a title", NULL};
    for (int i = 0; textKeys[i]; i++) TestSave(dir, "png", textKeys, textValues, textKeys[i], textValues[i], 0);
    TestSave(dir, "jng", textKeys, textValues, "tEXt::option1", "some text", 10);
    /* a profile of 128 bytes and more, base64 as gdk-pixbuf hands it over, back byte for byte */
    gchar *profile = Base64Profile();
    gchar *iccKeys[] = {"icc-profile", NULL}, *iccValues[] = {profile, NULL};
    TestSave(dir, "png", iccKeys, iccValues, "icc-profile", profile, 0);
    TestSave(dir, "jpeg", iccKeys, iccValues, "icc-profile", profile, 10);
    TestSave(dir, "jng", iccKeys, iccValues, "icc-profile", profile, 10);
    gchar *dpiKeys[] = {"x-dpi", "y-dpi", NULL}, *dpiValues[] = {"300", "150", NULL};
    TestSave(dir, "jpeg", dpiKeys, dpiValues, "y-dpi", "150", 10);
    g_free(profile);
    TestMetadata(dir, argv[2]);
    TestAlpha(dir, "png", TRUE, 0);
    TestAlpha(dir, "jng", TRUE, 12);
    TestAlpha(dir, "jpeg", FALSE, 12);
    TestCutOff(dir, "png", png);
    TestCutOff(dir, "jpeg", jpeg);
    TestRefusedOption(dir, "png", "icc-profile", "AAAA");
    TestRefusedOption(dir, "png", "tEXt::", "x");
    TestRefusedOption(dir, "jpeg", "icc-profile", "not base64 of a profile");
    TestRefusedOption(dir, "png", "compression", "10");
    TestRefusedOption(dir, "jpeg", "quality", "0");
    TestRefusedOption(dir, "gif", "quality", "50");
    TestRefusedOption(dir, "jng", "compression", "5");
    g_free(png);
    g_free(jpeg);
    g_free(anim);
    printf(failures ? "%d checks failed\n" : "all checks passed\n", failures);
    return failures ? 1 : 0;
}
