#pragma once

namespace qx::server::test {

// Floods a notes server in this process with other keys' failures and made-up sessions and
// prints the rates, whether a victim's locks held, and what the counts and the replay guard
// hold after; false when the server did not start.
bool measureGuessingLimits();

} // namespace qx::server::test
