/*
 * Gives the host its Windows file, module-loading, terminal and signal operations. Paths
 * registered through RemoveOnSignal are seen by the signal handler, which unlinks them before the
 * process ends; ForgetOnSignal takes a path off that list again. File access works on C runtime
 * descriptors opened in binary mode, and standard input and output are switched to binary before
 * main runs.
 */
#include "platform.h"
#include "signal_paths.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGBREAK};

void RemoveRegisteredAndEnd(int signal)
{
    // The paths go first, since raising the signal under its default action ends the process.
    RemoveSignalPaths(_unlink);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallCleanupHandlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kCleanupSignals) std::signal(signal, RemoveRegisteredAndEnd);
}

// "-" reads and writes images as bytes: the C runtime would otherwise translate line ends.
struct BinaryStandardStreams {
    BinaryStandardStreams()
    {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
    }
} binaryStandardStreams;

}  // namespace

void *OpenModuleLibrary(const std::string &path, std::string *error)
{
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) *error = "cannot load the module " + path + ": error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(library);
}

void *ModuleSymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string ProgramFolder(const char *)
{
    char self[MAX_PATH];
    // A result of 0 means failure and MAX_PATH a truncated name; both leave path empty and the
    // answer ".".
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, n < MAX_PATH ? n : 0);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Binary mode: the C runtime's default would turn bytes 10 into 13 10.
int CreateFileExclusive(const std::string &path, unsigned)
{
    // _O_EXCL makes the open fail with -1 when the path already exists, so an existing file is not
    // overwritten.
    return _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Owners and permission bits beyond read-only are the system's affair here.
void KeepOwnerAndMode(int, const std::string &) {}

long ReadFileAt(int fd, void *buffer, size_t length, uint64_t offset)
{
    // The seek moves the descriptor's one file position, so calls on the same descriptor must not
    // overlap.
    if (_lseeki64(fd, int64_t(offset), SEEK_SET) < 0) return -1;
    return _read(fd, buffer, unsigned(length));
}

long WriteFileAt(int fd, const void *buffer, size_t length, uint64_t offset)
{
    if (_lseeki64(fd, int64_t(offset), SEEK_SET) < 0) return -1;
    return _write(fd, buffer, unsigned(length));
}

bool TruncateAndSync(int fd, uint64_t length) { return _chsize_s(fd, int64_t(length)) == 0 && _commit(fd) == 0; }

bool ReplaceFileWith(const std::string &from, const std::string &to)
{
    // Without the flag the move fails when the target exists. Copying across volumes is not
    // enabled, so both paths must be on one volume.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ErrorIsTerminal() { return _isatty(2) != 0; }

// Links are the system's affair here: a rename replaces path itself.
bool ReplacedFile(const std::string &path, std::string *target)
{
    *target = path;
    return true;
}

bool RemoveOnSignal(const std::string &path)
{
    InstallCleanupHandlers();
    return RememberSignalPath(path);
}

void ForgetOnSignal(const std::string &path) { ForgetSignalPath(path); }
