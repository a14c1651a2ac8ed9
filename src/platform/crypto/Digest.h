#pragma once
#include "platform/foundation/Data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qx::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;

// One-shot digests of a byte range.
Md5Digest md5(const void* bytes, std::size_t length);
inline Md5Digest md5(std::string_view text) {
    return md5(text.data(), text.size());
}
inline Md5Digest md5(const Data& data) {
    return md5(data.data(), data.size());
}

Sha1Digest sha1(const void* bytes, std::size_t length);
inline Sha1Digest sha1(std::string_view text) {
    return sha1(text.data(), text.size());
}
inline Sha1Digest sha1(const Data& data) {
    return sha1(data.data(), data.size());
}

// HMAC with SHA-1 (request signatures of the object store).
Sha1Digest hmacSha1(const void* key, std::size_t keyLength, const void* bytes, std::size_t length);
inline Sha1Digest hmacSha1(std::string_view key, std::string_view text) {
    return hmacSha1(key.data(), key.size(), text.data(), text.size());
}

// Incremental MD5: init on construction, any number of updates, one final. Used to digest
// files and streamed bodies without holding them whole.
class Md5Context {
public:
    Md5Context();
    ~Md5Context();
    Md5Context(Md5Context&&) noexcept;
    Md5Context& operator=(Md5Context&&) noexcept;
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    void update(const void* bytes, std::size_t length);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Finishes the digest; further updates start a new one.
    Md5Digest final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qx::crypto
