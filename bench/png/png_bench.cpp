// PNG decoding speed: the module through its entry points beside libpng, libspng and Wuffs (checksums
// ignored) decoding into comparable output (8-bit samples, alpha composed or kept, palette indices),
// and zlib inflating the
// same IDAT stream in one call as the floor. Prints the median ratios; then shows that the memory a
// decode holds does not grow with the image height.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libpng_memory.h"
#include "wuffs_png.h"
#include "median_reporter.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The names serve twice: as files to load and as the second half of benchmark names such as
// module/photo_rgb8.png, by which PrintRatios looks the medians up.
const char *const kFiles[] = {"photo_rgb8.png",  "photo_rgba8.png", "photo_gray8.png",
                              "photo_pal8.png",  "photo_rgb16.png", "photo_rgb8_adam7.png"};

struct Image {
    Bytes file;
    Bytes idat;      // the IDAT data joined: one zlib stream
    size_t raw = 0;  // bytes the stream inflates to
};

// Reads a big-endian number, the byte order of PNG chunk lengths: 00 00 20 00 gives 8192. The
// casts come before the shifts so that a high first byte does not land in the sign bit of an int.
uint32_t BE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Walks the chunks to join the IDAT data, then inflates the result once to learn its full size,
// which InflateFloor needs for its output buffer.
Image LoadImage(const std::string &name)
{
    Image image;
    image.file = testhost::ReadFile(testhost::BenchPath(name));
    // Starts after the 8-byte signature. Length, type and CRC take 12 bytes around the data, so an
    // IHDR at 8 with 13 data bytes puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 8 <= image.file.size();) {
        uint32_t length = BE32(&image.file[at]);
        if (std::memcmp(&image.file[at + 4], "IDAT", 4) == 0)
            image.idat.insert(image.idat.end(), image.file.begin() + long(at + 8), image.file.begin() + long(at + 8 + length));
        at += 12 + size_t(length);
    }
    Bytes out(1 << 20);
    z_stream z{};
    inflateInit(&z);
    z.next_in = image.idat.data();
    z.avail_in = uInt(image.idat.size());
    int r;
    // The inflated bytes are not kept: each round writes over the same 1 MiB, and total_out adds
    // up the count. Any answer other than Z_OK, the end of the stream included, stops the loop.
    do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        r = inflate(&z, Z_NO_FLUSH);
    } while (r == Z_OK);
    image.raw = z.total_out;
    inflateEnd(&z);
    return image;
}

// Loads each file once, so that repeated calls of a benchmark reuse it. The reference stays valid
// when other files are added, because a std::map does not move its entries.
const Image &ImageFor(const std::string &name)
{
    static std::map<std::string, Image> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, LoadImage(name)).first;
    return it->second;
}

// Times a full visit by a host: create the handle, ask for page count and size, decode, destroy.
// The bits vector lives outside the loop, so after the first pass resize finds the memory already
// there and the allocation drops out of the timing.
void DecodeModule(benchmark::State &state, const std::string &name)
{
    const Image &image = ImageFor(name);
    testhost::MemoryStream stream(image.file);
    HostFunctions functions = testhost::Functions(&stream);
    std::vector<uint8_t> bits, palette(1024);
    for (auto _ : state) {
        // The stream is shared by the iterations and has to be rewound, as each new handle reads
        // the file from its start.
        stream.position = 0;
        FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &functions);
        PageInfo info{};
        fmt_GetPagesCount(h);
        fmt_GetPageInfo(h, 0, &info);
        bits.resize(size_t(FmtStride(info.Width, testhost::BitsPerPixel(info.PixelKind))) * info.Height);
        uint32_t count = 0, flags = 0;
        if (fmt_DecodePage(h, 0, bits.data(), palette.data(), &count, nullptr, &flags) != 0)
            state.SkipWithError("module decode failed");
        fmt_DestroyInterface(h);
        benchmark::DoNotOptimize(bits.data());
    }
}

