#pragma once

namespace qx::server::test {

// Runs 60,000 failed sign-ins from rotating addresses against a server process of its own and
// prints the rate, a normal request's time and the memory after each 10,000; false when the
// server did not start or answered otherwise than expected.
bool measureSignInFlood();

} // namespace qx::server::test
