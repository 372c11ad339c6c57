// A 48-megapixel RGB picture saved at the default level: the module on one thread and on eight
// ('THRD'), beside libpng at the same deflate level with every filter, in the same run; zlib's own
// deflate of the module's filtered rows, the floor one thread of the engine sets (eight threads
// cannot go below an eighth of it); file sizes; and the peak memory of each encode, measured in a
// child process (its maximum resident set above what it held before the encode).
// The picture tiles the bench photo, 4 x 6, each column of tiles started a different number of rows
// down: plain tiles would repeat whole rows of the photo 6000 bytes apart, which deflate finds and
// codes as long matches, so the bench would measure the repeats rather than the photo.
// Usage: png_threads_bench [rounds] (default 3; medians are reported).
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libpng_memory.h"
#include "resident_memory.h"
#include "test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 8000, kHeight = 6000;  // 48 MP
constexpr uint32_t kColumnShift = 181;              // rows each tile column starts further down
constexpr int kDefaultClev = 7;                     // deflate level 6

struct Picture {
    uint32_t width = 0, height = 0;
    Bytes rgb;  // rows of width * 3 bytes: a multiple of 4 at 8000 pixels, so also the host's stride
};

Picture ReadPhoto()
{
    Picture p;
    const Bytes file = testhost::ReadFile(testhost::BenchPath("photo_rgb8.png"));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    LibpngMemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) std::exit(1);
    png_set_read_fn(png, &reader, LibpngReadMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.rgb.resize(size_t(p.width) * 3 * p.height);
    std::vector<png_bytep> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = p.rgb.data() + size_t(y) * p.width * 3;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

Picture Tiled(const Picture &photo)
{
    Picture big;
    big.width = kWidth;
    big.height = kHeight;
    big.rgb.resize(size_t(kWidth) * 3 * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t *row = big.rgb.data() + size_t(y) * kWidth * 3;
        for (uint32_t x = 0; x < kWidth; x += photo.width) {
            const uint32_t column = x / photo.width;
            const uint32_t from = (y + column * kColumnShift) % photo.height;
            const uint32_t pixels = std::min(photo.width, kWidth - x);
            std::memcpy(row + size_t(x) * 3, photo.rgb.data() + size_t(from) * photo.width * 3, size_t(pixels) * 3);
        }
    }
    return big;
}

size_t EncodeModule(const Picture &p, uint32_t threads, testhost::MemoryStream &stream)
{
    stream.position = 0;
    testhost::Properties props;
    props.SetInt(PROP_BPP, 24);
    props.SetInt(PROP_CLEV, kDefaultClev);
    if (threads > 1) props.SetInt(PROP_THRD, threads);
    HostFunctions f = testhost::Functions(&stream);
    FmtHandle h = fmt_CreateInterface(FMT_KIND_PNG, 0, &f);
    uint32_t kind, colours, flags;
    fmt_VerifySaveFMT(h, props.get(), &kind, &colours, &flags);
    const uint32_t answer = fmt_EncodePage(h, props.get(), p.width, p.height, p.rgb.data(), nullptr, 0, 0);
    fmt_DestroyInterface(h);
    return answer == 0 ? stream.position : 0;
}

struct LibpngSink {
    Bytes *data;
    size_t at;
};

void LibpngWrite(png_structp png, png_bytep bytes, png_size_t length)
{
    auto *sink = static_cast<LibpngSink *>(png_get_io_ptr(png));
    if (sink->at + length > sink->data->size()) sink->data->resize(sink->at + length);
    std::memcpy(sink->data->data() + sink->at, bytes, length);
    sink->at += length;
}

void LibpngFlush(png_structp) {}

size_t EncodeLibpng(const Picture &p, Bytes &out)
{
    std::vector<png_bytep> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = const_cast<uint8_t *>(p.rgb.data()) + size_t(y) * p.width * 3;
    LibpngSink sink{&out, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &sink, LibpngWrite, LibpngFlush);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kDefaultClev - 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return sink.at;
}

// The zlib stream of a PNG, inflated: its filtered rows.
Bytes FilteredRows(const Bytes &file, size_t length)
{
    Bytes idat;
    for (size_t at = 8; at + 12 <= length;) {
        const uint32_t n = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &file[at + 8], &file[at + 8] + n);
        at += 12 + n;
    }
    Bytes rows(size_t(kHeight) * (kWidth * 3 + 1));
    uLongf size = uLongf(rows.size());
    if (uncompress(rows.data(), &size, idat.data(), uLong(idat.size())) != Z_OK || size != rows.size()) rows.clear();
    return rows;
}

