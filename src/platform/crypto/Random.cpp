#include "platform/crypto/Random.h"

#include <openssl/rand.h>

#include <random>

namespace qx::crypto {

Data randomBytes(std::size_t count) {
    Data out(count);
    if (count == 0) return out;
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        // The generator only fails when the system gives it no entropy; fall back to the
        // kernel source through the standard library rather than handing out zeros.
        std::random_device device;
        for (auto& b : out)
            b = static_cast<std::uint8_t>(device());
    }
    return out;
}

std::uint32_t randomUInt32() {
    Data b = randomBytes(4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

} // namespace qx::crypto
