#include "platform/crypto/Cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

namespace qx::crypto {

namespace {

// Single DES lives in OpenSSL 3's legacy provider. It is loaded into a library context of our
// own so the process-wide default context (TLS, other users of OpenSSL) stays as configured.
class LegacyContext {
public:
    static const EVP_CIPHER* desCbc() {
        static LegacyContext instance;
        return instance.desCbc_;
    }

private:
    LegacyContext() {
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) return;
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        default_ = OSSL_PROVIDER_load(ctx_, "default");
        if (legacy_ && default_) desCbc_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
    }
    // Kept for the life of the process: ciphers may be in use on any thread until exit.
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* desCbc_ = nullptr;
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

} // namespace

std::optional<Data> cbcCrypt(CipherAlgorithm algorithm, CipherDirection direction, const Data& key,
                             const Data& iv, const Data& input, std::size_t maxOutput) {
    const std::size_t block = cipherBlockSize(algorithm);
    if (key.size() != cipherKeySize(algorithm) || iv.size() != block) return std::nullopt;
    const bool encrypt = direction == CipherDirection::Encrypt;
    if (!encrypt && input.size() % block != 0) return std::nullopt;
    if (input.size() > static_cast<std::size_t>(INT32_MAX) - block) return std::nullopt;
    // Encryption always adds 1..block bytes of padding; decryption never grows.
    const std::size_t bound = encrypt ? (input.size() / block + 1) * block : input.size();
    if (maxOutput && encrypt && bound > maxOutput) return std::nullopt;

    const EVP_CIPHER* cipher =
        algorithm == CipherAlgorithm::DES ? LegacyContext::desCbc() : EVP_aes_128_cbc();
    if (!cipher) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    Data out(bound + block);
    int written = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + tail));
    if (maxOutput && out.size() > maxOutput) return std::nullopt;
    return out;
}

} // namespace qx::crypto
