#pragma once
#include "objectstore/CSRequest.h"
#include "platform/foundation/Error.h"
#include "platform/net/HTTPURLResponse.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

class CSTask;

// Turns one successful reply into the operation's result record. The body goes to the
// caller's block, to a file or to memory; a get keeps a running CRC-64 when asked to.
//
// A download to a file is written beside the target (".<name>.csdownload") and put in place
// by commitDownloadedFile() once the transfer and its CRC check succeeded; until then the
// target keeps what it held, and discardDownloadedFile() (also run by reset) removes the
// partial file.
class CSHttpResponseParser {
public:
    explicit CSHttpResponseParser(std::int64_t operationType);
    static std::shared_ptr<CSHttpResponseParser> initForOperationType(std::int64_t type) {
        return std::make_shared<CSHttpResponseParser>(type);
    }
    ~CSHttpResponseParser();

    bool crc64Verifiable = false;
    CSNetworkingOnRecieveData onRecieveBlock;
    std::optional<qx::URL> downloadingFileURL;
    // The most of an object body (get) kept in memory; see CSClientConfiguration.
    std::uint64_t maxMemoryBodyBytes = UINT64_MAX;

    std::int64_t operationTypeForThisParser() const { return operationType_; }
    std::uint64_t crc64ecma() const { return crc64ecma_; }

    void consumeHttpResponse(std::shared_ptr<qx::HTTPURLResponse> response);
    // Client error 6 when a get to memory announces a body larger than its memory bound, so
    // the transfer can end before any of it arrives.
    std::optional<qx::Error> announcedLengthError() const;
    // None on success; client error 2 when the file sink cannot store the chunk, client
    // error 6 when a reply kept in memory outgrows its bound.
    std::optional<qx::Error> consumeBody(const qx::Data& chunk);
    std::shared_ptr<CSTask> consumeHttpResponseBody(const qx::Data& chunk);
    // The memory reserved so far for a body kept in memory; never past its bound.
    std::size_t memoryHeldForBody() const {
        return collectingData_ ? collectingData_->capacity() : 0;
    }
    // The result record of the operation type; nullptr with a block sink or an unknown type.
    std::shared_ptr<CSResult> constructResultObject();
    // Set by constructResultObject when the reply's document could not be read whole: the
    // operation fails with it rather than answering a partial result.
    const std::optional<qx::Error>& replyError() const { return replyError_; }
    // Fills the base result fields from a response head.
    static void parseResponseHeader(const qx::HTTPURLResponse& response, CSResult& result);
    qx::Dictionary parseResponseHeaderToGetMeta() const;
    // Forgets the body, the response and the CRC; removes a partial download.
    void reset();

    // Moves a finished download into place (an empty body gives an empty file).
    std::optional<qx::Error> commitDownloadedFile();
    void discardDownloadedFile();

    // Bodies kept in memory for an XML or text reply are refused beyond this size; object
    // bodies (get) by maxMemoryBodyBytes.
    static constexpr std::size_t kMaxXMLBodyBytes = 16u * 1024u * 1024u;

private:
    std::optional<qx::Error> openDownloadFile();
    // The bound of a body kept in memory, and the error of a body beyond it.
    std::uint64_t memoryBound() const;
    qx::Error tooLargeError() const;
    std::string temporaryDownloadPath() const;
    void closeFile();
    // Starts writing the downloaded bytes to disk every kWriteBackBytes.
    void startWriteBack(std::size_t written);
    static constexpr std::uint64_t kWriteBackBytes = 4u * 1024u * 1024u;
    // Flushes and closes the partial download; an error when its bytes could not be stored.
    std::optional<qx::Error> finishDownloadFile();
    std::optional<std::string> headerText(const char* name) const;

    std::int64_t operationType_;
    std::FILE* fileHandle_ = nullptr;
    std::uint64_t syncedUpTo_ = 0, unsyncedBytes_ = 0; // of the partial download
    bool downloadFinished_ = false;
    std::optional<qx::Data> collectingData_;
    std::shared_ptr<qx::HTTPURLResponse> response_;
    std::uint64_t crc64ecma_ = 0;
    std::optional<qx::Error> replyError_;
};
