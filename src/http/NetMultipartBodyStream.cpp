/*
 * Joins the parts of a multipart body into one readable stream. open() sets the boundary flags and
 * places the position before the first part; read() then drains the current part and moves to the
 * next until the limit is reached, the parts run out, or one fails or has to wait. The status
 * decides what a read answers: 0 once closed, -1 after an error.
 */
#include "http/NetMultipartBodyStream.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace qx;

void NetMultipartBodyStream::appendHTTPBodyPart(std::shared_ptr<NetHTTPBodyPart> part) {
    HTTPBodyParts.push_back(std::move(part));
}

void NetMultipartBodyStream::setInitialAndFinalBoundaries() {
    if (HTTPBodyParts.empty()) return;
    // All flags are cleared first because a part appended later takes over the role of last part.
    // A single part ends up with both flags set.
    for (auto& part : HTTPBodyParts) {
        part->hasInitialBoundary = false;
        part->hasFinalBoundary = false;
    }
    HTTPBodyParts.front()->hasInitialBoundary = true;
    HTTPBodyParts.back()->hasFinalBoundary = true;
}

std::uint64_t NetMultipartBodyStream::contentLength() const {
    std::uint64_t length = 0;
    for (const auto& part : HTTPBodyParts)
        length += part->contentLength();
    return length;
}

void NetMultipartBodyStream::open() {
    // Opening a stream that is already open changes nothing, so the read position is not lost
    // halfway through.
    if (status_ == StreamStatus::Open) return;
    status_ = StreamStatus::Open;
    setInitialAndFinalBoundaries();
    nextPart_ = 0;
    currentHTTPBodyPart_.reset();
}

void NetMultipartBodyStream::close() {
    status_ = StreamStatus::Closed;
}

std::int64_t NetMultipartBodyStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    if (status_ == StreamStatus::Closed) return 0;
    if (status_ == StreamStatus::Error) return -1;
    std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(maxLength, numberOfBytesInPacket));
    std::size_t produced = 0;
    while (produced < limit) {
        // If two parts hand over 10 and 6 bytes and the limit is 32, one call moves from the first
        // to the second and returns 16; the next call finds no part left and returns 0.
        if (!currentHTTPBodyPart_ || !currentHTTPBodyPart_->hasBytesAvailable()) {
            if (nextPart_ >= HTTPBodyParts.size()) break;
            currentHTTPBodyPart_ = HTTPBodyParts[nextPart_++];
            continue;
        }
        std::int64_t n = currentHTTPBodyPart_->read(buffer + produced, limit - produced);
        if (n == -1) {
            // The bytes before the failure are still answered; every later read fails.
            error_ = currentHTTPBodyPart_->streamError();
            status_ = StreamStatus::Error;
            if (produced == 0) return -1;
            break;
        }
        // The part's stream has no bytes yet: answer what there is instead of asking again
        // and again; the reader waits for the stream's bytes-available handler.
        if (n == 0 && currentHTTPBodyPart_->hasBytesAvailable()) break;
        produced += static_cast<std::size_t>(n);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    return static_cast<std::int64_t>(produced);
}

// Tells the two kinds of 0-byte read apart: it is true only when the last part has been taken and
// drained, and false while a part still waits for bytes.
bool NetMultipartBodyStream::isAtEnd() const {
    if (status_ != StreamStatus::Open) return InputStream::isAtEnd();
    return nextPart_ >= HTTPBodyParts.size() &&
           (!currentHTTPBodyPart_ || !currentHTTPBodyPart_->hasBytesAvailable());
}

void NetMultipartBodyStream::setBytesAvailableHandler(std::function<void()> handler) {
    // Only parts over a caller's stream can wait for bytes; data and file parts never do.
    for (const auto& part : HTTPBodyParts)
        if (auto* stream = std::get_if<std::shared_ptr<InputStream>>(&part->body);
            stream && *stream)
            (*stream)->setBytesAvailableHandler(handler);
    // The move comes last because the loop above still copies the handler. Parts appended after
    // this call do not receive it.
    InputStream::setBytesAvailableHandler(std::move(handler));
}

std::shared_ptr<InputStream> NetMultipartBodyStream::copy() const {
    auto stream = std::make_shared<NetMultipartBodyStream>(stringEncoding);
    for (const auto& part : HTTPBodyParts)
        stream->appendHTTPBodyPart(part->copy());
    stream->setInitialAndFinalBoundaries();
    return stream;
}