// libpng with the transforms that give the module's output: 8-bit samples, packed pixels unpacked,
// alpha composed over white, palettes kept as indices.
bool LibpngOnce(const Bytes &file, Bytes *bits, std::vector<png_bytep> *rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    // With no error handler given, libpng jumps back here on a fatal error, so this has to be set
    // before the first call that reads. The pixel and row vectors belong to the caller and survive
    // the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    // Composing over white gives each sample its share by alpha: a sample of 100 with alpha 128
    // becomes (100 * 128 + 255 * 127) / 255, about 177. The result has no alpha channel left,
    // which the row size below then reflects.
    if (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) {
        png_color_16 white{};
        white.red = white.green = white.blue = white.gray = 255;
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    png_set_interlace_handling(png);
    // Must follow the transforms above and precede png_get_rowbytes, which otherwise reports the
    // size of the rows as stored: for 16-bit RGB twice what is delivered here.
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    bits->resize(rowBytes * height);
    rows->resize(height);
    // Pointers to the complete set of rows are needed because an interlaced image is read in seven
    // passes, each filling in pixels across the whole picture.
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = bits->data() + rowBytes * y;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void DecodeLibpng(benchmark::State &state, const std::string &name)
{
    const Image &image = ImageFor(name);
    Bytes bits;
    std::vector<png_bytep> rows;
    for (auto _ : state) {
        if (!LibpngOnce(image.file, &bits, &rows)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(bits.data());
    }
}

// libspng's nearest formats: RGB8 for colour (alpha dropped: libspng does not compose), G8 for grey,
// the PNG format (indices) for palettes.
int SpngFormat(const spng_ihdr &ihdr)
{
    // The order decides: palettes go first so that their indices are not expanded to colours. Grey
    // of another depth than 8 falls through to RGB8, as does 16-bit colour, which comes down from
    // 6 bytes per pixel to 3.
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return SPNG_FMT_PNG;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth == 8) return SPNG_FMT_G8;
    return SPNG_FMT_RGB8;
}

void DecodeSpng(benchmark::State &state, const std::string &name)
{
    const Image &image = ImageFor(name);
    Bytes bits;
    for (auto _ : state) {
        // A context serves one image, so its creation and release belong to the timed work. The
        // header has to be read before the size can be asked for, since the output format is
        // chosen from it.
        spng_ctx *ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, image.file.data(), image.file.size());
        spng_ihdr ihdr{};
        spng_get_ihdr(ctx, &ihdr);
        int format = SpngFormat(ihdr);
        size_t size = 0;
        spng_decoded_image_size(ctx, format, &size);
        bits.resize(size);
        if (spng_decode_image(ctx, bits.data(), size, format, 0) != 0) state.SkipWithError("libspng failed");
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(bits.data());
    }
}

// Unlike the libpng and libspng loops, which reuse their pixel buffer, this one pays for a fresh
// output block in each pass, because WuffsDecodePng allocates it. Freeing is right after a failure
// too: the pointer is then either null or a block the caller owns.
void DecodeWuffs(benchmark::State &state, const std::string &name)
{
    const Image &image = ImageFor(name);
    for (auto _ : state) {
        uint8_t *bits = nullptr;
        size_t size = 0;
        if (WuffsDecodePng(image.file.data(), image.file.size(), &bits, &size) != 0) state.SkipWithError("Wuffs failed");
        benchmark::DoNotOptimize(bits);
        std::free(bits);
    }
}

// Inflating alone, with no filters undone and no pixels converted, bounds what a decoder built on
// zlib can reach. The output has exactly the raw size found by LoadImage, so Z_FINISH can complete
// in a single call; a smaller buffer would end it without Z_STREAM_END.
void InflateFloor(benchmark::State &state, const std::string &name)
{
    const Image &image = ImageFor(name);
    Bytes out(image.raw);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef *>(image.idat.data());
        z.avail_in = uInt(image.idat.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
}

void PrintRatios(const std::map<std::string, double> &medians)
{
    std::printf("\nmedian time ratios (module / peer; below 1.00 the module is faster)\n");
    std::printf("%-22s %10s %10s %10s %10s %10s %10s %10s\n", "file", "module ms", "zlib ms", "wuffs ms", "/ libpng",
                "/ libspng", "/ zlib", "/ wuffs");
    for (const char *file : kFiles) {
        // Answers 0 for a benchmark without a median, for example one excluded by a filter on the
        // command line. A file without a module time is then skipped, and a missing peer prints 0
        // instead of dividing by zero. With 6 ms against 8 ms the ratio printed is 0.75.
        auto get = [&](const char *who) {
            auto it = medians.find(std::string(who) + "/" + file);
            return it == medians.end() ? 0.0 : it->second;
        };
        double module = get("module"), libpng = get("libpng"), spng = get("libspng"), zlib = get("zlib"),
               wuffs = get("wuffs");
        if (module == 0) continue;
        std::printf("%-22s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", file, module, zlib, wuffs,
                    libpng ? module / libpng : 0, spng ? module / spng : 0, zlib ? module / zlib : 0,
                    wuffs ? module / wuffs : 0);
    }
}

// Bytes in use on the C heap, where every block of the module below 64 KiB lives.
size_t HeapInUse()
{
    // glibc counts blocks it maps directly from the system apart from those in its arenas, so the
    // two figures are added.
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Passed as the progress context of one decode: DecodePeak sets the baseline, SampleHeap raises
// the peak.
struct PeakProbe {
    size_t baseline = 0;
    size_t peak = 0;
};

// Runs inside the decode whenever the module reports progress. A block that is taken and released
// between two reports goes unseen.
uint32_t SampleHeap(uint32_t, uint32_t, void *context)
{
    auto *probe = static_cast<PeakProbe *>(context);
    size_t used = HeapInUse();
    if (used > probe->peak) probe->peak = used;
    return 1;
}

// A grey image of the height whose rows are all alike: it compresses to almost nothing, so only the
// decoder's own memory can depend on the height.
Bytes TallImage(uint32_t width, uint32_t height)
{
    // Each raw row is a filter byte followed by the pixels. The first row holds x modulo 256
    // unfiltered; the later ones use filter 2 (Up) with zero differences and so repeat the row
    // above. At 2000 by 131072 this makes 2001 * 131072 = 262275072 bytes before compression.
    Bytes raw;
    raw.reserve(size_t(width + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(y == 0 ? 0 : 2);  // Up after the first row
        for (uint32_t x = 0; x < width; ++x) raw.push_back(y == 0 ? uint8_t(x) : 0);
    }
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9);
    z.resize(size);
    Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends one chunk. The CRC covers the type and the data but not the length, hence the joined
    // copy in typed.
    auto chunk = [&file](const char *type, const Bytes &data) {
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        uint32_t n = uint32_t(data.size()), crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
        file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        file.insert(file.end(), typed.begin(), typed.end());
        file.insert(file.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    chunk("IHDR", {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                   uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), 8, 0, 0, 0, 0});
    // Splits the stream into chunks of at most 8192 bytes, the last taking the rest: 20000 bytes
    // become 8192, 8192 and 3616.
    for (size_t at = 0; at < z.size(); at += 8192) chunk("IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + 8192))));
    chunk("IEND", {});
    return file;
}

// Heap the module holds during a decode, measured at each progress report above what the host had.
size_t DecodePeak(uint32_t width, uint32_t height)
{
    Bytes file = TallImage(width, height);
    Bytes bits(size_t(FmtStride(width, 8)) * height);
    testhost::MemoryStream stream(file);
    PeakProbe probe;
    HostFunctions functions = testhost::Functions(&stream);
    functions.Progress = SampleHeap;
    functions.ProgressContext = &probe;
    // Taken after the file, the pixel buffer and the stream exist, so that these, which do grow
    // with the height, are not counted as the module's.
    probe.baseline = HeapInUse();
    FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &functions);
    uint8_t palette[1024];
    uint32_t count = 0, flags = 0;
    uint32_t answer = fmt_DecodePage(h, 0, bits.data(), palette, &count, nullptr, &flags);
    fmt_DestroyInterface(h);
    // Pixel 5 of the last row must be 5, the value in the first row. It gets there only through
    // the Up filter of each row in between, so this one byte checks the whole chain.
    if (answer != 0 || bits[size_t(FmtStride(width, 8)) * (height - 1) + 5] != 5) std::printf("tall decode failed\n");
    return probe.peak - probe.baseline;
}

void PrintMemory()
{
    std::printf("\nheap held by one decode (grey, 2000 pixels wide), measured at every progress report\n");
    // The tallest image has about 122 times the rows of the shortest, so memory that grew with the
    // height would stand out between these lines.
    for (uint32_t height : {1072u, 16384u, 131072u})
        std::printf("  height %7u: %8zu bytes\n", height, DecodePeak(2000, height));
}

}  // namespace

int main(int argc, char **argv)
{
    // The prefixes must match those PrintRatios asks for. RunForMedians also initialises the
    // library, so registration comes first and main makes no such call itself. The memory figures
    // follow once the timing is over, which keeps their large buffers out of it.
    for (const char *file : kFiles) {
        const std::string name = file;
        benchmark::RegisterBenchmark(("module/" + name).c_str(), DecodeModule, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libpng/" + name).c_str(), DecodeLibpng, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libspng/" + name).c_str(), DecodeSpng, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zlib/" + name).c_str(), InflateFloor, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("wuffs/" + name).c_str(), DecodeWuffs, name)->Unit(benchmark::kMillisecond);
    }
    PrintRatios(RunForMedians(argc, argv, 15));
    PrintMemory();
    benchmark::Shutdown();
    return 0;
}
