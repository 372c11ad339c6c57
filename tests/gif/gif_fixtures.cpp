// The GIF test fixtures: see gif_fixtures.h. The code writer models the decoder's width rule on its
// own (next free entry against the current width) so the fixtures do not borrow the module's logic.
#include "gif_fixtures.h"

#include "test_host.h"

namespace giftest {

// Codes below clear_ are roots, clear_ + 1 ends the data and the first free entry is clear_ + 2.
// For minimum code size 2 that gives clear 4, end 5, first free 6 and a starting width of 3 bits.
CodeWriter::CodeWriter(uint32_t minCodeSize)
    : minCodeSize_(minCodeSize), clear_(1u << minCodeSize), width_(minCodeSize + 1)
{
}

void CodeWriter::Put(uint32_t code)
{
    // Fewer than 8 bits are left over from the previous call, so a code of at most 12 bits fits
    // the accumulator easily. The code must fit width_: higher bits would be ORed into the code
    // that follows.
    bits_ |= uint64_t(code) << bitCount_;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
        bytes_.push_back(uint8_t(bits_));
        bits_ >>= 8;
        bitCount_ -= 8;
    }
}

void CodeWriter::Clear()
{
    // The clear code goes out at the old width, since a decoder narrows its width only after
    // reading it.
    Put(clear_);
    codesSinceClear_ = 0;
    width_ = minCodeSize_ + 1;
}

void CodeWriter::End() { Put(clear_ + 1); }

// After k codes since a clear the next free entry is firstFree + k - 1; the width covers it.
void CodeWriter::Code(uint32_t code)
{
    Put(code);
    ++codesSinceClear_;
    // The first code after a clear adds no table entry, hence the - 1. With minimum code size 2,
    // the third code makes this 4 + 2 + 3 - 1 = 8, which 3 bits cannot hold, so the fourth code is
    // written with 4.
    uint32_t nextFree = clear_ + 2 + codesSinceClear_ - 1;
    if (nextFree > 4096) nextFree = 4096;
    while (width_ < 12 && nextFree >= (1u << width_)) ++width_;
}

void CodeWriter::Pixels(const std::vector<uint8_t> &pixels)
{
    for (uint8_t p : pixels) {
        // For minimum code size 8 this clears after 3838 codes (258 + 3838 = 4096).
        if (clear_ + 2 + codesSinceClear_ >= 4096) Clear();
        Code(p);
    }
}

std::vector<uint8_t> CodeWriter::SubBlocks() const
{
    // Works on a copy, so the partial last byte is padded with zero bits without changing the
    // writer's state.
    std::vector<uint8_t> bytes = bytes_;
    if (bitCount_) bytes.push_back(uint8_t(bits_));
    std::vector<uint8_t> out;
    // A length byte holds at most 255, and 0 is kept for the terminator: 600 bytes become blocks
    // of 255, 255 and 90.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        size_t n = bytes.size() - i < 255 ? bytes.size() - i : 255;
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

void TestColour(uint32_t i, uint8_t rgb[3])
{
    rgb[0] = uint8_t(i * 7 + 1);
    rgb[1] = uint8_t(i * 13 + 2);
    rgb[2] = uint8_t(255 - i);
}

namespace {

// The descriptor's size field: a table of code c has 2 << c entries, so 5 colours give code 2 and
// 8 entries.
uint32_t SizeCode(uint32_t colours)
{
    uint32_t code = 0;
    while ((2u << code) < colours) ++code;
    return code;
}

void AppendTable(std::vector<uint8_t> &bytes, uint32_t colours, uint32_t base)
{
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t rgb[3];
        TestColour(i + base, rgb);
        bytes.insert(bytes.end(), rgb, rgb + 3);
    }
}

// Rows in the order an interlaced image stores them.
std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height)
{
    // Eight rows come out as 0, 4, 2, 6, 1, 3, 5, 7.
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    std::vector<uint8_t> out;
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = start[pass]; y < height; y += step[pass])
            out.insert(out.end(), pixels.begin() + long(y * width), pixels.begin() + long((y + 1) * width));
    return out;
}

}  // namespace

GifBuilder::GifBuilder(uint32_t width, uint32_t height, uint32_t globalColours, uint8_t background)
{
    for (char c : {'G', 'I', 'F', '8', '9', 'a'}) bytes_.push_back(uint8_t(c));
    Le16(width);
    Le16(height);
    uint32_t code = globalColours ? SizeCode(globalColours) : 0;
    bytes_.push_back(uint8_t((globalColours ? 0x80 : 0) | 0x70 | code));
    bytes_.push_back(background);
    bytes_.push_back(0);
    // Writes the rounded-up count, because a reader derives the table's length from the size code:
    // 3 colours asked for means 4 entries stored.
    if (globalColours) AppendTable(bytes_, 2u << code, 0);
}

