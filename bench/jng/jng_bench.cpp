// JNG decoding through the module's entry points beside libjpeg-turbo on the concatenated JDAT data
// alone (the floor: the module adds the chunk walk, the seeks and the host calls) and libmng (the
// peer), in the same run. The same picture with a PNG-compressed and with a JPEG alpha channel,
// made here from photo.jng, is timed too. Target: module / JDAT alone at most 1.05 for photo.jng.
#include <benchmark/benchmark.h>

#include <libmng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "lean_stream.h"
#include "paired_timing.h"
#include "test_host.h"

using namespace testhost;

namespace {

using Bytes = std::vector<uint8_t>;

// The leanest host stream: reads and seeks in memory made once.
uint32_t Load32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Appends the value with its highest byte first, as PNG-style chunks need it: 258 becomes 0, 0, 1,
// 2. It is the inverse of Load32.
void Put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Appends one whole chunk: length, type, data and CRC. A null pointer with length 0 is fine and
// gives an empty chunk, as used for IEND.
void PutChunk(Bytes &out, const char *type, const uint8_t *data, size_t length)
{
    Put32(out, uint32_t(length));
    // The length field counts the data alone, but the CRC covers type and data, so the start of
    // the type is noted here. It is an index because the inserts may move the buffer.
    size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    Put32(out, uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

// The module and libmng read file, while libjpeg-turbo gets only jdat, so the difference between
// them is the cost of the container and, where there is one, the alpha channel.
struct Picture {
    Bytes file;
    Bytes jdat;  // the concatenated JDAT data
    uint32_t width = 0, height = 0;
};

// photo.jng's JDAT data, with an alpha stream of the given kind before it ("" for none).
Picture MakePicture(const std::string &alpha)
{
    Picture p;
    Bytes source = ReadFile(BenchPath("photo.jng"));
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length,
    // type and CRC. A JHDR with 16 data bytes at offset 8 therefore puts the next chunk at 36.
    for (size_t at = 8; at + 12 <= source.size();) {
        uint32_t length = Load32(&source[at]);
        // JDAT chunks are pieces of a single JPEG stream, so joining their data in file order
        // gives something libjpeg-turbo can read by itself.
        if (std::memcmp(&source[at + 4], "JDAT", 4) == 0) p.jdat.insert(p.jdat.end(), &source[at + 8], &source[at + 8] + length);
        if (std::memcmp(&source[at + 4], "JHDR", 4) == 0) {
            p.width = Load32(&source[at + 8]);
            p.height = Load32(&source[at + 12]);
        }
        at += 12 + length;
    }
    // Without alpha the original file is used byte for byte, its own chunk layout included.
    if (alpha.empty()) {
        p.file = source;
        return p;
    }
    // A soft disc, opaque inside, clear at the corners.
    Bytes plane(size_t(p.width) * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            double dx = x - p.width / 2.0, dy = y - p.height / 2.0;
            // The distance from the centre is measured in half heights, so 1.0 is the middle of
            // the top edge.
            double d = std::sqrt(dx * dx + dy * dy) / (p.height / 2.0);
            // Opacity is 255 up to a distance of 0.8 and falls to 0 at 1.6; at 1.2 it is 127. The
            // clamp has to come before the cast, because converting an out-of-range double to
            // uint8_t is undefined.
            plane[size_t(y) * p.width + x] = uint8_t(std::clamp(255.0 * (1.6 - d) / 0.8, 0.0, 255.0));
        }
    Bytes stream;
    if (alpha == "png") {
        Bytes raw;
        for (uint32_t y = 0; y < p.height; ++y) {
            // Each PNG scanline begins with a filter byte, and 0 means the row is stored
            // unfiltered.
            raw.push_back(0);
            raw.insert(raw.end(), plane.begin() + size_t(y) * p.width, plane.begin() + size_t(y + 1) * p.width);
        }
        // compress2 reads size as the room available and sets it to the length written, so the
        // buffer starts at the worst case and is cut down afterwards.
        uLongf size = compressBound(uLong(raw.size()));
        stream.resize(size);
        compress2(stream.data(), &size, raw.data(), uLong(raw.size()), 6);
        stream.resize(size);
    } else {
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        // With a null buffer jpeg_mem_dest allocates the output itself by malloc, which is why it
        // is copied into stream and released with free below.
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = p.width;
        info.image_height = p.height;
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = plane.data() + size_t(info.next_scanline) * p.width;
            jpeg_write_scanlines(&info, &row, 1);
        }
        // buffer and size are final only after this call has flushed the remaining output.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        stream.assign(buffer, buffer + size);
        std::free(buffer);
    }
    const uint8_t signature[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    p.file.assign(signature, signature + 8);
    Bytes jhdr;
    Put32(jhdr, p.width);
    Put32(jhdr, p.height);
    // With width and height these make the 16 bytes of JHDR. The sixth is the only one that
    // differs between the two kinds: it tells the decoder how the alpha is compressed, 0 for PNG
    // and 8 for JPEG.
    jhdr.insert(jhdr.end(), {14, 8, 8, 0, 8, uint8_t(alpha == "png" ? 0 : 8), 0, 0});
    PutChunk(p.file, "JHDR", jhdr.data(), jhdr.size());
    // The chunk type has to agree with the alpha compression declared in JHDR.
    const char *type = alpha == "png" ? "IDAT" : "JDAA";
    // The alpha stream is cut into chunks of at most 32768 bytes: 70000 bytes become 32768, 32768
    // and 4464.
    for (size_t at = 0; at < stream.size(); at += 32768)
        PutChunk(p.file, type, stream.data() + at, std::min<size_t>(32768, stream.size() - at));
    PutChunk(p.file, "JDAT", p.jdat.data(), p.jdat.size());
    PutChunk(p.file, "IEND", nullptr, 0);
    return p;
}

// Opens a new handle on a new stream for every call, so nothing is carried from one iteration to
// the next and the opening is timed too. A failure aborts the process, as a time for half a decode
// would spoil the medians.
void ModuleDecodeOnce(const Picture &p, Bitmap &bitmap)
{
    LeanStream stream;
    stream.input = &p.file;
    Handle handle(FMT_KIND_JNG, LeanFunctions(&stream));
    PageInfo info{};
    uint8_t palette[1024];
    uint32_t colours = 0, flags = 0;
    if (fmt_GetPageInfo(handle.get(), 0, &info) != 0 ||
        fmt_DecodePage(handle.get(), 0, bitmap.bits.data(), palette, &colours, nullptr, &flags) != 0)
        std::abort();
}

// No results are checked because the standard error manager ends the process on a fatal error.
// jpeg_mem_src does not copy, so p.jdat has to live until the decompressor is destroyed.
void LibjpegDecodeOnce(const Picture &p, Bitmap &bitmap)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, p.jdat.data(), (unsigned long)p.jdat.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.row(info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// libmng reading from memory into an RGB canvas of the host's stride.
struct MngRun {
    const Bytes *file;
    size_t position;
    Bitmap *canvas;
};

// libmng expects its allocator to return zeroed memory, hence calloc.
mng_ptr MNG_DECL MngAlloc(mng_size_t size) { return std::calloc(1, size); }
void MNG_DECL MngFree(mng_ptr p, mng_size_t) { std::free(p); }
// The data is already in memory, so opening and closing do nothing; they still have to answer
// MNG_TRUE, since libmng takes anything else as a failure.
mng_bool MNG_DECL MngOpen(mng_handle) { return MNG_TRUE; }
mng_bool MNG_DECL MngClose(mng_handle) { return MNG_TRUE; }

// Copies what is left when less than the requested length remains. The short count in read, not
// the return value, tells libmng that the data has ended. Because n is limited this way, position
// never passes the end of the file.
mng_bool MNG_DECL MngRead(mng_handle h, mng_ptr buffer, mng_uint32 length, mng_uint32p read)
{
    auto *run = static_cast<MngRun *>(mng_get_userdata(h));
    size_t n = std::min<size_t>(length, run->file->size() - run->position);
    std::memcpy(buffer, run->file->data() + run->position, n);
    run->position += n;
    *read = mng_uint32(n);
    return MNG_TRUE;
}

// The style must be set before libmng asks for canvas lines. RGB8 is three bytes per pixel,
// matching the 24-bit bitmaps made in Decode.
mng_bool MNG_DECL MngHeader(mng_handle h, mng_uint32, mng_uint32) { return mng_set_canvasstyle(h, MNG_CANVAS_RGB8) == 0; }

// libmng writes straight into the returned row, so no copy out of the library is needed.
mng_ptr MNG_DECL MngLine(mng_handle h, mng_uint32 line)
{
    return static_cast<MngRun *>(mng_get_userdata(h))->canvas->row(line);
}

mng_bool MNG_DECL MngRefresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) { return MNG_TRUE; }
// The clock stands still and MngTimer only acknowledges the request, so no animation delay enters
// the measurement.
mng_uint32 MNG_DECL MngTicks(mng_handle) { return 0; }
mng_bool MNG_DECL MngTimer(mng_handle, mng_uint32) { return MNG_TRUE; }

void LibmngDecodeOnce(const Picture &p, Bitmap &canvas)
{
    // The handle keeps a pointer to run and the callbacks fetch it as user data, so it must
    // outlive mng_cleanup.
    MngRun run{&p.file, 0, &canvas};
    mng_handle h = mng_initialize(&run, MngAlloc, MngFree, MNG_NULL);
    // All callbacks are set before mng_readdisplay, which calls back into them as it reads.
    mng_setcb_openstream(h, MngOpen);
    mng_setcb_closestream(h, MngClose);
    mng_setcb_readdata(h, MngRead);
    mng_setcb_processheader(h, MngHeader);
    mng_setcb_getcanvasline(h, MngLine);
    mng_setcb_refresh(h, MngRefresh);
    mng_setcb_gettickcount(h, MngTicks);
    mng_setcb_settimer(h, MngTimer);
    mng_retcode answer = mng_readdisplay(h);
    // libmng pauses its display for a timer even on a still image; the timer is not waited for.
    while (answer == MNG_NEEDTIMERWAIT) answer = mng_display_resume(h);
    // The library's memory is released before the result is examined; answer already holds the
    // code.
    mng_cleanup(&h);
    if (answer != MNG_NOERROR) {
        std::fprintf(stderr, "libmng answered %d\n", int(answer));
        std::abort();
    }
}

// Each iteration runs the three back to back, so all meet the same moment of a shared machine; the
// medians of the per-iteration ratios are the figures.
void Decode(benchmark::State &state, const char *alpha)
{
    // The benchmark library may call this function more than once, and every call adds a picture.
    // The reference is taken after push_back, which may move the earlier elements; no earlier call
    // is still using them.
    static std::vector<Picture> made;
    made.push_back(MakePicture(alpha));
    const Picture &p = made.back();
    // libjpeg-turbo and libmng share canvas, as only their times matter and not their pixels.
    Bitmap bitmap(p.width, p.height, 24), canvas(p.width, p.height, 24);
    std::vector<double> module, floor, peer, floorRatio, peerRatio;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ModuleDecodeOnce(p, bitmap);
        module.push_back(MillisecondsSince(start));
        start = std::chrono::steady_clock::now();
        LibjpegDecodeOnce(p, canvas);
        floor.push_back(MillisecondsSince(start));
        start = std::chrono::steady_clock::now();
        LibmngDecodeOnce(p, canvas);
        peer.push_back(MillisecondsSince(start));
        // Both ratios have the same iteration's libjpeg-turbo time below the line: 10.5 ms against
        // 10.0 ms gives 1.05.
        floorRatio.push_back(module.back() / floor.back());
        peerRatio.push_back(peer.back() / floor.back());
    }
    state.counters["module_ms"] = Median(module);
    state.counters["jdat_ms"] = Median(floor);
    state.counters["libmng_ms"] = Median(peer);
    // This is the median of the ratios and can differ from module_ms divided by jdat_ms, which are
    // medians taken separately.
    state.counters["module_ratio"] = Median(floorRatio);
    state.counters["libmng_ratio"] = Median(peerRatio);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Whole runs are kept, in the order they finished, because the summary in main needs all five
    // counters.
    std::vector<std::pair<std::string, Run>> lines;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.counters.count("module_ratio"))
                lines.push_back({run.run_name.function_name, run});
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    // Three seconds per benchmark give the medians many iterations to work with. The last argument
    // picks the alpha kind; in MakePicture anything but "" and "png" takes the JPEG branch.
    benchmark::RegisterBenchmark("decode/photo.jng", Decode, "")->MinTime(3);
    benchmark::RegisterBenchmark("decode/photo.jng+png_alpha", Decode, "png")->MinTime(3);
    benchmark::RegisterBenchmark("decode/photo.jng+jpeg_alpha", Decode, "jpeg")->MinTime(3);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntime / libjpeg-turbo on the JDAT data alone, median of back-to-back runs "
                "(target for the module on photo.jng <= 1.05)\n");
    for (const auto &line : reporter.lines) {
        const auto &c = line.second.counters;
        // at() would throw on a missing counter, but Decode sets all five together, so a run that
        // has module_ratio has the others too.
        std::printf("  %-30s module %.3f  libmng %.3f  (%.2f ms, %.2f ms, JDAT alone %.2f ms)\n", line.first.c_str(),
                    double(c.at("module_ratio")), double(c.at("libmng_ratio")), double(c.at("module_ms")),
                    double(c.at("libmng_ms")), double(c.at("jdat_ms")));
    }
    return 0;
}
