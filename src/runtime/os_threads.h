// Threads for the encoders a host lets use several cores, and the one lock and wake-up signal their
// work list needs. The Windows build's C++ runtime (mingw-w64 with win32 threads) has no std::thread,
// so os_threads.cpp has the POSIX half and os_threads_win.cpp the Windows one. Nothing here throws.
#pragma once
#include <cstdint>

namespace fmt {

struct OsThread;
struct OsMonitor;

// A thread running body(context), or null when none could be made.
OsThread *OsStartThread(void (*body)(void *), void *context);
// Waits for the thread's end and frees it; null is ignored.
void OsJoinThread(OsThread *thread);

// A lock with a signal that wakes every waiter; null when it could not be made.
OsMonitor *OsNewMonitor();
void OsFreeMonitor(OsMonitor *monitor);
void OsLock(OsMonitor *monitor);
void OsUnlock(OsMonitor *monitor);
// With the lock held: releases it until woken (or spuriously), then holds it again.
void OsWait(OsMonitor *monitor);
void OsWakeAll(OsMonitor *monitor);

}  // namespace fmt
