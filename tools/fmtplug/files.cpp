#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

#if defined(O_BINARY)
constexpr int kBinary = O_BINARY;  // bytes as they are, where the C runtime would translate line ends
#else
constexpr int kBinary = 0;
#endif

bool WriteAll(int fd, const std::vector<uint8_t> &bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool Fail(const std::string &path, std::string *error)
{
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
}

// Standard output, a device or a FIFO: written where it is; renaming over it would replace the
// device node with a file.
bool WriteInPlace(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    int fd = path == "-" ? STDOUT_FILENO : open(path.c_str(), O_WRONLY | O_TRUNC | kBinary);
    if (fd < 0) return Fail(path, error);
    bool ok = WriteAll(fd, bytes);  // a close that succeeds leaves errno as the write set it
    if (fd != STDOUT_FILENO) ok = close(fd) == 0 && ok;
    return ok || Fail(path, error);
}

// A regular file (or none yet): a temporary file beside it, renamed over it once complete. An
// existing file keeps its permission bits.
bool Replace(const std::string &shown, const std::string &target, const std::vector<uint8_t> &bytes,
             std::string *error)
{
    struct stat existing;
    mode_t mode = stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666;
    std::string temporary = target + ".tmp-" + std::to_string(getpid());
    int fd = CreateFileExclusive(temporary, mode);
    if (fd < 0) return Fail(shown, error);
    bool ok = WriteAll(fd, bytes);
    ok = close(fd) == 0 && ok;
    if (ok && ReplaceFileWith(temporary, target)) return true;
    int saved = errno;
    std::remove(temporary.c_str());
    errno = saved;
    return Fail(shown, error);
}

}  // namespace

bool LoadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error)
{
    bool standardInput = path == "-";
    std::FILE *f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    bool ok = !std::ferror(f);
    if (!standardInput) std::fclose(f);
    if (!ok) *error = "cannot read " + (standardInput ? std::string("standard input") : path);
    return ok;
}

bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    struct stat existing;
    if (path == "-" || (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)))
        return WriteInPlace(path, bytes, error);
    return Replace(path, ReplacedFile(path), bytes, error);
}
