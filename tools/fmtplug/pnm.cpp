/*
 * Turns Netpbm bytes into a DecodedPage and images back into Netpbm bytes. Reading runs in stages:
 * ReadHeader parses and limits the header, ReadSamples checks the data length and collects samples
 * in 16-bit cells, and FillPage chooses the page's kind and scales into it. The later stages rely
 * on the bounds ReadHeader has checked, so they must not run before it. Writing puts a text header
 * first and appends the samples behind it. IsPnm should pass before any reading, because parsing
 * the header needs the first two bytes to be there.
 */
#include "pnm.h"

#include <cctype>
#include <cstring>

#include "pixels.h"

namespace {

struct PnmHeader {
    char form = 0;  // the digit after 'P'
    uint32_t width = 0, height = 0, maxval = 0, depth = 0;
    size_t data = 0;  // offset of the first sample
};

void SkipSpaceAndComments(const std::vector<uint8_t> &bytes, size_t *position)
{
    size_t &p = *position;
    while (p < bytes.size() && (std::isspace(bytes[p]) || bytes[p] == '#')) {
        // A comment stops at its newline, which the next round skips as whitespace.
        if (bytes[p] == '#')
            while (p < bytes.size() && bytes[p] != '\n') ++p;
        else
            ++p;
    }
}

// The next decimal number, after whitespace and comments; false at the end or on anything else.
bool ReadNumber(const std::vector<uint8_t> &bytes, size_t *position, uint32_t *value)
{
    SkipSpaceAndComments(bytes, position);
    size_t &p = *position;
    // Held in 64 bits and stopped once past 0xFFFFFFFF, so a long run of digits cannot wrap:
    // 4294967296 is refused instead of becoming 0.
    uint64_t number = 0;
    size_t start = p;
    while (p < bytes.size() && std::isdigit(bytes[p]) && number <= 0xFFFFFFFFu) number = number * 10 + (bytes[p++] - '0');
    if (p == start || number > 0xFFFFFFFFu) return false;
    *value = uint32_t(number);
    return true;
}

// P1 to P6: width, height and (but for PBM) maxval, then one whitespace byte before binary samples.
bool ReadNetpbmHeader(const std::vector<uint8_t> &bytes, PnmHeader *h)
{
    size_t p = 2;
    bool bitmap = h->form == '1' || h->form == '4';
    // A bitmap header has no maxval, and 1 carries it past the nonzero test in ReadHeader.
    h->maxval = 1;
    if (!ReadNumber(bytes, &p, &h->width) || !ReadNumber(bytes, &p, &h->height) ||
        (!bitmap && !ReadNumber(bytes, &p, &h->maxval)) || p >= bytes.size() || !std::isspace(bytes[p]))
        return false;
    h->depth = h->form == '3' || h->form == '6' ? 3 : 1;
    // Exactly one whitespace byte is skipped: in a binary file the next byte may be a sample that
    // happens to equal a space or newline.
    h->data = p + 1;
    return true;
}

// P7: "KEY value" lines up to ENDHDR; TUPLTYPE is optional, DEPTH says the channels.
bool ReadPamHeader(const std::vector<uint8_t> &bytes, PnmHeader *h)
{
    size_t p = 2;
    while (p < bytes.size()) {
        SkipSpaceAndComments(bytes, &p);
        size_t start = p;
        while (p < bytes.size() && !std::isspace(bytes[p])) ++p;
        // At the end of the bytes the key is empty, matches no field and is refused below.
        std::string key(bytes.begin() + long(start), bytes.begin() + long(p));
        if (key == "ENDHDR") {
            while (p < bytes.size() && bytes[p] != '\n') ++p;
            // When no newline follows ENDHDR this lies one past the end, which ReadSamples
            // refuses.
            h->data = p + 1;
            // A field that did not appear is still 0 and fails here.
            return h->width && h->height && h->maxval && h->depth;
        }
        uint32_t *field = key == "WIDTH" ? &h->width : key == "HEIGHT" ? &h->height : key == "DEPTH" ? &h->depth
                        : key == "MAXVAL" ? &h->maxval : nullptr;
        if (field && !ReadNumber(bytes, &p, field)) return false;
        if (!field && key != "TUPLTYPE") return false;
        while (p < bytes.size() && bytes[p] != '\n') ++p;
    }
    return false;
}

// A sample of 0 to maxval as 8 bits: 16-bit samples by the module's own reduction, others rounded.
uint8_t ScaleSample(uint32_t value, uint32_t maxval)
{
    if (maxval == 255) return uint8_t(value);
    if (maxval == 65535) {
        int high = int(value >> 8), low = int(value & 0xFF);
        return uint8_t(low - high > 128 ? high + 1 : high);
    }
    // Adding half the maxval rounds to the nearest level: 16 of 31 gives (4080 + 15) / 31 = 132,
    // where plain division would give 131.
    return uint8_t((value * 255u + maxval / 2) / maxval);
}

// The fewest bytes the samples can take: packed rows, a byte a sample in text (a digit), or the
// binary sample width. Checked before anything is allocated for them.
uint64_t LeastDataBytes(const PnmHeader &h)
{
    uint64_t samples = uint64_t(h.width) * h.height * h.depth;
    // Each row ends on a byte boundary: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    if (h.form == '4') return (uint64_t(h.width) + 7) / 8 * h.height;
    // Only a lower bound: text can pass this and still end early, so the reading loops test for
    // the end themselves.
    if (h.form == '1' || h.form == '2' || h.form == '3') return samples;
    return samples * (h.maxval > 255 ? 2 : 1);
}

// Reports each row read, then each row filled, to a bar where there is one.
struct RowProgress {
    ProgressBar *bar;
    uint32_t height;
    // Reading and filling count height steps each: for 100 rows, ReadSamples reports 1 to 100 of
    // 200 and FillPage 101 to 200.
    void Begin() const { Report(PROGRESS_BEGIN, 2 * height); }
    void Row(uint64_t done) const { Report(PROGRESS_STEP, uint32_t(done)); }
    void End() const { Report(PROGRESS_END, 0); }
    void Report(uint32_t phase, uint32_t value) const
    {
        if (bar) bar->Report(phase, value);
    }
};

// Every sample of the image as the file gives it (0 to maxval), channels interleaved; a PBM's 1
// (black) gives 0 and its 0 gives 255.
bool ReadSamples(const std::vector<uint8_t> &bytes, const PnmHeader &h, const RowProgress &progress,
                 std::vector<uint16_t> *samples)
{
    // The first test keeps the subtraction from wrapping below zero. Once both pass, the binary
    // loops can index without testing for the end, as the bytes they touch have been counted.
    if (h.data > bytes.size() || LeastDataBytes(h) > bytes.size() - h.data) return false;
    size_t count = size_t(h.width) * h.height * h.depth;
    samples->assign(count, 0);
    size_t p = h.data;
    if (h.form == '4') {
        size_t rowBytes = (size_t(h.width) + 7) / 8;
        for (uint32_t y = 0; y < h.height; ++y) {
            for (uint32_t x = 0; x < h.width; ++x) {
                // The leftmost pixel is the high bit: x = 10 is bit 5 of the row's second byte.
                bool black = (bytes[p + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                (*samples)[size_t(y) * h.width + x] = black ? 0 : 255;
            }
            progress.Row(y + 1);
        }
        return true;
    }
    size_t rowSamples = size_t(h.width) * h.depth;
    if (h.form == '1') {
        for (size_t i = 0; i < count; ++i) {
            // Digits of a plain PBM may touch, so they are taken one at a time; ReadNumber would
            // read "101" as a single number.
            SkipSpaceAndComments(bytes, &p);
            if (p >= bytes.size() || (bytes[p] != '0' && bytes[p] != '1')) return false;
            (*samples)[i] = bytes[p++] == '1' ? 0 : 255;
            if ((i + 1) % rowSamples == 0) progress.Row((i + 1) / rowSamples);
        }
        return true;
    }
    bool plain = h.form == '2' || h.form == '3';
    size_t width = h.maxval > 255 ? 2 : 1;
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (plain) {
            if (!ReadNumber(bytes, &p, &value)) return false;
        } else {
            // Two-byte samples come high byte first: 0x12 0x34 is 0x1234.
            value = width == 2 ? uint32_t(bytes[p] << 8 | bytes[p + 1]) : bytes[p];
            p += width;
        }
        // A sample above maxval would scale past the range of the page's samples.
        if (value > h.maxval) return false;
        (*samples)[i] = uint16_t(value);
        if ((i + 1) % rowSamples == 0) progress.Row((i + 1) / rowSamples);
    }
    return true;
}

// Alpha or samples of more than 8 bits give the extended kinds that hold them.
uint32_t PixelKindOf(const PnmHeader &h)
{
    // Settled by the form alone: a PAM with maxval 1 still becomes a grey or colour page.
    if (h.form == '1' || h.form == '4') return PIXEL_BILEVEL;
    const bool alpha = h.depth == 2 || h.depth == 4, wide = h.maxval > 255, colour = h.depth >= 3;
    if (alpha) return colour ? (wide ? PIXEL_RGBA16 : PIXEL_RGBA) : (wide ? PIXEL_GRAY_ALPHA16 : PIXEL_GRAY_ALPHA);
    if (wide) return colour ? PIXEL_RGB16 : PIXEL_GRAY16;
    return colour ? PIXEL_RGB : PIXEL_GRAY;
}

// A sample of 0 to maxval as 16 bits, rounded.
uint16_t WideSample(uint32_t value, uint32_t maxval)
{
    // With maxval 1023, 512 gives (512 * 65535 + 511) / 1023 = 32800.
    return uint16_t(maxval == 65535 ? value : (uint64_t(value) * 65535u + maxval / 2) / maxval);
}

void Prepare(DecodedPage *page, uint32_t width, uint32_t height, uint32_t kind)
{
    page->info = PageInfo{width, height, kind};
    page->stride = FmtStride(width, BitsPerPixelOf(kind));
    // FillPage depends on the zeroed bits: for a bitmap it sets only the white pixels.
    page->bits.assign(size_t(page->stride) * height, 0);
    page->palette.assign(1024, 0);
    // Grey gets a ramp in which entry i is level i, and bilevel gets black and white; the other
    // kinds use no palette.
    page->colourCount = kind == PIXEL_GRAY ? 256 : kind == PIXEL_BILEVEL ? 2 : 0;
    const bool colour = kind == PIXEL_RGB || kind == PIXEL_RGBA || kind == PIXEL_RGB16 || kind == PIXEL_RGBA16;
    page->flags = colour ? PAGE_RGB_ORDER : 0;
    page->answer = 0;
    page->properties.clear();
    for (uint32_t i = 0; i < page->colourCount; ++i) {
        uint8_t level = uint8_t(kind == PIXEL_BILEVEL ? i * 255 : i);
        // The three colour bytes are set alike and the fourth stays 0.
        std::memset(&page->palette[i * 4], level, 3);
    }
}

// Samples in the page's kind: bits for a bitmap, else every channel as it comes, 8-bit samples
// scaled from the maxval, deeper ones widened to 16 bits in the host's byte order.
void FillPage(const PnmHeader &h, const std::vector<uint16_t> &samples, const RowProgress &progress, DecodedPage *page)
{
    bool bitmap = h.form == '1' || h.form == '4';
    bool wide = h.maxval > 255;
    Prepare(page, h.width, h.height, PixelKindOf(h));
    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t *row = &page->bits[size_t(y) * page->stride];
        const uint16_t *in = &samples[size_t(y) * h.width * h.depth];
        for (size_t i = 0; i < size_t(h.width) * h.depth; ++i) {
            if (bitmap) {
                // Pixels fill a byte from the high bit down: i = 3 sets 0x10.
                if (in[i]) row[i / 8] |= uint8_t(0x80 >> (i % 8));
            } else if (wide) {
                const uint16_t v = WideSample(in[i], h.maxval);
                std::memcpy(row + 2 * i, &v, 2);
            } else {
                row[i] = ScaleSample(in[i], h.maxval);
            }
        }
        progress.Row(uint64_t(h.height) + y + 1);
    }
}

void AppendHeader(std::vector<uint8_t> *out, const std::string &header) { out->insert(out->end(), header.begin(), header.end()); }

// Big-endian when above 255, as Netpbm stores samples.
void AppendSample(std::vector<uint8_t> *out, uint32_t value, bool wide)
{
    if (wide) out->push_back(uint8_t(value >> 8));
    // An 8-bit sample widened by 257 comes back exactly: 200 is held as 51400, and (51400 * 255 +
    // 32767) / 65535 is 200.
    out->push_back(uint8_t(wide ? value : (value * 255u + 32767u) / 65535u));
}

bool ReadHeader(const std::vector<uint8_t> &bytes, PnmHeader *h, std::string *error)
{
    h->form = char(bytes[1]);
    bool pam = h->form == '7';
    if (!(pam ? ReadPamHeader(bytes, h) : ReadNetpbmHeader(bytes, h))) {
        *error = pam ? "not a valid PAM header" : "not a valid PBM, PGM or PPM header";
        return false;
    }
    // The width limit, 67108863, keeps a row of the widest pixels, four channels of 16 bits,
    // within 32 bits of bit count. It also refuses the sizes whose 64-bit product could wrap and
    // slip under the sample limit.
    if (h->width == 0 || h->height == 0 || h->maxval == 0 || h->maxval > 65535 || h->depth == 0 || h->depth > 4 ||
        uint64_t(h->width) * h->height * h->depth > 0x7FFFFFFFu || h->width > 0xFFFFFFFFu / 64) {
        *error = "the header gives a size, depth or maxval (1 to 65535) that cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool DescribePnm(const std::vector<uint8_t> &bytes, PnmDescription *description, std::string *error)
{
    PnmHeader h;
    if (!ReadHeader(bytes, &h, error)) return false;
    static const char *const kNames[] = {"PBM", "PGM", "PPM"};
    bool pam = h.form == '7', plain = h.form >= '1' && h.form <= '3';
    // The remainder pairs the plain and binary forms: '2' and '5' both give 1, PGM.
    description->name = pam ? "PAM" : kNames[(h.form - '1') % 3];
    description->form = plain ? "plain" : "binary";
    description->info = PageInfo{h.width, h.height, PixelKindOf(h)};
    description->maxval = h.maxval;
    description->depth = h.depth;
    return true;
}

bool IsPnm(const std::vector<uint8_t> &bytes)
{
    return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

// A failure leaves page as it was, since FillPage runs only after the samples have all been read
// and checked.
bool ReadPnm(const std::vector<uint8_t> &bytes, DecodedPage *page, std::string *error, ProgressBar *progress)
{
    PnmHeader h;
    if (!ReadHeader(bytes, &h, error)) return false;
    RowProgress rows{progress, h.height};
    rows.Begin();
    std::vector<uint16_t> samples;
    if (!ReadSamples(bytes, h, rows, &samples)) {
        *error = "the samples end early or exceed the maxval of " + std::to_string(h.maxval);
        return false;
    }
    FillPage(h, samples, rows, page);
    rows.End();
    return true;
}

std::vector<uint8_t> PpmBytes(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb)
{
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

std::vector<uint8_t> PgmBytes(uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb)
{
    std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    // A trailing group of fewer than three bytes is ignored.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back(Luminance(rgb[i], rgb[i + 1], rgb[i + 2]));
    return out;
}

std::vector<uint8_t> NetpbmBytes(const WideImage &image, bool grey, bool pam)
{
    const bool wide = image.sampleBits > 8;
    const uint32_t maxval = wide ? 65535 : 255;
    const bool toGrey = grey || (pam && image.IsGrey());
    // A PAM keeps the image's own channels, so grey has no effect on it.
    const uint32_t channels = pam ? image.channels : (toGrey ? 1 : 3);
    std::vector<uint8_t> out;
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
    if (pam) {
        // Indexed by channels - 1, so the names must stay in order of channel count.
        static const char *const kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        AppendHeader(&out, "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                               "\nDEPTH " + std::to_string(channels) + "\nMAXVAL " + std::to_string(maxval) +
                               "\nTUPLTYPE " + kTypes[channels - 1] + "\nENDHDR\n");
    } else {
        AppendHeader(&out, std::string(toGrey ? "P5\n" : "P6\n") + size + "\n" + std::to_string(maxval) + "\n");
    }
    WideImage plain = image;
    if (!pam && image.HasAlpha()) plain = Opaque(image);
    // Taken from plain, not image: Opaque may have dropped the alpha channel.
    const uint32_t colours = plain.IsGrey() ? 1 : 3;
    for (size_t p = 0; p < size_t(image.width) * image.height; ++p) {
        const uint16_t *in = &plain.samples[p * plain.channels];
        if (pam) {
            for (uint32_t c = 0; c < channels; ++c) AppendSample(&out, in[c], wide);
        } else if (toGrey) {
            // The weights add up to 1000, so white stays 65535, and 500 rounds: pure red gives
            // (299 * 65535 + 500) / 1000 = 19595.
            const uint32_t level =
                colours == 1 ? in[0] : (299u * in[0] + 587u * in[1] + 114u * in[2] + 500u) / 1000u;
            AppendSample(&out, level, wide);
        } else {
            // The remainder repeats a grey image's single level in all three channels.
            for (uint32_t c = 0; c < 3; ++c) AppendSample(&out, in[c % colours], wide);
        }
    }
    return out;
}
