// Timing module and peer back to back in each iteration, so both meet the same moment of a shared
// machine; the median of the per-pair ratios is the figure, steady against load that comes and goes.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

inline double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Counters module_ms, PEER_ms and ratio (module over peer).
template <typename Module, typename Peer>
void Paired(benchmark::State &state, const std::string &peerName, Module module, Peer peer)
{
    std::vector<double> moduleTimes, peerTimes, ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        module();
        moduleTimes.push_back(MillisecondsSince(start));
        start = std::chrono::steady_clock::now();
        peer();
        peerTimes.push_back(MillisecondsSince(start));
        ratios.push_back(moduleTimes.back() / peerTimes.back());
    }
    state.counters["module_ms"] = Median(moduleTimes);
    state.counters[peerName + "_ms"] = Median(peerTimes);
    state.counters["ratio"] = Median(ratios);
}
