#pragma once
#include "http/NetHTTPBodyPart.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// The request body stream of a multipart form: reads its parts one after another, producing
// the body on demand. The end shows as a read of 0 bytes; the status stays open until close().
// A part whose own stream has no bytes yet ends the read early (possibly with 0 bytes, before
// the end): the reader then waits for the bytes-available handler, which the parts' streams
// call.
class NetMultipartBodyStream : public qx::InputStream {
public:
    explicit NetMultipartBodyStream(std::uint64_t stringEncoding)
        : stringEncoding(stringEncoding) {}

    std::uint64_t stringEncoding;
    std::vector<std::shared_ptr<NetHTTPBodyPart>> HTTPBodyParts;
    // Upper bound of the bytes one read() returns, and seconds to pause after each part read.
    std::uint64_t numberOfBytesInPacket = std::numeric_limits<std::int64_t>::max();
    double delay = 0;

    void appendHTTPBodyPart(std::shared_ptr<NetHTTPBodyPart> part);
    void setInitialAndFinalBoundaries();
    bool isEmpty() const { return HTTPBodyParts.empty(); }
    std::uint64_t contentLength() const;

    void open() override;
    void close() override;
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    bool hasBytesAvailable() const override { return status_ == qx::StreamStatus::Open; }
    bool isAtEnd() const override;
    void setBytesAvailableHandler(std::function<void()> handler) override;
    // A stream over copies of the parts, from the first byte.
    std::shared_ptr<qx::InputStream> copy() const override;

private:
    std::size_t nextPart_ = 0;
    std::shared_ptr<NetHTTPBodyPart> currentHTTPBodyPart_;
};
