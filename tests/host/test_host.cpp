/*
 * Backs the module's callbacks with memory and wraps its property lists and handles in owning
 * classes. Functions builds a callback table whose context is a MemoryStream. The read, write and
 * seek callbacks cast that context back and share its one position, so reading back what was
 * written needs a seek first. These three also count their calls and apply the faults set in the
 * stream. The table holds plain pointers, so the stream and any recorder must outlive a handle
 * that uses it.
 */
#include "test_host.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace testhost {

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);  // an empty vector's data may be null
    std::fclose(f);
}

std::string CorpusPath(const std::string &relative) { return std::string(FMT_CORPUS_DIR) + "/" + relative; }
std::string BenchPath(const std::string &relative) { return std::string(FMT_BENCH_DIR) + "/" + relative; }

namespace {

uint32_t StreamRead(uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<MemoryStream *>(context);
    ++s->readCalls;
    // Reads end at the smaller of the data size and readLimit, and a position past that reads 0
    // bytes. With 100 bytes, readLimit 60 and position 50, a read of 20 gives 10.
    uint64_t end = s->data.size() < s->readLimit ? s->data.size() : s->readLimit;
    uint64_t available = s->position < end ? end - s->position : 0;
    uint64_t n = length < available ? length : available;
    if (n > s->readChunk) n = s->readChunk;
    if (n) std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += uint32_t(n);
    s->bytesRead += n;
    return uint32_t(n);
}

// Half rounds down, so 5 gives 2 and 1 gives 0. AllButOne of 0 stays 0 instead of wrapping.
uint32_t ShortWriteLength(Shortfall by, uint32_t length)
{
    if (by == Shortfall::Half) return length / 2;
    return by == Shortfall::AllButOne && length > 0 ? length - 1 : 0;
}

uint32_t StreamWrite(const uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<MemoryStream *>(context);
    uint64_t n = length;
    // With writeShortAt 100, a write of 20 at position 90 takes 10 bytes; from position 100 on it
    // takes none.
    if (uint64_t(s->position) + n > s->writeShortAt) n = s->position < s->writeShortAt ? s->writeShortAt - s->position : 0;
    // Compared before the increment, so calls count from 0. A match replaces the offset limit
    // above, because the count is worked out from the full length.
    if (s->writeCalls == s->writeShortCall) n = ShortWriteLength(s->writeShortBy, length);
    ++s->writeCalls;
    // The data only grows here. After a seek past the end, the gap before the new bytes is filled
    // with zeros.
    if (s->position + n > s->data.size()) s->data.resize(s->position + n);
    if (n) std::memcpy(s->data.data() + s->position, buffer, n);
    s->position += uint32_t(n);
    s->bytesWritten += n;
    return uint32_t(n);
}

uint32_t StreamSeek(int32_t offset, uint32_t origin, void *context)
{
    auto *s = static_cast<MemoryStream *>(context);
    ++s->seekCalls;
    if (s->failSeeks) return UINT32_MAX;
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? s->position : int64_t(s->data.size());
    int64_t target = base + offset;
    // A target before the start stops at 0; one past the end is kept, and the data does not grow
    // until a write.
    if (target < 0) target = 0;
    s->position = uint32_t(target);
    return s->position;
}

uint32_t RecordProgress(uint32_t phase, uint32_t value, void *context)
{
    auto *p = static_cast<ProgressRecorder *>(context);
    p->events.push_back({phase, value});
    // beginAnswer applies to the begin report alone; later reports are answered with 1.
    return phase == PROGRESS_BEGIN ? p->beginAnswer : 1;
}

}  // namespace

HostFunctions Functions(MemoryStream *stream, ProgressRecorder *progress)
{
    HostFunctions f{};
    f.IoContext = stream;
    f.Read = StreamRead;
    f.Write = StreamWrite;
    f.Seek = StreamSeek;
    if (progress) {
        f.Progress = RecordProgress;
        f.ProgressContext = progress;
    }
    return f;
}

Properties::Properties(int32_t growBy) { page_.List.GrowBy = growBy; }

Properties::~Properties() { FmtClearProperties(&page_.List); }

void Properties::SetInt(uint32_t key, uint32_t value)
{
    if (!FmtSetIntProperty(&page_.List, key, value)) throw std::bad_alloc();
}

void Properties::SetString(uint32_t key, const char *text)
{
    if (!FmtSetTextProperty(&page_.List, key, text)) throw std::bad_alloc();
}

const Property *Properties::Find(uint32_t key) const
{
    for (int32_t i = 0; i < page_.List.Count; ++i)
        if (page_.List.Items[i].Key == key) return &page_.List.Items[i];
    return nullptr;
}

uint32_t Properties::Int(uint32_t key) const
{
    const Property *p = Find(key);
    if (!p) throw std::runtime_error("property missing");
    return uint32_t(p->Value);
}

std::string Properties::Text(uint32_t key) const
{
    const Property *p = Find(key);
    if (!p || p->Type != PROP_STRING || !p->Value) throw std::runtime_error("text property missing");
    return reinterpret_cast<const char *>(p->Value);
}

std::vector<uint32_t> Properties::Keys() const
{
    std::vector<uint32_t> keys;
    for (int32_t i = 0; i < page_.List.Count; ++i) keys.push_back(page_.List.Items[i].Key);
    return keys;
}

// The size of bits comes from stride, so stride must stay declared before bits in the struct.
Bitmap::Bitmap(uint32_t w, uint32_t h, uint32_t bpp, uint8_t fill)
    : width(w), height(h), bitsPerPixel(bpp), stride(FmtStride(w, bpp)), bits(size_t(stride) * h, 0)
{
    if (!fill || stride == rowBytes()) return;
    for (uint32_t y = 0; y < h; ++y) std::memset(row(y) + rowBytes(), fill, stride - rowBytes());
}

bool Bitmap::PaddingIs(uint8_t fill) const
{
    // Checks whole bytes only: 10 pixels of 1 bit fill 2 bytes, and the 6 spare bits of the second
    // are not looked at. Without padding the answer is true.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = rowBytes(); x < stride; ++x)
            if (row(y)[x] != fill) return false;
    return true;
}

uint32_t BitsPerPixel(uint32_t pixelKind)
{
    // A kind for which FmtPixelBits gives 0 is sized as 8 bits.
    const uint32_t bits = FmtPixelBits(pixelKind);
    return bits ? bits : 8;
}

Handle::Handle(uint32_t kind, const HostFunctions &functions, uint32_t value)
    : handle_(fmt_CreateInterface(kind, value, &functions))
{
}

Handle::~Handle()
{
    if (handle_) fmt_DestroyInterface(handle_);
}

}  // namespace testhost
