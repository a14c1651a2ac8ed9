/*
 * Takes a body's bytes into a randomly named spool file, updating CRC-64, MD5 and size as they
 * come in, and ends with a rename to the target. A failed disk write marks the spool as failed,
 * after which write, finish and placeAt refuse. Callers write or append everything first, then
 * finish or take the digest, then place.
 */
#include "BodySpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::server {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

BodySpool::BodySpool(const std::filesystem::path& spoolDir)
    : path_(spoolDir / ("spool-" + crypto::randomHex(12))) {
    // O_EXCL makes a name that already exists fail instead of sharing its file. A failed open
    // leaves a negative descriptor, which ok() reports.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    buffer_.reserve(kBufferSize);
}

BodySpool::~BodySpool() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

bool BodySpool::write(const char* data, std::size_t size) {
    if (!ok()) return false;
    crc_ = crypto::crc64(crc_, data, size);
    md5_.update(data, size);
    size_ += size;
    // Held bytes go out first, so a large block written directly cannot overtake them. With
    // 1,000,000 bytes held, 100,000 more would pass 1,048,576: the old bytes are flushed and the
    // new ones buffered.
    if (buffer_.size() + size > kBufferSize && !flush()) return false;
    if (size >= kBufferSize) {
        failed_ = !writeAll(fd_, data, size);
        return !failed_;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool BodySpool::append(const std::filesystem::path& file) {
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<char> block(kBufferSize);
    bool good = true;
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error does not mark the spool as failed, and the blocks copied so far stay in its
        // size and digests, so the caller must act on the false result.
        if (n < 0) good = false;
        if (n <= 0) break;
        if (!write(block.data(), static_cast<std::size_t>(n))) {
            good = false;
            break;
        }
    }
    ::close(in);
    return good;
}

bool BodySpool::flush() {
    if (buffer_.empty()) return true;
    failed_ = failed_ || !writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return !failed_;
}

bool BodySpool::finish() {
    if (!ok() || !flush()) return false;
    // The digest is kept, so the MD5 state is finished once however often finish and md5 are
    // called.
    if (digest_.empty()) digest_ = md5_.finish();
    return true;
}

std::string BodySpool::md5() {
    if (digest_.empty()) digest_ = md5_.finish();
    return digest_;
}

bool BodySpool::placeAt(const std::filesystem::path& target) {
    if (!finish()) return false;
    ::close(fd_);
    // Keeps the destructor from closing the descriptor again, and makes ok() false, so nothing can
    // be written after this point. If the rename fails, placed_ stays false and the destructor
    // removes the spool file.
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    placed_ = true;
    return true;
}

} // namespace qx::server
