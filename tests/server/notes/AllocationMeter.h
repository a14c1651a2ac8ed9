#pragma once
// The bytes this test program holds from operator new, all threads together, and the most it
// held since a mark: memory checks that count what the code asked for rather than the resident
// size, which the allocator and the sanitizer's own bookkeeping blur.
#include <cstddef>

namespace qx::server::test {

struct AllocationMeter {
    // The bytes held now.
    static std::size_t held();
    // Starts a new peak from what is held now.
    static void mark();
    // The most held at once since the mark.
    static std::size_t peak();
};

} // namespace qx::server::test