// zlib deflating the rows in one call, with the module's window and memory level.
size_t DeflateWithZlib(const Bytes &rows, Bytes &out)
{
    z_stream z{};
    deflateInit2(&z, kDefaultClev - 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, uLong(rows.size())));
    z.next_in = const_cast<Bytef *>(rows.data());
    z.avail_in = uInt(rows.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int answer = deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return answer == Z_STREAM_END ? size : 0;
}

double Seconds(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the encode in a child: its peak resident set above what it held at the start. The picture
// and the output buffer are the parent's, already touched, so the child counts only what the
// encoder takes.
long PeakAddedKiB(const std::function<void()> &encode)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const long before = long(ResidentBytes() / 1024);
        encode();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long added = usage.ru_maxrss - before;
        if (write(pipeEnds[1], &added, sizeof(added)) != sizeof(added)) _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    long added = -1;
    if (read(pipeEnds[0], &added, sizeof(added)) != sizeof(added)) added = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return added;
}

std::string LoadAverage()
{
    std::FILE *f = std::fopen("/proc/loadavg", "r");
    char text[64] = {};
    if (f) {
        if (!std::fgets(text, sizeof(text), f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    // Options meant for the other benches (scripts/bench.sh passes its arguments to each) are ignored.
    const int rounds = argc > 1 && argv[1][0] >= '1' && argv[1][0] <= '9' ? std::atoi(argv[1]) : 3;
    const Picture big = Tiled(ReadPhoto());
    const uint32_t kThreads[] = {1, 8};
    testhost::MemoryStream streams[2];
    for (auto &s : streams) s.data.assign(big.rgb.size(), 0);  // touched now: the file is the host's memory
    Bytes libpngOut(big.rgb.size(), 0), zlibOut(big.rgb.size() + big.rgb.size() / 8, 0);
    size_t moduleSizes[2] = {}, libpngSize = 0, zlibSize = 0;
    std::printf("%u x %u RGB, CLEV %d (deflate level %d), %d rounds; load average before: %s\n", kWidth, kHeight,
                kDefaultClev, kDefaultClev - 1, rounds, LoadAverage().c_str());
    std::vector<double> moduleTimes[2], libpngTimes, zlibTimes;
    Bytes rows;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i)
            moduleTimes[i].push_back(Seconds([&] { moduleSizes[i] = EncodeModule(big, kThreads[i], streams[i]); }));
        libpngTimes.push_back(Seconds([&] { libpngSize = EncodeLibpng(big, libpngOut); }));
        if (rows.empty()) rows = FilteredRows(streams[0].data, moduleSizes[0]);
        zlibTimes.push_back(Seconds([&] { zlibSize = DeflateWithZlib(rows, zlibOut); }));
        std::printf("round %d: module 1 thread %.2f s, 8 threads %.2f s, libpng %.2f s, zlib alone %.2f s (load %s)\n",
                    round + 1, moduleTimes[0].back(), moduleTimes[1].back(), libpngTimes.back(), zlibTimes.back(),
                    LoadAverage().c_str());
    }
    if (!moduleSizes[0] || !moduleSizes[1] || !libpngSize || !zlibSize || rows.empty()) {
        std::printf("an encode failed\n");
        return 1;
    }
    const double one = Median(moduleTimes[0]), eight = Median(moduleTimes[1]), lib = Median(libpngTimes),
                 zlibAlone = Median(zlibTimes);
    std::printf("\nmedians            time s   / libpng   file bytes   / 1 thread\n");
    std::printf("module, 1 thread  %7.2f   %7.3f  %11zu   %8.4f\n", one, one / lib, moduleSizes[0], 1.0);
    std::printf("module, 8 threads %7.2f   %7.3f  %11zu   %8.4f\n", eight, eight / lib, moduleSizes[1],
                double(moduleSizes[1]) / double(moduleSizes[0]));
    std::printf("libpng            %7.2f   %7.3f  %11zu   %8.4f\n", lib, 1.0, libpngSize,
                double(libpngSize) / double(moduleSizes[0]));
    std::printf("zlib alone        %7.2f   %7.3f  %11zu   (deflate of the module's filtered rows, one call)\n",
                zlibAlone, zlibAlone / lib, zlibSize);
    std::printf("floor of 8 threads of zlib: %.2f s = %.3f x libpng\n", zlibAlone / 8, zlibAlone / 8 / lib);

    std::printf("\npeak memory added by one encode (child process, maximum resident set)\n");
    for (int i = 0; i < 2; ++i)
        std::printf("  module, %u thread%s: %7ld KiB\n", kThreads[i], kThreads[i] > 1 ? "s" : "",
                    PeakAddedKiB([&] { EncodeModule(big, kThreads[i], streams[i]); }));
    std::printf("  libpng:            %7ld KiB\n", PeakAddedKiB([&] { EncodeLibpng(big, libpngOut); }));
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
