#pragma once
// The process's peak resident memory, for tests that bound what a decode may take.
#include <cstdint>

#include <sys/resource.h>

namespace imaging_fixtures {

inline std::uint64_t peakResidentBytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

} // namespace imaging_fixtures
