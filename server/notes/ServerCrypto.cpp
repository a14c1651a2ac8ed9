/*
 * Wraps OpenSSL for MD5 digests, DES-CBC and random strings. Both cipher directions share one run
 * method, which takes DES from a library context built on first use; the public methods around it
 * convert to and from hexadecimal. Digest and random failures throw, while cipher failures come
 * back as an empty optional that callers must test.
 */
#include "ServerCrypto.h"

#include "TextCoding.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace qx::server {

namespace {

// The private library context holding the legacy provider (for DES) and the default one.
OSSL_LIB_CTX* legacyContext() {
    // Built once, on first use, and kept until the process ends. Loading one provider explicitly
    // turns off OpenSSL's automatic loading of the default one, hence the second load.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx) {
            OSSL_PROVIDER_load(ctx, "legacy");
            OSSL_PROVIDER_load(ctx, "default");
        }
        return ctx;
    }();
    return context;
}

// Uniform draw below `bound` without modulo bias.
unsigned randomBelow(unsigned bound) {
    // Bytes at or above the largest multiple of bound are drawn again: for 10 the limit is 250, so
    // each digit owns 25 byte values. The bound must be 1 to 256, since a larger one makes the
    // limit 0 and the loop endless.
    const unsigned limit = 256 - 256 % bound;
    for (;;) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) throw std::runtime_error("random generator failed");
        if (byte < limit) return byte % bound;
    }
}

} // namespace

std::string md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 failed");
    return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string md5Hex(std::initializer_list<std::string_view> pieces) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A null context or a failed step leaves ok false, which skips the later calls and ends in the
    // one throw below.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
    for (std::string_view piece : pieces)
        ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("MD5 failed");
    return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

PasswordCipher::PasswordCipher(std::string key, std::string iv)
    : key_(std::move(key)), iv_(std::move(iv)) {}

std::optional<std::string> PasswordCipher::run(bool encrypt, std::string_view input) const {
    // OpenSSL reads eight bytes from each pointer without knowing the string's length, so other
    // sizes must stop here.
    if (key_.size() != 8 || iv_.size() != 8 || !legacyContext()) return std::nullopt;
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(legacyContext(), "DES-CBC", nullptr), EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!cipher || !ctx) return std::nullopt;
    const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(iv_.data());
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt ? 1 : 0, nullptr) != 1)
        return std::nullopt;
    // Padding adds one to eight bytes, so 8 bytes in give 16 out; the spare room covers that until
    // the resize trims it.
    std::string out(input.size() + 16, '\0');
    int written = 0, last = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

std::optional<std::string> PasswordCipher::encryptHex(std::string_view plain) const {
    auto out = run(true, plain);
    if (!out) return std::nullopt;
    return lowerHex(*out);
}

std::optional<std::string> PasswordCipher::decryptHex(std::string_view hex) const {
    // One 8-byte cipher block is 16 digits, so other lengths cannot be whole blocks.
    if (hex.empty() || hex.size() % 16 != 0 || hex.size() > 4096) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hexDigitValue(hex[i]), low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return run(false, bytes);
}

std::string randomDigits(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>('0' + randomBelow(10)));
    return out;
}

std::string randomToken(std::size_t count) {
    // The closing NUL makes this array 37 long, so the draw below must use 36 and not the array's
    // size.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(alphabet[randomBelow(36)]);
    return out;
}

} // namespace qx::server
