// A chunk stream over an in-memory host stream, set up as PNG and JNG handles set up theirs.
#pragma once
#include <cstdint>
#include <utility>

#include "chunks/chunk_stream.h"
#include "png_fixtures.h"
#include "test_host.h"

namespace chunktest {

using pngtest::Bytes;
using pngtest::ChunkBytes;

// Released at the end of the test.
struct Reader {
    testhost::MemoryStream stream;
    fmt::ChunkStream stream_state{};
    explicit Reader(Bytes bytes) : stream(std::move(bytes))
    {
        stream_state.Head.Functions = testhost::Functions(&stream);
        fmt::InitChunkStream(stream_state, 0);
    }
    ~Reader() { fmt::ReleaseChunkStream(stream_state); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    fmt::ChunkStream &s() { return stream_state; }
};

}  // namespace chunktest
