// Decoding a corpus file through the entry points as a host would, keeping everything it learns,
// so that tests can compare how one file fares under different host behaviour.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"

namespace corpus {

using Bytes = std::vector<uint8_t>;

// Everything a host learns from one file.
struct Outcome {
    uint32_t pages = 0;
    std::vector<uint32_t> infoAnswers;
    std::vector<PageInfo> infos;
    uint32_t decodeAnswer = 0;
    std::vector<Bytes> bitmaps, palettes;
    std::vector<uint32_t> counts, flags;
    std::vector<std::pair<uint32_t, std::string>> properties;  // key and value, texts as text

    bool operator==(const Outcome &o) const;
};

// Counts, describes and decodes every page of file (GIF) or its one page; pages whose bitmaps
// together pass 64 MiB are only counted and described. The stream is the caller's, with its faults.
Outcome Decode(uint32_t kind, testhost::MemoryStream &stream);
Outcome Decode(uint32_t kind, const Bytes &file, uint32_t readChunk = UINT32_MAX);

// The corpus files of a folder ("png", "gif-suite" ...), as paths relative to the corpus, in order.
std::vector<std::string> Files(const std::string &folder);

struct Folder {
    const char *name;
    uint32_t kind;
};
// Every corpus folder with the handle kind that reads it.
extern const Folder kFolders[5];

}  // namespace corpus
