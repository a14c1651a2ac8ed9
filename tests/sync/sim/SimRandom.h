#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace qx::sim {

// The run's one source of choices. The engine's output is fixed by the standard for a seed,
// and the draws below use it directly, so a seed means the same run on every build.
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t below(std::uint64_t n) { return n ? engine_() % n : 0; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <class T> const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

private:
    std::mt19937_64 engine_;
};

} // namespace qx::sim
