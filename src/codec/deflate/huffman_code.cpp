#include "codec/deflate/huffman_code.h"

#include <algorithm>

namespace fmt {
namespace {

constexpr uint32_t kMaxSymbols = 320;

// The counted symbols by count, then by number: both in one integer, which sorts several times faster
// than comparing through the counts. Answers how many there are.
uint32_t SortSymbols(const uint32_t *counts, uint32_t n, uint32_t *order)
{
    uint64_t keys[kMaxSymbols];
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (counts[i]) keys[used++] = uint64_t(counts[i]) << 32 | i;
    std::sort(keys, keys + used);
    for (uint32_t i = 0; i < used; ++i) order[i] = uint32_t(keys[i]);
    return used;
}

// The count a symbol weighs with after flattening by shift; the order of the counts stays sorted.
uint64_t Flattened(uint32_t count, uint32_t shift) { return shift ? (count >> shift) | 1 : count; }

// Plain Huffman lengths of the used symbols in order[] by merging the two lightest trees, without a
// limit; answers the longest.
uint32_t HuffmanLengths(const uint32_t *counts, const uint32_t *order, uint32_t used, uint32_t shift, uint8_t *lengths)
{
    if (used == 1) {
        lengths[order[0]] = 1;
        return 1;
    }
    // Leaves in order[], inner nodes made in merge order; two queues give the lightest two each time.
    uint64_t weight[2 * kMaxSymbols];
    uint32_t parent[2 * kMaxSymbols];
    for (uint32_t i = 0; i < used; ++i) weight[i] = Flattened(counts[order[i]], shift);
    uint32_t leaf = 0, inner = used, made = used;
    auto lightest = [&]() {
        if (leaf < used && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (made < 2 * used - 1) {
        const uint32_t a = lightest(), b = lightest();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
        ++made;
    }
    uint32_t depth[2 * kMaxSymbols];
    depth[made - 1] = 0;
    uint32_t longest = 0;
    for (uint32_t i = made - 1; i-- > 0;) {
        depth[i] = depth[parent[i]] + 1;
        if (i < used) {
            lengths[order[i]] = uint8_t(std::min<uint32_t>(depth[i], 255));
            longest = std::max(longest, depth[i]);
        }
    }
    return longest;
}

uint16_t Reverse(uint32_t code, uint32_t length)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i, code >>= 1) r = r << 1 | (code & 1);
    return uint16_t(r);
}

}  // namespace

void BuildCodeLengths(const uint32_t *counts, uint32_t n, uint32_t maxLength, uint8_t *lengths)
{
    for (uint32_t i = 0; i < n; ++i) lengths[i] = 0;
    uint32_t order[kMaxSymbols];
    const uint32_t used = SortSymbols(counts, n, order);
    if (used == 0) return;
    // Flattening the counts until the tree fits keeps every counted symbol and ends at worst with a
    // balanced tree.
    for (uint32_t shift = 0; HuffmanLengths(counts, order, used, shift, lengths) > maxLength; ++shift) {
    }
}

void BuildCanonicalCodes(const uint8_t *lengths, uint32_t n, uint16_t *codes)
{
    uint32_t perLength[16] = {};
    for (uint32_t i = 0; i < n; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    uint32_t next[16] = {};
    for (uint32_t len = 1, code = 0; len < 16; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t i = 0; i < n; ++i) codes[i] = lengths[i] ? Reverse(next[lengths[i]]++, lengths[i]) : 0;
}

}  // namespace fmt
