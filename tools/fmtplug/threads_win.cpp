#include "threads.h"

#include <windows.h>

#include <vector>

namespace {

struct Job {
    const std::function<void(unsigned)> *work;
    unsigned index;
};

// Windows starts threads with a stack aligned to 4 bytes; code built by GCC (this program and the
// module) keeps SSE values on a stack it takes to be aligned to 16, so the thread realigns it.
__attribute__((force_align_arg_pointer)) DWORD WINAPI RunJob(LPVOID context)
{
    const Job *job = static_cast<const Job *>(context);
    (*job->work)(job->index);
    return 0;
}

}  // namespace

unsigned ProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1;
}

// A thread that cannot be made leaves its share to the threads that run: work(i) still runs here.
void RunOnThreads(unsigned count, const std::function<void(unsigned)> &work)
{
    std::vector<Job> jobs(count);
    std::vector<HANDLE> threads;
    for (unsigned i = 0; i < count; i++) {
        jobs[i] = {&work, i};
        HANDLE thread = CreateThread(nullptr, 0, RunJob, &jobs[i], 0, nullptr);
        if (thread)
            threads.push_back(thread);
        else
            work(i);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// The process heap is one for every thread already.
void ShareOneHeap() {}
