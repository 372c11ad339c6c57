/*
 * Builds the new content in a randomly named sibling of the target, then renames it into place.
 * Create sets fd_ and path_, the caller writes through fd(), and Commit closes and renames. A
 * path_ that is not empty marks a file still to be deleted, which Remove goes by when Commit fails
 * or the object is destroyed.
 */
#include "temporary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform.h"

namespace {

constexpr int kAttempts = 100;

// Eight letters and digits drawn from the system's random source.
std::string RandomSuffix()
{
    static std::random_device source;
    const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (uint32_t bits = 0, left = 0; suffix.size() < 8; bits /= 36, --left) {
        // One draw yields six characters, so a suffix takes two draws: six from the first, two
        // from the second.
        if (left == 0) {
            bits = uint32_t(source());
            left = 6;  // 36^6 < 2^32
        }
        suffix += kLetters[bits % 36];
    }
    return suffix;
}

bool Exists(const std::string &path)
{
    struct stat entry;
    return stat(path.c_str(), &entry) == 0;
}

}  // namespace

TemporaryFile::~TemporaryFile() { Remove(); }

bool TemporaryFile::Create(const std::string &target)
{
    target_ = target;
    bool replacing = Exists(target);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = target + ".tmp-" + RandomSuffix();
        // Registered first, so that no signal finds it made and not yet registered.
        bool registered = RemoveOnSignal(path);
        // Private until its owner and bits are those of the file it replaces.
        int fd = CreateFileExclusive(path, replacing ? 0600 : 0666);
        if (fd < 0) {
            int reason = errno;
            if (registered) ForgetOnSignal(path);
            errno = reason;
            // Only a name already taken is worth another try; other errors end the loop with errno
            // intact.
            if (reason == EEXIST) continue;
            return false;
        }
        fd_ = fd;
        path_ = path;
        if (replacing) KeepOwnerAndMode(fd_, target);
        return true;
    }
    return false;
}

bool TemporaryFile::Commit()
{
    bool ok = close(fd_) == 0;
    // Cleared even when close fails, so that Remove does not close the descriptor again.
    fd_ = -1;
    if (ok && ReplaceFileWith(path_, target_)) {
        ForgetOnSignal(path_);
        path_.clear();
        return true;
    }
    int saved = errno;
    Remove();
    errno = saved;
    return false;
}

void TemporaryFile::Remove()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (path_.empty()) return;
    // Deleted before it is forgotten, so a signal in between still finds the path registered.
    std::remove(path_.c_str());
    ForgetOnSignal(path_);
    path_.clear();
}
