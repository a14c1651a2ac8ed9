#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qx::bench {

// Points HOME at a fresh, empty folder root/name (removed first if it exists) and answers its
// path. The client's files follow HOME.
std::string freshHome(const std::string& root, const std::string& name);

// The median of a figure's rounds (the upper one of an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The wall time the block took, in seconds.
inline double seconds(const std::function<void()>& block) {
    const auto start = std::chrono::steady_clock::now();
    block();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace qx::bench
