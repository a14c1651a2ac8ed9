#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Times what `run` does, in seconds of the steady clock.
inline double timeIt(const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs ours and the baseline `rounds` times, alternating which goes first; the medians.
inline std::pair<double, double> alternate(int rounds, const std::function<void()>& ours,
                                           const std::function<void()>& baseline) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) {
            b.push_back(timeIt(baseline));
            a.push_back(timeIt(ours));
        } else {
            a.push_back(timeIt(ours));
            b.push_back(timeIt(baseline));
        }
    }
    return {median(a), median(b)};
}

// The one figure to run ("put_data", "get_file_crc", ...); empty: all.
inline std::string& benchOnly() {
    static std::string only;
    return only;
}

// The CRC part and the transfer part of the program.
void runCrcBenchmark();
void runTransferBenchmark();
