#pragma once
#include "StoreCrypto.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A body on its way to disk: written to a spool file of its own while its size, MD5 and
// CRC-64 are computed, then put in place by rename. A spool that is never placed removes its
// file, so a broken or refused upload leaves nothing behind.
namespace qx::server {

class BodySpool {
public:
    explicit BodySpool(const std::filesystem::path& spoolDir);
    ~BodySpool();
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }
    bool write(const char* data, std::size_t size);
    // Copies a whole file in (copy and complete-multipart). False when it cannot be read.
    bool append(const std::filesystem::path& file);
    bool finish(); // flushes what is buffered
    bool placeAt(const std::filesystem::path& target);

    std::uint64_t size() const { return size_; }
    std::uint64_t crc64() const { return crc_; }
    std::string md5(); // raw bytes, once finished
    const std::filesystem::path& path() const { return path_; }

private:
    bool flush();

    std::filesystem::path path_;
    int fd_ = -1;
    bool failed_ = false;
    bool placed_ = false;
    std::vector<char> buffer_;
    std::uint64_t size_ = 0;
    std::uint64_t crc_ = 0;
    crypto::Md5 md5_;
    std::string digest_;
};

} // namespace qx::server
