#pragma once
#include <string>

namespace qx::bench {

// Stores a signed-in account for `userId` in the current HOME (a fixed phone number and session
// id), as a sign-in would leave it, so the screens and stores read that user's tables. False when
// it could not be written.
bool storeSignedInAccount(const std::string& userId);

} // namespace qx::bench
