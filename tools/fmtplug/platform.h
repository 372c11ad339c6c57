// The operating system's services fmtplug uses beyond standard C++: loading the module, positioned
// file access for editing a copy, replacing a file by another, and removing temporary files when a
// signal ends the process. platform_posix.cpp and platform_win.cpp are the two halves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The module library, loaded; null with a sentence in *error.
void *OpenModuleLibrary(const std::string &path, std::string *error);
void *ModuleSymbol(void *library, const char *name);
// The folder holding the running program, symbolic links followed to the real file.
std::string ProgramFolder(const char *argv0);

// A new file for reading and writing bytes as they are, with the permission bits of mode (less the
// umask); -1 with errno if it exists or cannot be made.
int CreateFileExclusive(const std::string &path, unsigned mode);
// Gives the file open as fd the owner and group of the file at original, as far as the process may
// set them, then original's permission bits (a change of owner clears set-user-ID bits).
void KeepOwnerAndMode(int fd, const std::string &original);
// Bytes moved at offset, or -1.
long ReadFileAt(int fd, void *buffer, size_t length, uint64_t offset);
long WriteFileAt(int fd, const void *buffer, size_t length, uint64_t offset);
// Cuts the file at length and waits until it is on disk.
bool TruncateAndSync(int fd, uint64_t length);
// The file a rename must replace for path into *target: the final target of a chain of symlinks
// (which may be a file not made yet), else path itself. False with errno for a loop (ELOOP) or a link
// that cannot be read.
bool ReplacedFile(const std::string &path, std::string *target);
// Renames from to to, replacing a file there.
bool ReplaceFileWith(const std::string &from, const std::string &to);
// While registered, path is removed if SIGINT, SIGTERM or SIGHUP ends the process, which then ends
// as the signal would have ended it. A few paths at once; false when there is no room.
bool RemoveOnSignal(const std::string &path);
void ForgetOnSignal(const std::string &path);
// Whether standard error is a terminal (for the progress bar).
bool ErrorIsTerminal();
