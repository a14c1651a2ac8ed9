#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qx {

// Key of a cancelled download's error user info that carries its resume data.
inline constexpr const char* kURLSessionDownloadTaskResumeData =
    "NSURLSessionDownloadTaskResumeData";

// What a cancelled download needs to continue: the request, the bytes already on disk (a
// partial file the session kept) and the validators that tell whether the resource is still
// the same. Kept as a binary property list, so callers can store it as opaque bytes.
struct URLSessionResumeData {
    URLRequest request;
    std::int64_t bytesReceived = 0;
    std::string localPath;
    std::string entityTag;    // "ETag" of the first response, if any
    std::string lastModified; // "Last-Modified" of the first response, if any

    Data encode() const;
    // Checks the shape, the URL's scheme and that the partial file still holds at least
    // bytesReceived bytes; anything else fails with NSURLErrorDomain -3003.
    static std::optional<URLSessionResumeData> decode(const Data& bytes, Error* error);
    // The request that continues the download: a Range from bytesReceived and, when a
    // validator is known, an If-Range so a changed resource comes back whole.
    URLRequest resumeRequest() const;
};

} // namespace qx
