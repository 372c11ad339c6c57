#include "platform.h"
#include "signal_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveRegisteredAndEnd(int signal)
{
    RemoveSignalPaths(unlink);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

// Installed once; a signal the process was started ignoring (nohup) stays ignored.
void InstallCleanupHandlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kCleanupSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction cleanup {};
        cleanup.sa_handler = RemoveRegisteredAndEnd;
        sigemptyset(&cleanup.sa_mask);
        for (int other : kCleanupSignals) sigaddset(&cleanup.sa_mask, other);
        sigaction(signal, &cleanup, nullptr);
    }
}

}  // namespace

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

void KeepOwnerAndMode(int fd, const std::string &original)
{
    struct stat existing;
    if (stat(original.c_str(), &existing) != 0) return;
    // Owner and group where the process may give both (root), else the group alone where it may
    // (one of its own); a file it may not give either keeps the process's.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) (void)!fchown(fd, uid_t(-1), existing.st_gid);
    fchmod(fd, existing.st_mode & 07777);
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

bool ReplacedFile(const std::string &path, std::string *target)
{
    // Followed one link at a time, as the system would, so that a loop is seen and a link to no file
    // yet leads to the name the new file must take.
    std::string at = path;
    for (int links = 0; links < 40; ++links) {
        struct stat entry;
        bool exists = lstat(at.c_str(), &entry) == 0;
        if (!exists && errno != ENOENT) return false;
        if (!exists || !S_ISLNK(entry.st_mode)) {  // the file, or the name a new one takes
            *target = at;
            return true;
        }
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n <= 0 || size_t(n) >= sizeof link) return false;
        std::string next(link, size_t(n));
        size_t slash = at.rfind('/');
        at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}

bool RemoveOnSignal(const std::string &path)
{
    InstallCleanupHandlers();
    return RememberSignalPath(path);
}

void ForgetOnSignal(const std::string &path) { ForgetSignalPath(path); }
