/*
 * Computes MD5, SHA-1 and HMAC-SHA1 through OpenSSL, in one call or, for MD5, piece by piece. The
 * plain one-shot digests share a template that checks the length written against the size of the
 * digest type. Md5Context keeps its OpenSSL context in a hidden State, made ready by the
 * constructor and again by final, so updates may follow either.
 */
#include "platform/crypto/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace qx::crypto {

namespace {
template <class Digest> Digest oneShot(const EVP_MD* md, const void* bytes, std::size_t length) {
    Digest out{};
    unsigned int size = 0;
    // Digests of the default provider only fail on allocation failure.
    if (EVP_Digest(bytes, length, out.data(), &size, md, nullptr) != 1 || size != out.size())
        throw std::runtime_error("digest failed");
    return out;
}
} // namespace

Md5Digest md5(const void* bytes, std::size_t length) {
    return oneShot<Md5Digest>(EVP_md5(), bytes, length);
}

Sha1Digest sha1(const void* bytes, std::size_t length) {
    return oneShot<Sha1Digest>(EVP_sha1(), bytes, length);
}

Sha1Digest hmacSha1(const void* key, std::size_t keyLength, const void* bytes, std::size_t length) {
    Sha1Digest out{};
    unsigned int size = 0;
    // Stands in for the pointer of an empty key or text, which may be null; the length passed
    // stays 0, so this byte does not enter the MAC.
    static const unsigned char kEmpty = 0;
    if (!HMAC(EVP_sha1(), keyLength ? key : &kEmpty, static_cast<int>(keyLength),
              static_cast<const unsigned char*>(length ? bytes : &kEmpty), length, out.data(),
              &size) ||
        size != out.size())
        throw std::runtime_error("HMAC-SHA1 failed");
    return out;
}

struct Md5Context::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Md5Context::Md5Context() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 init failed");
}

// Defaulted here, where State is complete, because unique_ptr needs its destructor to delete it.
Md5Context::~Md5Context() = default;
// The source is left with a null state_ and must be assigned to before it takes bytes or is
// finished.
Md5Context::Md5Context(Md5Context&&) noexcept = default;
Md5Context& Md5Context::operator=(Md5Context&&) noexcept = default;

void Md5Context::update(const void* bytes, std::size_t length) {
    if (length == 0) return;
    EVP_DigestUpdate(state_->ctx, bytes, length);
}

Md5Digest Md5Context::final() {
    Md5Digest out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &size);
    EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
    return out;
}

} // namespace qx::crypto
