#pragma once
#include <set>
#include <string>

namespace qx::server::test {

// Sustained floods of refused bodies and share readers, with what they cost the server's memory
// and a sign-in meanwhile (FloodBench.cpp); only those in `chosen` when it is not empty. Forks:
// call before any thread starts.
bool measureFloods(const std::set<std::string>& chosen);

} // namespace qx::server::test
