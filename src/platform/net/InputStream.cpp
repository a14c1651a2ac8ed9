/*
 * Supplies bytes in order from memory or from a file behind one interface, with status_ deciding
 * what a call may do. A stream starts as NotOpen, has to be opened before read() delivers
 * anything, and moves on to AtEnd, Error or Closed; open() never brings it back from there. The
 * handler for newly arrived bytes has its own mutex, since it may be signalled from a thread other
 * than the reader's.
 */
#include "platform/net/InputStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx {

void InputStream::open() {
    if (status_ == StreamStatus::NotOpen) status_ = StreamStatus::Open;
}

void InputStream::close() {
    status_ = StreamStatus::Closed;
}

bool InputStream::hasBytesAvailable() const {
    return status_ == StreamStatus::Open || status_ == StreamStatus::Reading;
}

bool InputStream::isAtEnd() const {
    return status_ == StreamStatus::AtEnd || status_ == StreamStatus::Closed ||
           status_ == StreamStatus::Error;
}

void InputStream::setBytesAvailableHandler(std::function<void()> handler) {
    std::lock_guard lock(handlerMutex_);
    bytesAvailableHandler_ = std::move(handler);
}

void InputStream::signalBytesAvailable() {
    // The handler is copied out and called after the lock is released, because it may itself call
    // setBytesAvailableHandler(), which would deadlock on the same mutex.
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = bytesAvailableHandler_;
    }
    if (handler) handler();
}

std::shared_ptr<InputStream> InputStream::withData(Data data) {
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFile(std::string path) {
    return std::make_shared<FileInputStream>(std::move(path));
}

std::int64_t DataInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    if (status_ != StreamStatus::Open) return status_ == StreamStatus::AtEnd ? 0 : -1;
    std::size_t n = std::min(maxLength, data_.size() - offset_);
    if (n) std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    // The end is noticed along with the last byte: with 5 bytes left and maxLength 8, this read
    // answers 5 and already sets AtEnd, and the next answers 0.
    if (offset_ == data_.size()) status_ = StreamStatus::AtEnd;
    return static_cast<std::int64_t>(n);
}

FileInputStream::~FileInputStream() {
    if (file_) std::fclose(file_);
}

void FileInputStream::open() {
    if (status_ != StreamStatus::NotOpen) return;
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) {
        // errno is saved at once, before building the error makes calls that could overwrite it.
        int code = errno;
        error_ = Error("NSPOSIXErrorDomain", code,
                       Dictionary{{kLocalizedDescriptionKey, Value(std::strerror(code))}});
        status_ = StreamStatus::Error;
        return;
    }
    status_ = StreamStatus::Open;
}

void FileInputStream::close() {
    if (file_) std::fclose(file_);
    // Clearing the pointer keeps the destructor or a second close() from closing the same FILE
    // again.
    file_ = nullptr;
    status_ = StreamStatus::Closed;
}

std::int64_t FileInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    if (status_ == StreamStatus::AtEnd) return 0;
    if (status_ != StreamStatus::Open || !file_) return -1;
    std::size_t n = std::fread(buffer, 1, maxLength, file_);
    // Only a short read can mean the end or a failure. A file of exactly maxLength bytes therefore
    // stays Open after the first read, and the next one answers 0 and sets AtEnd.
    if (n < maxLength) {
        if (std::ferror(file_)) {
            int code = errno;
            error_ = Error("NSPOSIXErrorDomain", code,
                           Dictionary{{kLocalizedDescriptionKey, Value(std::strerror(code))}});
            status_ = StreamStatus::Error;
            return -1;
        }
        if (std::feof(file_)) status_ = StreamStatus::AtEnd;
    }
    return static_cast<std::int64_t>(n);
}

} // namespace qx
