// The temporary files a signal handler removes before the process ends: a small fixed table that
// the handler can read without allocating. A slot is in use while its flag is set, and the flag is
// set only once the path is complete, so the handler never reads half a name.
#pragma once
#include <string>

// False when the path is too long or every slot is taken.
bool RememberSignalPath(const std::string &path);
void ForgetSignalPath(const std::string &path);
// For the handler: calls removeFile on every path remembered.
void RemoveSignalPaths(int (*removeFile)(const char *));
