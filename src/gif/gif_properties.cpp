// The properties of a GIF page: its format, its delay, the stream's loop count and the comment
// before it. The scan only marks where the comment lies; its text is read here, by the same rules as
// PNG texts (the bytes up to the first zero byte; a later comment replaces an earlier one).
#include "api/host_io.h"
#include "api/properties.h"
#include "gif/gif_handle.h"
#include "runtime/alloc.h"

namespace fmt {
namespace {

constexpr uint32_t kGifFourCC = FMT_FOURCC('G', 'I', 'F', ' ');
constexpr uint32_t kCommentKey = PROP_TEXT(9);

// Bytes in the sub-block chain that starts at offset, counting only what the stream holds.
uint32_t ChainLength(const GifInterface &gif, uint32_t offset)
{
    const HostFunctions &functions = gif.Head.Functions;
    HostSeek(functions, int32_t(offset), SEEK_FROM_START);
    uint64_t total = 0;
    uint8_t length = 0;
    while (total < gif.StreamLength && HostRead(functions, &length, 1) == 1 && length) {
        total += length;
        HostSeek(functions, length, SEEK_FROM_CURRENT);
    }
    return uint32_t(total < gif.StreamLength ? total : gif.StreamLength);
}

// The comment's sub-blocks joined into one zero-terminated text, or null.
char *ReadComment(const GifInterface &gif, uint32_t offset)
{
    const HostFunctions &functions = gif.Head.Functions;
    uint32_t total = ChainLength(gif, offset);
    if (total == 0 || total == UINT32_MAX) return nullptr;
    auto *text = static_cast<char *>(AllocateBlock(total + 1));
    if (!text) return nullptr;
    HostSeek(functions, int32_t(offset), SEEK_FROM_START);
    uint32_t filled = 0;
    uint8_t length = 0;
    while (filled < total && HostRead(functions, &length, 1) == 1 && length) {
        uint32_t n = length < total - filled ? length : total - filled;
        uint32_t got = HostRead(functions, text + filled, n);
        filled += got;
        if (got < n) break;
    }
    return text;
}

}  // namespace

char *ReadGifComment(const GifInterface &gif, const GifPageRecord &record)
{
    return record.CommentOffset ? ReadComment(gif, record.CommentOffset) : nullptr;
}

void SetGifPageProperties(const GifInterface &gif, const GifPageRecord &record, PageProperties *properties)
{
    if (!properties) return;
    PropertyList &list = properties->List;
    SetIntProperty(list, PROP_FMT, kGifFourCC);
    SetIntProperty(list, PROP_DLAY, record.Delay);
    if (gif.HasLoop) SetIntProperty(list, PROP_LOOP, gif.LoopCount);
    char *text = ReadGifComment(gif, record);
    if (text) SetStringProperty(list, kCommentKey, text);
    FreeBlock(text);
}

}  // namespace fmt