void GifBuilder::Le16(uint32_t v)
{
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
}

GifBuilder &GifBuilder::Control(uint32_t disposal, bool transparent, uint8_t index)
{
    // Disposal starts at bit 2 and the transparency flag is bit 0, so disposal 3 with transparency
    // gives 0x0D. The delay is 10 hundredths of a second, low byte first.
    bytes_.insert(bytes_.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2 | (transparent ? 1 : 0)), 10, 0, index, 0});
    return *this;
}

GifBuilder &GifBuilder::Extension(uint8_t label, const std::vector<std::vector<uint8_t>> &subBlocks)
{
    bytes_.push_back(0x21);
    bytes_.push_back(label);
    for (const auto &block : subBlocks) {
        // Each block must hold 1 to 255 bytes; an empty one would read as the terminator.
        bytes_.push_back(uint8_t(block.size()));
        bytes_.insert(bytes_.end(), block.begin(), block.end());
    }
    bytes_.push_back(0);
    return *this;
}

GifBuilder &GifBuilder::Image(const ImageSpec &image) { return Image(image, {}); }

GifBuilder &GifBuilder::Image(const ImageSpec &image, const std::vector<uint8_t> &localRgb)
{
    uint8_t flags = image.interlaced ? 0x40 : 0;
    uint32_t code = 0;
    // A given local table takes precedence over image.localColours.
    uint32_t localColours = localRgb.empty() ? image.localColours : uint32_t(localRgb.size() / 3);
    if (localColours) {
        code = SizeCode(localColours);
        flags |= uint8_t(0x80 | code);
    }
    bytes_.push_back(0x2C);
    Le16(image.left);
    Le16(image.top);
    Le16(image.width);
    Le16(image.height);
    bytes_.push_back(flags);
    if (!localRgb.empty()) {
        bytes_.insert(bytes_.end(), localRgb.begin(), localRgb.end());
        // Five triples are 15 bytes with size code 2, so 24 - 15 = 9 zero bytes follow.
        bytes_.insert(bytes_.end(), (2u << code) * 3 - localRgb.size(), 0);
    } else if (image.localColours) {
        AppendTable(bytes_, 2u << code, 100);
    }
    bytes_.push_back(uint8_t(image.minCodeSize));
    CodeWriter writer(image.minCodeSize);
    writer.Clear();
    writer.Pixels(image.interlaced ? InterlaceRows(image.pixels, image.width, image.height) : image.pixels);
    writer.End();
    return Bytes(writer.SubBlocks());
}

GifBuilder &GifBuilder::RawImage(uint32_t width, uint32_t height, const std::vector<uint8_t> &data, uint8_t flags)
{
    bytes_.push_back(0x2C);
    Le16(0);
    Le16(0);
    Le16(width);
    Le16(height);
    // With 0x80 set in flags, data has to begin with the local colour table, ahead of the code
    // size byte.
    bytes_.push_back(flags);
    return Bytes(data);
}

GifBuilder &GifBuilder::Bytes(const std::vector<uint8_t> &bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder &GifBuilder::Trailer()
{
    bytes_.push_back(0x3B);
    return *this;
}

Decoded DecodeAll(const std::vector<uint8_t> &file, uint64_t maxBytes, PageProperties **lists, uint32_t value)
{
    Decoded d;
    testhost::MemoryStream stream(file);
    testhost::Handle handle(FMT_KIND_GIF, testhost::Functions(&stream), value);
    d.pages = fmt_GetPagesCount(handle.get());
    fmt_GetPageInfo(handle.get(), 0, &d.info);
    uint64_t canvas = uint64_t(d.Stride()) * d.info.Height;
    // Returns before anything is allocated for the pages, leaving answer at 0 and the vectors
    // empty, so callers must check pages before using At.
    if (FMT_IS_ERROR(d.pages) || d.pages == 0 || canvas * d.pages > maxBytes) return d;
    // The 0xEE filler, like the 7 in flags below, makes entries the decoder left untouched
    // recognisable.
    d.bitmaps.assign(d.pages, std::vector<uint8_t>(canvas, 0xEE));
    d.palettes.assign(d.pages, std::vector<uint8_t>(256 * 4, 0xEE));
    d.counts.assign(d.pages, 0);
    std::vector<uint8_t *> bitmaps, palettes;
    std::vector<uint32_t *> counts;
    for (uint32_t i = 0; i < d.pages; ++i) {
        bitmaps.push_back(d.bitmaps[i].data());
        palettes.push_back(d.palettes[i].data());
        counts.push_back(&d.counts[i]);
    }
    d.flags.assign(d.pages, 7);
    d.answer = fmt_DecodeAllPages(handle.get(), d.pages, bitmaps.data(), palettes.data(), counts.data(), lists,
                                  d.flags.data());
    d.endPosition = stream.position;
    return d;
}

}  // namespace giftest
