#pragma once
#include "platform/crypto/Digest.h"

#include <memory>

namespace qx::crypto {

// Incremental SHA-1, the companion of Md5Context: digests files without holding them whole.
class Sha1Context {
public:
    Sha1Context();
    ~Sha1Context();
    Sha1Context(const Sha1Context&) = delete;
    Sha1Context& operator=(const Sha1Context&) = delete;

    void update(const void* bytes, std::size_t length);
    // Finishes the digest; further updates start a new one.
    Sha1Digest final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qx::crypto
