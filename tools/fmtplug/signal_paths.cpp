/*
 * Keeps the paths in static storage, each slot governed by its flag: remembering copies the path
 * and then raises the flag, forgetting only lowers it.
 */
#include "signal_paths.h"

#include <csignal>
#include <cstring>

namespace {

constexpr int kSignalSlots = 4;
constexpr size_t kSignalPathBytes = 4096;
char g_signalPaths[kSignalSlots][kSignalPathBytes];
volatile std::sig_atomic_t g_signalSlotUsed[kSignalSlots];

}  // namespace

bool RememberSignalPath(const std::string &path)
{
    // The closing zero needs a byte too, so the longest path that fits has 4095.
    if (path.size() >= kSignalPathBytes) return false;
    for (int i = 0; i < kSignalSlots; ++i) {
        if (g_signalSlotUsed[i]) continue;
        std::memcpy(g_signalPaths[i], path.c_str(), path.size() + 1);
        g_signalSlotUsed[i] = 1;
        return true;
    }
    return false;
}

void ForgetSignalPath(const std::string &path)
{
    // Goes on after a match, so a path remembered twice leaves both slots.
    for (int i = 0; i < kSignalSlots; ++i)
        if (g_signalSlotUsed[i] && path == g_signalPaths[i]) g_signalSlotUsed[i] = 0;
}

void RemoveSignalPaths(int (*removeFile)(const char *))
{
    for (int i = 0; i < kSignalSlots; ++i)
        if (g_signalSlotUsed[i]) removeFile(g_signalPaths[i]);
}
