/*
 * Wraps OpenSSL and liblzma calls so that callers pass and receive strings or integers. Signatures
 * go from the raw HMAC digest straight into base64, while MD5 results stay raw bytes.
 */
#include "StoreCrypto.h"

#include "TextCoding.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace qx::server::crypto {

std::string base64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 20 bytes need 28 + 1. The returned length leaves out the NUL, so the resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string hmacSha1Base64(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // Throws rather than return predictable digits; 8 bytes become 16 digits.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return upperHex(raw);
}

struct Md5::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
}
// Defined here because unique_ptr needs the complete State to delete it.
Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Md5::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Ends the digest: no update or second finish may follow on this object.
    EVP_DigestFinal_ex(state_->ctx, digest, &size);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string md5(std::string_view bytes) {
    Md5 m;
    m.update(bytes.data(), bytes.size());
    return m.finish();
}

std::uint64_t crc64(std::uint64_t previous, const void* data, std::size_t size) {
    // liblzma takes the running value last and does the inversions itself, so one call's result
    // can be passed as the next call's `previous`.
    return lzma_crc64(static_cast<const uint8_t*>(data), size, previous);
}

} // namespace qx::server::crypto
