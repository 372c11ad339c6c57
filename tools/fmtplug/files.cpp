#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "temporary_file.h"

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
// existing file keeps its owner, group and permission bits where the process may set them.
bool Replace(const std::string &shown, const std::string &target, const std::vector<uint8_t> &bytes,
             std::string *error)
{
    TemporaryFile temporary;
    if (!temporary.Create(target)) return Fail(shown, error);
    if (WriteAll(temporary.fd(), bytes) && temporary.Commit()) return true;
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
    // Room for the whole file at once: growing by doubling would hold the file twice while it is read.
    struct stat file;
    if (fstat(fileno(f), &file) == 0 && S_ISREG(file.st_mode)) bytes->reserve(size_t(file.st_size));
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    int reason = errno;
    bool ok = !std::ferror(f);
    if (!standardInput) std::fclose(f);
    if (!ok)
        *error = "cannot read " + (standardInput ? std::string("standard input") : path) + ": " + std::strerror(reason);
    return ok;
}

bool SaveFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error)
{
    struct stat existing;
    if (path == "-" || (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)))
        return WriteInPlace(path, bytes, error);
    std::string target;
    if (!ReplacedFile(path, &target)) return Fail(path, error);  // a loop of links, say
    return Replace(path, target, bytes, error);
}
