// The host side of the callbacks: a byte stream in memory (read from and saved to files), a copy of a
// file edited in place, and the progress reports handed to a bar.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fmtplug/fmtplug.h"
#include "progress.h"
#include "temporary_file.h"

struct HostStream {
    std::vector<uint8_t> data;
    uint32_t position = 0;
    bool outOfMemory = false;  ///< a write was cut short for want of memory
};

// A copy of a file made beside it and edited in place through the callbacks. The copy replaces the
// file only on Commit, so a failure, a crash or a full disk leaves the file as it was.
class EditCopy {
public:
    // Writes bytes, the file's content, to a new file beside path; false with a sentence in *error.
    bool Open(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);
    HostFunctions Functions(ProgressBar *progress);
    // Cuts the copy after the last byte written (what the module wrote ends with its last write),
    // makes it durable and renames it over the file.
    bool Commit(std::string *error);
    // Why the system cut a write short ("No space left on device"), or empty when no write failed.
    std::string WriteFailure() const;

private:
    static uint32_t Read(uint8_t *buffer, uint32_t length, void *context);
    static uint32_t Write(const uint8_t *buffer, uint32_t length, void *context);
    static uint32_t Seek(int32_t offset, uint32_t origin, void *context);

    std::string shown_;  ///< the name given
    TemporaryFile copy_;
    uint32_t position_ = 0;
    uint32_t writtenEnd_ = 0;  // the position after the last write
    int writeErrno_ = 0;       // the system's reason for the first write cut short
};

HostFunctions StreamFunctions(HostStream *stream, ProgressBar *progress);
