#pragma once
#include <set>
#include <string>

namespace qx::server::test {

// The memory the notes server takes on each path a stranger or one account can drive (see the
// .cpp for the figures); runs those named in `chosen`, all when it is empty.
bool measureMemoryPaths(const std::set<std::string>& chosen);

} // namespace qx::server::test
