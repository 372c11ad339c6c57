// The append pass: pages written one after another with fmt_EncodePage onto one stream, as a host
// saving an animation does: a GIF, or a PNG for a host that asks for animation (an APNG), with or
// without alpha (and for GIF the transparent indexes it lets a page name). The stream starts empty or as the input itself (which
// the module did not write). Every append either adds one page or answers an error and leaves the
// stream as it was; what the stream holds afterwards is decoded like any input.
#include <vector>

#include "fmtplug/fmtplug.h"
#include "fuzz_harness.h"
#include "fuzz_input.h"
#include "test_host.h"

namespace fuzz {
namespace {

constexpr size_t kControlBytes = 16;
constexpr uint32_t kPaletteBytes = 1024;
constexpr uint32_t kMaxPages = 4;
// Depths a host may save at: those of the indexed, grey, RGB and RGBA layouts, and one refused.
constexpr uint32_t kDepths[8] = {8, 8, 1, 4, 24, 32, 16, 7};

// One page's pixels and palette from the input's bytes; shape picks a size near the first page's,
// which an APNG frame must have.
struct NewPage {
    uint32_t width, height;
    std::vector<uint8_t> bits, palette;

    NewPage(uint32_t w, uint32_t h, uint32_t pixelBits, uint32_t salt, const uint8_t *data, size_t size)
        : width(w), height(h), bits(size_t(FmtStride(w, pixelBits)) * h), palette(kPaletteBytes)
    {
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = data[(i * 11 + salt) % size];
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = data[(i * 5 + salt + 1) % size];
        // Runs of one value, so that later pages differ from earlier ones only in places.
        if (salt & 1)
            for (size_t i = 0; i + 1 < bits.size(); i += 2) bits[i + 1] = bits[i];
    }
};

// The page count a reader of the stream's bytes sees (0 when it sees no pages).
uint32_t PageCount(uint32_t kind, uint32_t value, const std::vector<uint8_t> &bytes)
{
    testhost::MemoryStream stream(bytes);
    testhost::Handle handle(kind, testhost::Functions(&stream), value);
    const uint32_t count = handle ? fmt_GetPagesCount(handle.get()) : 0;
    return FMT_IS_ERROR(count) ? 0 : count;
}

}  // namespace

void RunAppendHarness(const uint8_t *data, size_t size)
{
    if (size <= kControlBytes || size > UINT32_MAX / 4) return;
    ByteReader in{data, size, (size - kControlBytes) / 2};
    const uint8_t how = in.Byte();
    const uint32_t kind = (how & 1) ? FMT_KIND_PNG : FMT_KIND_GIF;
    uint32_t options = 0;
    if (how & 2) options |= FMT_OPT_ALPHA;
    if (kind == FMT_KIND_PNG) options |= FMT_OPT_ANIMATION;
    const uint32_t value = options ? FMT_OPTIONS(options) : 0;
    testhost::MemoryStream stream;
    if (how & 8) stream.data.assign(data, data + size);
    testhost::Handle handle(kind, testhost::Functions(&stream), value);
    if (!handle) return;

    testhost::Properties properties;
    properties.SetInt(PROP_BPP, kind == FMT_KIND_GIF ? 8 : kDepths[(how >> 4) & 7]);
    if (how & 128) properties.SetInt(PROP_LOOP, in.Byte() & 3);
    uint32_t pixelKind = 0, colours = 0, flags = 0;
    if (fmt_VerifySaveFMT(handle.get(), properties.get(), &pixelKind, &colours, &flags) != 0) return;
    const uint32_t pixelBits = FmtPixelBits(pixelKind);
    Check(pixelBits != 0, "the save check names a pixel kind");

    const uint32_t firstWidth = 1 + in.Byte() % 48, firstHeight = 1 + in.Byte() % 48;
    const uint32_t pages = 1 + in.Byte() % kMaxPages;
    uint32_t count = PageCount(kind, value, stream.data);
    for (uint32_t i = 0; i < pages; ++i) {
        const uint8_t shape = in.Byte(), colourChoice = in.Byte(), transparency = in.Byte();
        // Mostly the first page's size; now and then another, or none at all.
        uint32_t width = firstWidth, height = firstHeight;
        if ((shape & 7) == 7) {
            width = shape >> 3;
            height = (shape >> 5) * 9;
        }
        const NewPage page(width, height, pixelBits, shape ^ colourChoice, data, size);
        testhost::Properties own;
        own.SetInt(PROP_BPP, properties.Int(PROP_BPP));
        if (properties.Has(PROP_LOOP)) own.SetInt(PROP_LOOP, properties.Int(PROP_LOOP));
        own.SetInt(PROP_DLAY, shape & 31);
        if (transparency & 128) own.SetInt(PROP_TIDX, transparency & 15);
        const uint32_t colourCount = (colourChoice & 128) ? colours : colourChoice % 257;
        const std::vector<uint8_t> before = stream.data;
        const uint32_t answer = fmt_EncodePage(handle.get(), own.get(), page.width, page.height, page.bits.data(),
                                               page.palette.data(), colourCount, 0);
        if (answer != 0) {
            Check(stream.data == before, "a refused append leaves the stream as it was");
            break;
        }
        const uint32_t after = PageCount(kind, value, stream.data);
        Check(after == count + 1, "an append adds one page");
        count = after;
    }
    RunHarness(kind, stream.data.data(), stream.data.size());
}

}  // namespace fuzz
