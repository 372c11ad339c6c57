// The alpha channel of JNG colour types 12 and 14: found as JDAA/JdAA chunks (a JPEG stream) or as
// IDAT chunks (PNG-compressed grey, decoded by a PNG reader preset for it), decoded into a plane that
// starts opaque, and composed over white into the bitmap, or for hosts that keep alpha stored beside
// each pixel. A damaged or missing alpha stream leaves the pixels it did not reach as they are; only
// a failed allocation fails the page.
#include "api/errors.h"
#include "api/host_io.h"
#include "codec/jpeg/jpeg_samples.h"
#include "jng/jng_compose.h"
#include "jng/jng_handle.h"
#include "jng/jng_stream.h"
#include "png/png_handle.h"
#include "runtime/alloc.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace fmt {
namespace {

// The plane, height rows of the width rounded up to 4, all 255; false when it cannot be had.
bool MakePlane(JngInterface &jng)
{
    const uint32_t stride = RowStride(jng.Width, 8);
    const uint64_t size = uint64_t(stride) * jng.Height;
    if (size == 0 || size > UINT32_MAX - 2 * kPageSize) return false;
    // From the heap: warm memory from one decode to the next, where a fresh mapping would cost a
    // page fault every 4 KB of a plane that is written whole anyway.
    jng.AlphaPlane = static_cast<uint8_t *>(AllocateBlock(uint32_t(size), ALLOC_HEAP));
    if (!jng.AlphaPlane) return false;
    MemFill(jng.AlphaPlane, uint32_t(size), 255);
    jng.Plane = JngRowTransfer{jng.AlphaPlane, jng.Width, stride, jng.Height};
    return true;
}

void ReleasePlane(JngInterface &jng)
{
    FreeBlock(jng.AlphaPlane);
    jng.AlphaPlane = nullptr;
    jng.Plane = JngRowTransfer{};
}

// Stands the stream at the data of the chunk recorded at position, if it is of one of the types.
bool OpenChunkAt(JngInterface &jng, uint32_t position, uint32_t type, uint32_t otherType)
{
    ChunkStream &s = jng.Stream;
    return SeekJngTo(jng, position) && ReadChunkHeader(s) && (s.ChunkType == type || s.ChunkType == otherType);
}

uint32_t DecodeJpegAlpha(JngInterface &jng)
{
    if (!OpenChunkAt(jng, jng.JdaaPosition, CHUNK_JDAA, CHUNK_JdAA)) return 0;
    if (!MakePlane(jng)) return FMT_ERR_FAILED;
    const uint32_t answer = DecodeJngStream(jng, JNG_STREAM_ALPHA);
    if (IsError(answer)) ReleasePlane(jng);
    return answer == FMT_ERR_FAILED ? FMT_ERR_FAILED : 0;
}

uint32_t DecodePngAlpha(JngInterface &jng)
{
    if (!OpenChunkAt(jng, jng.IdatPosition, CHUNK_IDAT, CHUNK_IDAT)) return 0;
    auto *reader = static_cast<PngInterface *>(CreatePngHandle(1, &jng.Stream.Head.Functions));
    if (!reader) return FMT_ERR_FAILED;
    uint32_t answer = 0;
    if (!IsError(PresetAlphaStream(*reader, jng.Width, jng.Height, jng.AlphaDepth, jng.Stream.ChunkLength))) {
        if (!MakePlane(jng)) {
            answer = FMT_ERR_FAILED;
        } else {
            uint32_t flags = 0;
            const uint32_t decoded = DecodePngPage(*reader, 0, jng.AlphaPlane, nullptr, nullptr, nullptr, &flags);
            if (decoded == FMT_ERR_FAILED) answer = FMT_ERR_FAILED;
            if (decoded != 0 || (flags & PAGE_DAMAGED)) jng.Damaged = 1;
        }
    }
    DestroyPngHandle(*reader);
    FreeBlock(reader);
    return answer;
}

}  // namespace

