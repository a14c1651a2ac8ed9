// The CRC-64 comparison after a successful transfer, and putting a download in
// place.
#include "objectstore/CSCRC64.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSNetworking.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSRequest.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTaskCompletionSource.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/NumberText.h"
#include "platform/net/ContentRange.h"

namespace {
// The value of the "position=" query parameter of a URL.
std::optional<std::uint64_t> queryPosition(const qx::URLRequest& request) {
    // A request without a URL or without a query has no position, so the append step in
    // crcMismatch is passed over.
    if (!request.url || !request.url->query()) return std::nullopt;
    const std::string& query = *request.url->query();
    std::size_t start = 0;
    // Each turn cuts one part between '&' signs. For "append&position=5" the first part ends at 6,
    // the next starts at 7, and the text after its first 9 characters gives 5. The last part ends
    // at query.size(), so start then lies one past it and the loop stops.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view part(query.data() + start, end - start);
        if (part.rfind("position=", 0) == 0) return qx::numtext::parseUInt64(part.substr(9));
        start = end + 1;
    }
    return std::nullopt;
}

// Whether the reply's body is the whole object (whose CRC the store announces): no range was
// asked for, the store answered the whole (200), or the range it answered covers it all.
bool wholeObjectCame(const CSResult& result, const qx::URLRequest& request) {
    if (!request.valueForHTTPHeaderField("Range")) return true;
    if (result.httpResponseCode == 200) return true;
    if (result.httpResponseCode != 206) return false;
    std::optional<std::string> contentRange;
    for (const auto& [name, value] : result.httpResponseHeaderFields)
        if (qx::asciiLowercase(name) == "content-range") contentRange = value.stringOr();
    // A 206 whose Content-Range is absent or unreadable counts as partial, which makes crcMismatch
    // skip the comparison.
    const auto range = contentRange ? qx::parseContentRange(*contentRange) : std::nullopt;
    return range && range->coversWhole();
}

// Gives an error only when both checksums are known and differ; when either is missing there is
// nothing to compare and the transfer passes. On the way it stores the local checksum in the
// result, so the caller can read it there.
std::optional<qx::Error> crcMismatch(CSResult& result, CSNetworkingRequestDelegate& d) {
    const auto& request = d.internalRequest;
    const bool ranged = !wholeObjectCame(result, request);
    const bool processed = request.url && request.url->query() &&
                           request.url->query()->find("x-cs-process") != std::string::npos;
    if (ranged || !d.crc64Verifiable || processed || !cs_isNotEmpty(result.remoteCRC64ecma))
        return std::nullopt;
    CSLogVerbose("--- checkForCrc64WithResult --- ");
    // A checksum already in the result is kept. Otherwise it comes from the uploaded file, read
    // again from disk, or from the contentCRC that the delegate carries.
    if (!cs_isNotEmpty(result.localCRC64ecma)) {
        if (d.uploadingFileURL) {
            CSLogVerbose("delegate.uploadingFileURL : " + d.uploadingFileURL->absoluteString());
            auto crc = CSUtil::crc64WithFilePath(d.uploadingFileURL->decodedPath());
            // A file whose checksum is unavailable or 0 leaves the local value unset, and the
            // final comparison is then skipped.
            if (crc && *crc != 0) result.localCRC64ecma = std::to_string(*crc);
        } else {
            result.localCRC64ecma = d.contentCRC;
        }
    }
    // After an append the store announces the checksum of the whole object, while the local one
    // covers only the new block. With position=100 in the request and 150 as the next position,
    // the block is 50 bytes long, and lastCRC is combined with the local value over that length.
    if (cs_isNotEmpty(d.lastCRC) && cs_isNotEmpty(result.localCRC64ecma)) {
        const auto last = qx::numtext::parseUInt64(*d.lastCRC);
        const auto local = qx::numtext::parseUInt64(*result.localCRC64ecma);
        const auto oldPosition = queryPosition(request);
        std::optional<std::uint64_t> newPosition;
        for (const auto& [name, value] : result.httpResponseHeaderFields)
            if (qx::asciiLowercase(name) == "x-cs-next-append-position")
                newPosition = qx::numtext::parseUInt64(value.stringOr());
        // The order of the two positions is checked because the unsigned subtraction below would
        // wrap round to a huge length.
        if (last && local && oldPosition && newPosition && *newPosition >= *oldPosition) {
            const std::uint64_t length = *newPosition - *oldPosition;
            result.localCRC64ecma = std::to_string(crc64Combine(*last, *local, length));
            CSLogVerbose("crc_local: " + std::to_string(*local) +
                         ", crc_remote: " + *result.remoteCRC64ecma +
                         ",last_position: " + std::to_string(*oldPosition) +
                         ",nextAppendPosition: " + std::to_string(*newPosition) +
                         ",length:  " + std::to_string(length));
        }
    }
    // The values are compared as decimal text, without being parsed again.
    if (cs_isNotEmpty(result.localCRC64ecma) && *result.localCRC64ecma != *result.remoteCRC64ecma) {
        return CSClientError(CSClientErrorCodeInvalidCRC,
                             "crc validation fails(local_crc64ecma: " + *result.localCRC64ecma +
                                 ",remote_crc64ecma: " + *result.remoteCRC64ecma + ")");
    }
    return std::nullopt;
}
} // namespace

// Ends a transfer in a fixed order: compare, commit or discard the download, reset the delegate,
// settle the source. Settling comes last, so whoever waits on the source finds the file step done.
// A null result skips the comparison, but a download is still committed.
void CSNetworking::checkForCrc64WithResult(const std::shared_ptr<CSResult>& result,
                                           CSNetworkingRequestDelegate& d,
                                           const std::shared_ptr<CSTaskCompletionSource>& source) {
    std::optional<qx::Error> error;
    if (result) error = crcMismatch(*result, d);
    // A download takes the target's place only once it arrived whole and checked.
    if (d.responseParser) {
        // A failed commit becomes the error of the whole request, even though the checksums
        // agreed.
        if (error)
            d.responseParser->discardDownloadedFile();
        else
            error = d.responseParser->commitDownloadedFile();
    }
    // This resets the parser too, so it has to follow the commit or discard above.
    d.reset();
    if (error)
        source->trySetError(*error);
    else
        source->trySetResult(qx::Value(std::static_pointer_cast<qx::Object>(result)));
}
