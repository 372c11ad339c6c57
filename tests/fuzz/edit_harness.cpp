// The editing pass: the input is a GIF stream in a host stream that is read and written, eight bytes
// from its middle (which stay part of the stream) choose up to four edits, and what the stream holds
// afterwards is decoded like any input.
#include <vector>

#include "fmtplug/fmtplug.h"
#include "fuzz_harness.h"
#include "fuzz_input.h"
#include "test_host.h"

namespace fuzz {
namespace {

constexpr size_t kControlBytes = 8;
constexpr uint32_t kPaletteBytes = 1024;

// A page to insert: up to 31 x 31 pixels and a palette taken from the stream's own bytes.
struct NewPage {
    uint32_t width, height, colourCount;
    std::vector<uint8_t> bits, palette;

    NewPage(uint8_t shape, uint8_t colours, const uint8_t *data, size_t size)
        : width(shape & 31), height((shape >> 5) * 5), colourCount(colours + (colours >> 7)),
          bits(size_t(FmtStride(width, 8)) * height), palette(kPaletteBytes)
    {
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = data[(i * 13) % size];
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = data[(i * 5 + 1) % size];
    }
};

// One edit on the handle; the answer says whether the page count moved by delta.
uint32_t ApplyEdit(FmtHandle handle, uint8_t op, uint8_t a, uint8_t b, uint32_t pages, const NewPage &page,
                   int &delta)
{
    // Indexes reach one or two past the end, where the editor must refuse.
    const uint32_t first = a % (pages + 2), second = b % (pages + 2);
    switch (op % 3) {
    case 0: {
        delta = 1;
        testhost::Properties properties;
        properties.SetInt(PROP_BPP, 8);
        return fmt_InsertEncodePage(handle, first, (op & 4) ? properties.get() : nullptr, page.width, page.height,
                                    page.bits.data(), page.palette.data(), page.colourCount);
    }
    case 1:
        delta = -1;
        return fmt_DeletePage(handle, first);
    default:
        delta = 0;
        return fmt_MovePage(handle, first, second);
    }
}

}  // namespace

void RunEditHarness(const uint8_t *data, size_t size)
{
    if (size <= kControlBytes || size > UINT32_MAX / 4) return;
    const uint8_t *control = data + (size - kControlBytes) / 2;
    testhost::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream));
    if (!handle) return;
    const NewPage page(control[0], control[1], data, size);
    uint32_t pages = fmt_GetPagesCount(handle.get());
    if (FMT_IS_ERROR(pages)) return;
    const uint32_t edits = 1 + (control[2] & 3);
    for (uint32_t e = 0; e < edits; ++e) {
        const uint8_t op = control[3 + e];
        int delta = 0;
        const uint32_t answer = ApplyEdit(handle.get(), op, control[4 + e], op >> 3, pages, page, delta);
        if (answer != 0) break;
        // The editor scans the stream again; after a finished edit it holds the pages it wrote.
        const uint32_t after = fmt_GetPagesCount(handle.get());
        Check(after == uint32_t(int64_t(pages) + delta), "an edit moves the page count by its own page");
        pages = after;
    }
    RunHarness(FMT_KIND_GIF, stream.data.data(), stream.data.size());
}

}  // namespace fuzz
