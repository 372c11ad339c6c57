// The operating system's services fmtplug uses beyond standard C++: loading the module, positioned
// file access for editing a copy, and replacing a file by another. platform_posix.cpp and
// platform_win.cpp are the two halves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The module library, loaded; null with a sentence in *error.
void *OpenModuleLibrary(const std::string &path, std::string *error);
void *ModuleSymbol(void *library, const char *name);
// The folder holding the running program, symbolic links followed to the real file.
std::string ProgramFolder(const char *argv0);

// A new file for reading and writing bytes as they are, with the permission bits of mode; -1 if
// it exists or cannot be made.
int CreateFileExclusive(const std::string &path, unsigned mode);
// Bytes moved at offset, or -1.
long ReadFileAt(int fd, void *buffer, size_t length, uint64_t offset);
long WriteFileAt(int fd, const void *buffer, size_t length, uint64_t offset);
// Cuts the file at length and waits until it is on disk.
bool TruncateAndSync(int fd, uint64_t length);
// The file a rename must replace for path: the final target of a symlink (or, for a link to no file
// yet, the file it names), else path itself.
std::string ReplacedFile(const std::string &path);
// Renames from to to, replacing a file there.
bool ReplaceFileWith(const std::string &from, const std::string &to);
// Whether standard error is a terminal (for the progress bar).
bool ErrorIsTerminal();
