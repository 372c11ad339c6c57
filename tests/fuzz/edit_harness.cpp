// The editing pass: the input is a GIF stream in a host stream that is read and written, eight bytes
// from its middle (which stay part of the stream) choose up to four edits, then perhaps a page's
// delay set and one or two pages appended, and what the stream holds afterwards is decoded like any
// input.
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

// A page's delay set through an insertion that names 'PSET': the count stays.
void SetDelay(FmtHandle handle, uint32_t page, uint8_t delay, uint32_t pages)
{
    testhost::Properties properties;
    properties.SetInt(PROP_PSET, 1);
    properties.SetInt(PROP_DLAY, delay);
    if (fmt_InsertEncodePage(handle, page, properties.get(), 0, 0, nullptr, nullptr, 0) != 0) return;
    Check(fmt_GetPagesCount(handle) == pages, "setting a delay keeps the page count");
}

// Pages appended with fmt_EncodePage, the second planned against the canvas the first left; an
// append the module refuses (no GIF ending in a trailer) ends them.
void AppendPages(FmtHandle handle, const NewPage &page, uint32_t times, uint32_t pages)
{
    for (uint32_t i = 0; i < times; ++i) {
        testhost::Properties properties;
        properties.SetInt(PROP_DLAY, 7 * i);
        if (fmt_EncodePage(handle, properties.get(), page.width, page.height, page.bits.data(), page.palette.data(),
                           page.colourCount, 0) != 0)
            return;
        uint32_t after = fmt_GetPagesCount(handle);
        Check(after == pages + 1, "an append adds one page");
        pages = after;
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
    if ((control[2] & 4) && pages) SetDelay(handle.get(), control[5] % pages, control[6], pages);
    if (control[2] & 8) AppendPages(handle.get(), page, 1 + ((control[2] >> 4) & 1), pages);
    RunHarness(FMT_KIND_GIF, stream.data.data(), stream.data.size());
}

}  // namespace fuzz
