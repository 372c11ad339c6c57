// libpng reading from a byte vector, for the tests and the benchmark that compare with it.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct LibpngMemoryReader {
    const std::vector<uint8_t> *file;
    size_t at;
};

inline void LibpngReadMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto *r = static_cast<LibpngMemoryReader *>(png_get_io_ptr(png));
    if (r->at + length > r->file->size()) png_error(png, "read past the end");
    std::memcpy(out, r->file->data() + r->at, length);
    r->at += length;
}
