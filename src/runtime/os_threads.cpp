/*
 * Runs thread bodies and guards shared work with pthreads, keeping each thread and monitor in a
 * module block. A started thread's block is both the caller's handle and the thread's argument, so
 * it has to outlive the start of the body; joining is what frees it. A start or set-up that fails
 * gives its block back and answers null.
 */
#include "runtime/os_threads.h"

#include <pthread.h>

#include "runtime/alloc.h"

namespace fmt {

struct OsThread {
    pthread_t Id;
    void (*Body)(void *);
    void *Context;
};

struct OsMonitor {
    pthread_mutex_t Lock;
    pthread_cond_t Signal;
};

namespace {

void *RunThread(void *thread)
{
    auto *t = static_cast<OsThread *>(thread);
    t->Body(t->Context);
    return nullptr;
}

}  // namespace

OsThread *OsStartThread(void (*body)(void *), void *context)
{
    auto *thread = static_cast<OsThread *>(AllocateBlock(sizeof(OsThread)));
    if (!thread) return nullptr;
    thread->Body = body;
    thread->Context = context;
    // pthread_create may store Id after the new thread is already running, so RunThread reads Body
    // and Context alone, both set before this call.
    if (pthread_create(&thread->Id, nullptr, RunThread, thread) == 0) return thread;
    FreeBlock(thread);
    return nullptr;
}

void OsJoinThread(OsThread *thread)
{
    if (!thread) return;
    pthread_join(thread->Id, nullptr);
    FreeBlock(thread);
}

OsMonitor *OsNewMonitor()
{
    auto *monitor = static_cast<OsMonitor *>(AllocateBlock(sizeof(OsMonitor)));
    if (!monitor) return nullptr;
    if (pthread_mutex_init(&monitor->Lock, nullptr) != 0) {
        FreeBlock(monitor);
        return nullptr;
    }
    // The mutex exists by now, so a failure here destroys it before its block goes.
    if (pthread_cond_init(&monitor->Signal, nullptr) != 0) {
        pthread_mutex_destroy(&monitor->Lock);
        FreeBlock(monitor);
        return nullptr;
    }
    return monitor;
}

void OsFreeMonitor(OsMonitor *monitor)
{
    if (!monitor) return;
    pthread_cond_destroy(&monitor->Signal);
    pthread_mutex_destroy(&monitor->Lock);
    FreeBlock(monitor);
}

void OsLock(OsMonitor *monitor) { pthread_mutex_lock(&monitor->Lock); }

void OsUnlock(OsMonitor *monitor) { pthread_mutex_unlock(&monitor->Lock); }

void OsWait(OsMonitor *monitor) { pthread_cond_wait(&monitor->Signal, &monitor->Lock); }

void OsWakeAll(OsMonitor *monitor) { pthread_cond_broadcast(&monitor->Signal); }

}  // namespace fmt
