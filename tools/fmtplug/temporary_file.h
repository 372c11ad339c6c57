// A file made beside a target and renamed over it once complete: the way fmtplug replaces a file,
// so that a failure, a crash or a full disk leaves the target as it was.
#pragma once
#include <string>

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();  // closes the file and removes it unless it was committed
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    // Makes the file beside target under a name no other run can foresee (a stale one left by a
    // killed run is no obstacle), removed if a signal ends the process before Commit. An existing
    // target's owner, group and permission bits are given to it as far as the process may. False
    // with errno.
    bool Create(const std::string &target);
    int fd() const { return fd_; }
    // Closes the file and renames it over the target; false with errno, the file then removed.
    bool Commit();

private:
    void Remove();

    std::string target_, path_;
    int fd_ = -1;
};
