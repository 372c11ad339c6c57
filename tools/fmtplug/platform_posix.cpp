#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

void *OpenModuleLibrary(const std::string &path, std::string *error)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = "cannot load the module " + path + ": " + dlerror();
    return library;
}

void *ModuleSymbol(void *library, const char *name) { return dlsym(library, name); }

std::string ProgramFolder(const char *argv0)
{
    std::string self = argv0 ? argv0 : "";
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved) || (argv0 && realpath(argv0, resolved))) self = resolved;
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

int CreateFileExclusive(const std::string &path, unsigned mode)
{
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode & 07777);
}

long ReadFileAt(int fd, void *buffer, size_t length, uint64_t offset)
{
    return long(pread(fd, buffer, length, off_t(offset)));
}

long WriteFileAt(int fd, const void *buffer, size_t length, uint64_t offset)
{
    return long(pwrite(fd, buffer, length, off_t(offset)));
}

bool TruncateAndSync(int fd, uint64_t length) { return ftruncate(fd, off_t(length)) == 0 && fsync(fd) == 0; }

bool ReplaceFileWith(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO); }

std::string ReplacedFile(const std::string &path)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    // A link to a file not made yet: the file it names, beside the link when the name is relative.
    ssize_t n = readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0) return path;
    std::string target(resolved, size_t(n));
    size_t slash = path.rfind('/');
    return target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
}
