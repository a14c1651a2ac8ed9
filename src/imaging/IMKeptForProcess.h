#pragma once
#include <utility>

namespace qx::imaging {

// Moves value to the heap for the rest of the process: it is never destroyed, not even by
// the static destructors that run at exit. The library's process-wide objects (the shared
// instances, the main callback queue, default configurations, empty contexts) are reached
// from blocks on the dispatch worker threads, which are detached and may still run a
// download's decode or a cache's write while the process exits; a plain function-local
// static would be freed under them. Memory still referenced from a static is no leak.
//
//     static const auto& shared = IMKeptForProcess(std::make_shared<Thing>());
//     return shared;
template <class T> T& IMKeptForProcess(T value) {
    return *new T(std::move(value));
}

} // namespace qx::imaging
