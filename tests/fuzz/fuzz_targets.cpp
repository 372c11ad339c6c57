// The fuzz targets by name: one pass and one handle kind each.
#include <cstring>

#include "fmtplug/fmtplug.h"
#include "fuzz_harness.h"

namespace fuzz {
namespace {

// The kind is a template argument, not a parameter, so each instantiation is a plain function that
// fits Runner and can sit in the constant table.
template <uint32_t Kind>
void Decode(const uint8_t *data, size_t size)
{
    RunHarness(Kind, data, size);
}

template <uint32_t Kind>
void Encode(const uint8_t *data, size_t size)
{
    RunEncodeHarness(Kind, data, size);
}

struct Target {
    const char *name;
    Runner run;
};

constexpr Target kTargets[] = {
    {"png", Decode<FMT_KIND_PNG>},
    {"gif", Decode<FMT_KIND_GIF>},
    {"jng", Decode<FMT_KIND_JNG>},
    {"jpeg", Decode<FMT_KIND_JPEG>},
    {"png_encode", Encode<FMT_KIND_PNG>},
    {"gif_encode", Encode<FMT_KIND_GIF>},
    {"jng_encode", Encode<FMT_KIND_JNG>},
    {"jpeg_encode", Encode<FMT_KIND_JPEG>},
    {"gif_edit", RunEditHarness},
    {"append", RunAppendHarness},
};

}  // namespace

Runner RunnerForName(const char *name)
{
    // Whole names are compared, case included, so "gif" does not pick "gif_encode".
    for (const Target &t : kTargets)
        if (std::strcmp(t.name, name) == 0) return t.run;
    // Null means no entry matched; the replay program checks for it and exits with 2 before
    // reading any input.
    return nullptr;
}

}  // namespace fuzz
