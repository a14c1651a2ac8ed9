#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/InputStream.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// One part of a multipart body. Reading emits, phase by phase, its opening boundary, its header
// block, its body and, for the last part, the closing boundary.
class NetHTTPBodyPart {
public:
    using Body = std::variant<qx::Data, qx::URL, std::shared_ptr<qx::InputStream>>;

    NetHTTPBodyPart();
    ~NetHTTPBodyPart();

    std::uint64_t stringEncoding = 4;
    qx::HTTPHeaders headers;
    std::string boundary;
    Body body;
    std::uint64_t bodyContentLength = 0;
    bool hasInitialBoundary = false;
    bool hasFinalBoundary = false;

    // The stream over the body, made on first use.
    std::shared_ptr<qx::InputStream> inputStream();
    std::string stringForHeaders() const;
    std::uint64_t contentLength() const;
    bool hasBytesAvailable();
    // Bytes of the part into buffer, crossing phases within one call; -1 when the body fails,
    // including a body that ends before, or runs past, bodyContentLength bytes (the request's
    // Content-Length would not match what is sent).
    std::int64_t read(std::uint8_t* buffer, std::size_t length);
    // Why read answered -1.
    std::optional<qx::Error> streamError();
    // A new part in phase 1 with the same encoding, headers, body, length and boundary.
    std::shared_ptr<NetHTTPBodyPart> copy() const;

private:
    std::int64_t readData(const std::string& text, std::uint8_t* buffer, std::size_t length);
    std::int64_t failBody(const std::string& reason);
    bool transitionToNextPhase();
    std::string openingText() const;
    std::string closingText() const;

    int phase_ = 0;
    std::shared_ptr<qx::InputStream> inputStream_;
    std::uint64_t phaseReadOffset_ = 0;
    std::uint64_t bodyBytesRead_ = 0;
    std::optional<qx::Error> bodyError_;
};

std::string NetCreateMultipartFormBoundary();
