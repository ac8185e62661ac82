#pragma once
// Medians for the benchmarks: of a list of figures, and the wall time of a piece of
// work over several rounds.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace tamsel {

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double MedianMilliseconds(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < std::max(1, rounds); ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return Median(std::move(times));
}

}  // namespace tamsel
