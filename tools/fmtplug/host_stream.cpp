/*
 * Gives the plug-in module its read, write, seek and progress callbacks over one of two stores:
 * bytes held in memory, or a copy of a file on disk. The context pointer in HostFunctions selects
 * the store, so the object behind it must stay in place while the module may call. Position and
 * failure reason are kept in that object; a callback itself reports trouble only by a short count.
 * For the disk copy the order is Open, Functions, the module's edit, then Commit.
 */
#include "host_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "files.h"
#include "platform.h"

namespace {

uint32_t Read(uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<HostStream *>(context);
    // A seek may have left the position past the end; the test keeps the subtraction from
    // wrapping. With 10 bytes, position 8 and length 4, 2 bytes are copied and the next read
    // answers 0.
    size_t available = s->position < s->data.size() ? s->data.size() - s->position : 0;
    size_t n = length < available ? length : available;
    if (n) std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += uint32_t(n);
    return uint32_t(n);
}

// Out of memory is a short write for the module: no exception may unwind through its frames.
bool MakeRoom(HostStream *s, size_t end)
{
    try {
        // Grows only, so a write in the middle keeps the bytes after it. A write beyond the end
        // leaves a gap of zeros: 10 bytes, position 20 and length 5 give 25 bytes.
        if (end > s->data.size()) s->data.resize(end);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

uint32_t Write(const uint8_t *buffer, uint32_t length, void *context)
{
    auto *s = static_cast<HostStream *>(context);
    // Widened to size_t before adding, so that where size_t has 64 bits the sum cannot wrap.
    if (!MakeRoom(s, size_t(s->position) + length)) {
        // Lets the host tell this cause from other failures once the module has returned.
        s->outOfMemory = true;
        return 0;
    }
    if (length) std::memcpy(s->data.data() + s->position, buffer, length);
    s->position += length;
    return length;
}

uint32_t Seek(int32_t offset, uint32_t origin, void *context)
{
    auto *s = static_cast<HostStream *>(context);
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? s->position : int64_t(s->data.size());
    int64_t target = base + offset;
    s->position = uint32_t(target < 0 ? 0 : target);
    return s->position;
}

}  // namespace

bool EditCopy::Open(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    shown_ = path;
    // The position is a uint32_t, so no byte beyond that range could be reached by the callbacks.
    if (bytes.size() > UINT32_MAX) {
        *error = "cannot edit " + path + ": over 4 GiB";
        return false;
    }
    std::string target;
    if (!ReplacedFile(path, &target) || !copy_.Create(target)) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    for (size_t done = 0; done < bytes.size();) {
        // Written at explicit offsets, and position_ is left at 0, so the module starts at the
        // beginning of the copy.
        long n = WriteFileAt(copy_.fd(), bytes.data() + done, bytes.size() - done, done);
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

uint32_t EditCopy::Read(uint8_t *buffer, uint32_t length, void *context)
{
    auto *c = static_cast<EditCopy *>(context);
    uint32_t done = 0;
    while (done < length) {
        long n = ReadFileAt(c->copy_.fd(), buffer + done, length - done, uint64_t(c->position_) + done);
        if (n <= 0) break;
        done += uint32_t(n);
    }
    c->position_ += done;
    return done;
}

// Answers what the disk took; a full disk answers fewer bytes, and the module reports the failure.
// The system's reason is kept for the message, which the module's answer cannot carry.
uint32_t EditCopy::Write(const uint8_t *buffer, uint32_t length, void *context)
{
    auto *c = static_cast<EditCopy *>(context);
    uint32_t done = 0;
    while (done < length) {
        long n = WriteFileAt(c->copy_.fd(), buffer + done, length - done, uint64_t(c->position_) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The first reason is kept, since later writes may fail for another. A write that
            // takes nothing sets no errno and is counted as a full disk.
            if (!c->writeErrno_) c->writeErrno_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += uint32_t(n);
    }
    c->position_ += done;
    c->writtenEnd_ = c->position_;
    return done;
}

uint32_t EditCopy::Seek(int32_t offset, uint32_t origin, void *context)
{
    auto *c = static_cast<EditCopy *>(context);
    struct stat now;
    // Asked anew at each seek, because writes may have made the copy longer.
    int64_t end = fstat(c->copy_.fd(), &now) == 0 ? int64_t(now.st_size) : 0;
    int64_t base = origin == SEEK_FROM_START ? 0 : origin == SEEK_FROM_CURRENT ? c->position_ : end;
    int64_t target = base + offset;
    // Held within what position_ can store; computed in 64 bits, a negative offset gives a
    // negative target instead of wrapping.
    c->position_ = uint32_t(target < 0 ? 0 : target > UINT32_MAX ? UINT32_MAX : target);
    return c->position_;
}

HostFunctions EditCopy::Functions(ProgressBar *progress)
{
    // Only the progress part of this result is kept. Inside the class the names Read, Write and
    // Seek mean its static members, not the memory versions above.
    HostFunctions f = StreamFunctions(nullptr, progress);
    f.IoContext = this;
    f.Read = Read;
    f.Write = Write;
    f.Seek = Seek;
    return f;
}

bool EditCopy::Commit(std::string *error)
{
    // The rename comes last: if cutting or syncing fails, the copy does not replace the file.
    if (TruncateAndSync(copy_.fd(), writtenEnd_) && copy_.Commit()) return true;
    *error = "cannot write " + shown_ + ": " + std::strerror(errno);
    return false;
}

std::string EditCopy::WriteFailure() const { return writeErrno_ ? std::strerror(writeErrno_) : ""; }

HostFunctions StreamFunctions(HostStream *stream, ProgressBar *progress)
{
    // Starts with everything zero, so without a bar the progress callback stays null.
    HostFunctions f{};
    f.IoContext = stream;
    f.Read = Read;
    f.Write = Write;
    f.Seek = Seek;
    if (progress) {
        f.Progress = ProgressBar::Callback;
        f.ProgressContext = progress;
    }
    return f;
}
