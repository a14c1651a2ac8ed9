#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qx {

// The stream states, numbered as the platform numbers them.
enum class StreamStatus {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7
};

// A source of bytes read in order (request bodies). read() answers the count read, -1 on
// failure (streamError() tells why), and 0 either at the end (isAtEnd() then answers true) or,
// for a stream fed from elsewhere, when no bytes have come yet: such a stream calls its
// bytes-available handler once it has some. A stream is read by one thread at a time.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual void open();
    virtual void close();
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    virtual bool hasBytesAvailable() const;
    // The last byte was read (or the stream failed or was closed).
    virtual bool isAtEnd() const;
    // Called, on any thread, when a stream that answered 0 bytes before its end has bytes
    // again. Readers set it before reading and clear it (nullptr) when done.
    virtual void setBytesAvailableHandler(std::function<void()> handler);
    // A fresh stream over the same bytes from the start, or nullptr when not supported.
    virtual std::shared_ptr<InputStream> copy() const { return nullptr; }

    StreamStatus streamStatus() const { return status_; }
    const std::optional<Error>& streamError() const { return error_; }

    static std::shared_ptr<InputStream> withData(Data data);
    static std::shared_ptr<InputStream> withFile(std::string path);

protected:
    // For streams fed from elsewhere: tells the reader that bytes have come.
    void signalBytesAvailable();

    StreamStatus status_ = StreamStatus::NotOpen;
    std::optional<Error> error_;

private:
    std::mutex handlerMutex_;
    std::function<void()> bytesAvailableHandler_;
};

class DataInputStream : public InputStream {
public:
    explicit DataInputStream(Data data) : data_(std::move(data)) {}
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    std::shared_ptr<InputStream> copy() const override { return withData(data_); }

private:
    Data data_;
    std::size_t offset_ = 0;
};

class FileInputStream : public InputStream {
public:
    explicit FileInputStream(std::string path) : path_(std::move(path)) {}
    ~FileInputStream() override;
    void open() override;
    void close() override;
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    std::shared_ptr<InputStream> copy() const override { return withFile(path_); }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

} // namespace qx
