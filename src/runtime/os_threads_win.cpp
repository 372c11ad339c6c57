#include <windows.h>

#include "runtime/alloc.h"
#include "runtime/os_threads.h"

namespace fmt {

struct OsThread {
    HANDLE Handle;
    void (*Body)(void *);
    void *Context;
};

// Slim locks and condition variables need no clean-up.
struct OsMonitor {
    SRWLOCK Lock;
    CONDITION_VARIABLE Signal;
};

namespace {

// Windows starts threads with the stack aligned to 4 bytes; the module's code keeps SSE values on a
// stack it takes to be aligned to 16, so the thread realigns it.
__attribute__((force_align_arg_pointer)) DWORD WINAPI RunThread(LPVOID thread)
{
    auto *t = static_cast<OsThread *>(thread);
    t->Body(t->Context);
    return 0;
}

}  // namespace

OsThread *OsStartThread(void (*body)(void *), void *context)
{
    auto *thread = static_cast<OsThread *>(AllocateBlock(sizeof(OsThread)));
    if (!thread) return nullptr;
    thread->Body = body;
    thread->Context = context;
    thread->Handle = CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
    if (thread->Handle) return thread;
    FreeBlock(thread);
    return nullptr;
}

void OsJoinThread(OsThread *thread)
{
    if (!thread) return;
    WaitForSingleObject(thread->Handle, INFINITE);
    CloseHandle(thread->Handle);
    FreeBlock(thread);
}

OsMonitor *OsNewMonitor()
{
    auto *monitor = static_cast<OsMonitor *>(AllocateBlock(sizeof(OsMonitor)));
    if (!monitor) return nullptr;
    InitializeSRWLock(&monitor->Lock);
    InitializeConditionVariable(&monitor->Signal);
    return monitor;
}

void OsFreeMonitor(OsMonitor *monitor) { FreeBlock(monitor); }

void OsLock(OsMonitor *monitor) { AcquireSRWLockExclusive(&monitor->Lock); }

void OsUnlock(OsMonitor *monitor) { ReleaseSRWLockExclusive(&monitor->Lock); }

void OsWait(OsMonitor *monitor) { SleepConditionVariableSRW(&monitor->Signal, &monitor->Lock, INFINITE, 0); }

void OsWakeAll(OsMonitor *monitor) { WakeAllConditionVariable(&monitor->Signal); }

}  // namespace fmt
