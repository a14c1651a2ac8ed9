/*
 * Hashes SHA-1 incrementally over an OpenSSL context held in a hidden State. The context is
 * initialised on construction and again after each final, so one object can digest several inputs
 * in turn.
 */
#include "platform/crypto/Sha1Context.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qx::crypto {

struct Sha1Context::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha1Context::Sha1Context() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    // If this throws, the already built state_ still frees the context.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 init failed");
}

Sha1Context::~Sha1Context() = default;

void Sha1Context::update(const void* bytes, std::size_t length) {
    if (length == 0) return;
    EVP_DigestUpdate(state_->ctx, bytes, length);
}

Sha1Digest Sha1Context::final() {
    Sha1Digest out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &size);
    EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr);
    return out;
}

} // namespace qx::crypto