void ComposeJngRow(uint8_t *row, const uint8_t *alpha, uint32_t width, uint32_t channels)
{
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < channels; ++c, ++row) *row = ComposeOverWhite(*row, alpha[x]);
}

ComposeJngRowFunction SelectComposeJngRow()
{
#if defined(__i386__) || defined(__x86_64__)
    if (CpuFeatures() & CPU_SSE2) return ComposeJngRowSse2;
#endif
    return ComposeJngRow;
}

void ComposeJngAlpha(JngInterface &jng, uint8_t *bits)
{
    const ComposeJngRowFunction compose = SelectComposeJngRow();
    const uint32_t channels = JngIsColour(jng) ? 3 : 1;
    const uint32_t stride = RowStride(jng.Width, 8 * channels);
    const uint32_t planeStride = RowStride(jng.Width, 8);
    for (uint32_t y = 0; y < jng.Height; ++y)
        compose(bits + size_t(y) * stride, jng.AlphaPlane + size_t(y) * planeStride, jng.Width, channels);
}

// Spreads each row's colour (at the row's start) to make room for alpha after every pixel, back to
// front, and stores the plane's alpha there: 255 where there is no plane. Wide rows hold 12-bit
// samples, so alpha is scaled to 0..4095 as the samples are.
void StoreJngAlpha(JngInterface &jng, uint8_t *bits)
{
    const uint32_t colours = JngIsColour(jng) ? 3 : 1;
    const uint32_t sampleBytes = JngSampleBytes(jng);
    const uint32_t stride = RowStride(jng.Width, 8 * sampleBytes * (colours + 1));
    const uint32_t planeStride = RowStride(jng.Width, 8);
    for (uint32_t y = 0; y < jng.Height; ++y) {
        uint8_t *row = bits + size_t(y) * stride;
        const uint8_t *alpha = jng.AlphaPlane ? jng.AlphaPlane + size_t(y) * planeStride : nullptr;
        for (uint32_t x = jng.Width; x-- > 0;) {
            const uint32_t a = alpha ? alpha[x] : 255;
            uint8_t *to = row + size_t(x) * (colours + 1) * sampleBytes;
            MemMove(to, row + size_t(x) * colours * sampleBytes, colours * sampleBytes);
            if (sampleBytes == 1) {
                to[colours] = uint8_t(a);
            } else {
                const uint16_t wide = uint16_t(EightToTwelve(a));
                MemMove(to + 2 * colours, &wide, 2);
            }
        }
    }
}

uint32_t DecodeJngAlpha(JngInterface &jng, uint8_t *bits)
{
    const uint32_t answer = ReadJngAlpha(jng);
    if (jng.KeepAlpha) {
        StoreJngAlpha(jng, bits);
    } else if (jng.AlphaPlane) {
        ComposeJngAlpha(jng, bits);
    }
    ReleasePlane(jng);
    return answer;
}

uint32_t ReadJngAlpha(JngInterface &jng)
{
    if (!SeekJngTo(jng, jng.JhdrPosition)) {
        jng.Damaged = 1;
        return 0;
    }
    if (jng.JdaaPosition == 0 && FindJngChunk(jng, CHUNK_JDAA)) jng.JdaaPosition = CurrentChunkStart(jng);
    uint32_t answer = 0;
    if (jng.JdaaPosition != 0) {
        answer = DecodeJpegAlpha(jng);
    } else {
        if (jng.IdatPosition == 0 && SeekJngTo(jng, jng.JhdrPosition) && FindJngChunk(jng, CHUNK_IDAT))
            jng.IdatPosition = CurrentChunkStart(jng);
        if (jng.IdatPosition != 0) answer = DecodePngAlpha(jng);
    }
    // The header announced alpha that could not be read: the page shows without it.
    if (!jng.AlphaPlane && answer == 0) jng.Damaged = 1;
    return answer;
}

}  // namespace fmt
