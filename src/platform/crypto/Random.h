#pragma once
#include "platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>

namespace qx::crypto {

// Bytes from the operating system's cryptographically secure generator.
Data randomBytes(std::size_t count);
// A uniformly distributed 32-bit number from the same generator.
std::uint32_t randomUInt32();

} // namespace qx::crypto
