/*
 * Streams one part of a multipart form body as a small state machine. read() drives it through the
 * opening boundary, the headers, the body and the closing boundary; a finished phase calls
 * transitionToNextPhase, which also opens or closes the body stream. The texts are rebuilt from
 * the fields at each call, so boundary, headers, length and flags must stay fixed once reading has
 * begun. The body is held to bodyContentLength, because contentLength() counts on that size
 * without reading the body.
 */
#include "http/NetHTTPBodyPart.h"

#include "platform/net/URLError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

using namespace qx;

namespace {
constexpr const char* kCRLF = "\r\n";
enum Phase { kBoundary = 1, kHeaders = 2, kBody = 3, kFinalBoundary = 4 };
} // namespace

std::string NetCreateMultipartFormBoundary() {
    std::random_device random;
    char text[32];
    // Two 32-bit draws of 8 hex digits each: 9 + 16 = 25 characters, which with the end mark fit
    // the 32 bytes.
    std::snprintf(text, sizeof text, "Boundary+%08X%08X", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    return text;
}

NetHTTPBodyPart::NetHTTPBodyPart() {
    // phase_ starts at 0, which the default case turns into kBoundary.
    transitionToNextPhase();
}

NetHTTPBodyPart::~NetHTTPBodyPart() {
    if (inputStream_) inputStream_->close();
}

std::shared_ptr<InputStream> NetHTTPBodyPart::inputStream() {
    // Once made, the stream is kept, so a later change of body does not reach it.
    if (inputStream_) return inputStream_;
    if (auto* data = std::get_if<Data>(&body))
        inputStream_ = InputStream::withData(*data);
    else if (auto* url = std::get_if<URL>(&body))
        inputStream_ = InputStream::withFile(url->decodedPath());
    else if (auto* stream = std::get_if<std::shared_ptr<InputStream>>(&body); stream && *stream)
        inputStream_ = *stream;
    else
        inputStream_ = InputStream::withData({});
    return inputStream_;
}

std::string NetHTTPBodyPart::stringForHeaders() const {
    std::string out;
    for (const auto& [name, value] : headers.entries())
        out += name + ": " + value + kCRLF;
    out += kCRLF;
    return out;
}

std::string NetHTTPBodyPart::openingText() const {
    // A part after the first begins with the CRLF that ends the body before it. With a
    // 25-character boundary the text is 29 bytes for the first part and 31 for a later one.
    return hasInitialBoundary ? "--" + boundary + kCRLF
                              : std::string(kCRLF) + "--" + boundary + kCRLF;
}

std::string NetHTTPBodyPart::closingText() const {
    return hasFinalBoundary ? std::string(kCRLF) + "--" + boundary + "--" + kCRLF : std::string();
}

std::uint64_t NetHTTPBodyPart::contentLength() const {
    return openingText().size() + stringForHeaders().size() + bodyContentLength +
           closingText().size();
}

bool NetHTTPBodyPart::hasBytesAvailable() {
    // The body stream is already closed in this phase, so its status alone would hide a closing
    // boundary still to be sent.
    if (phase_ == kFinalBoundary) return true;
    return static_cast<int>(inputStream()->streamStatus()) < static_cast<int>(StreamStatus::AtEnd);
}

std::int64_t NetHTTPBodyPart::read(std::uint8_t* buffer, std::size_t length) {
    std::size_t total = 0;
    if (phase_ == kBoundary)
        total += static_cast<std::size_t>(readData(openingText(), buffer, length));
    if (phase_ == kHeaders)
        total +=
            static_cast<std::size_t>(readData(stringForHeaders(), buffer + total, length - total));
    if (phase_ == kBody) {
        auto stream = inputStream();
        // Caps the request at what the declared length leaves: with 10 bytes declared, 7 read and
        // 100 free in the buffer, 3 are asked for.
        std::uint64_t left = bodyContentLength - bodyBytesRead_;
        std::int64_t n = 0;
        if (length > total && left > 0)
            n = stream->read(buffer + total, static_cast<std::size_t>(
                                                 std::min<std::uint64_t>(length - total, left)));
        if (n < 0) return -1;
        total += static_cast<std::size_t>(n);
        bodyBytesRead_ += static_cast<std::uint64_t>(n);
        bool ended =
            static_cast<int>(stream->streamStatus()) >= static_cast<int>(StreamStatus::AtEnd);
        if (bodyBytesRead_ == bodyContentLength) {
            // The declared length is reached: the body must end here too.
            std::uint8_t probe;
            // Asks for one more byte just to learn whether the body goes on; a byte or an error
            // here fails the part.
            if (!ended && stream->read(&probe, 1) != 0)
                return failBody("The part's body is longer than its declared length.");
            transitionToNextPhase();
        } else if (ended) {
            return failBody("The part's body ended before its declared length.");
        }
    }
    if (phase_ == kFinalBoundary)
        total += static_cast<std::size_t>(readData(closingText(), buffer + total, length - total));
    return static_cast<std::int64_t>(total);
}

std::int64_t NetHTTPBodyPart::failBody(const std::string& reason) {
    // The stream's own error is preferred, as it names the cause rather than the length mismatch.
    if (auto e = inputStream()->streamError())
        bodyError_ = *e;
    else
        bodyError_ = Error(kURLErrorDomain, URLErrorRequestBodyStreamExhausted,
                           Dictionary{{kLocalizedDescriptionKey, Value(reason)}});
    return -1;
}

std::optional<Error> NetHTTPBodyPart::streamError() {
    if (bodyError_) return bodyError_;
    return inputStream()->streamError();
}

std::int64_t NetHTTPBodyPart::readData(const std::string& text, std::uint8_t* buffer,
                                       std::size_t length) {
    std::size_t left = text.size() - std::min<std::size_t>(phaseReadOffset_, text.size());
    std::size_t n = std::min(length, left);
    if (n) std::memcpy(buffer, text.data() + phaseReadOffset_, n);
    phaseReadOffset_ += n;
    // A short buffer leaves the phase as it is, and the offset resumes the text at the next call.
    // Empty text, as for a part without a final boundary, moves on at once.
    if (phaseReadOffset_ >= text.size()) transitionToNextPhase();
    return static_cast<std::int64_t>(n);
}

// Phase changes run on the reading thread: the streams here need no run loop, and making the
// reader wait for the main thread could stall an upload while the main thread waits for it.
bool NetHTTPBodyPart::transitionToNextPhase() {
    switch (phase_) {
    case kBoundary:
        phase_ = kHeaders;
        break;
    case kHeaders:
        inputStream()->open();
        phase_ = kBody;
        break;
    case kBody:
        inputStream()->close();
        phase_ = kFinalBoundary;
        break;
    default:
        phase_ = kBoundary;
        break;
    }
    phaseReadOffset_ = 0;
    return true;
}

std::shared_ptr<NetHTTPBodyPart> NetHTTPBodyPart::copy() const {
    // A stream body is shared with the copy, not duplicated; the boundary flags start at false
    // again.
    auto part = std::make_shared<NetHTTPBodyPart>();
    part->stringEncoding = stringEncoding;
    part->headers = headers;
    part->bodyContentLength = bodyContentLength;
    part->body = body;
    part->boundary = boundary;
    return part;
}
