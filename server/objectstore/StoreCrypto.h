#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The digests the store needs, over OpenSSL and liblzma: HMAC-SHA1 signatures, Base64, MD5
// (Content-MD5 and ETags) and CRC-64/XZ (the "x-cs-hash-crc64ecma" header).
namespace qx::server::crypto {

std::string base64(std::string_view bytes);
std::string hmacSha1Base64(std::string_view key, std::string_view text);
std::string randomHex(std::size_t bytes); // upper-case digits

// Incremental MD5.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const void* data, std::size_t size);
    std::string finish(); // 16 raw bytes

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string md5(std::string_view bytes); // 16 raw bytes

// CRC-64/XZ continued over more bytes (start with 0).
std::uint64_t crc64(std::uint64_t previous, const void* data, std::size_t size);

} // namespace qx::server::crypto
