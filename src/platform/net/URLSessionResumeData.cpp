/*
 * Turns a partial download into a property list and back, and builds the request that continues
 * it. What encode writes, decode accepts only if the version matches and the partial file still
 * backs the recorded byte count. resumeRequest then derives the Range from that count and the
 * If-Range from a stored validator. The method and body are not archived, because the continuation
 * is sent as a GET without a body.
 */
#include "platform/net/URLSessionResumeData.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/URLError.h"

#include <filesystem>
#include <strings.h>

namespace qx {

namespace {

// decode refuses any other number, so changing this makes the archives callers already hold
// unreadable.
constexpr std::int64_t kResumeDataVersion = 1;

Error cannotDecode(const std::optional<URL>& url, const std::string& why) {
    return makeURLError(URLErrorCannotWriteToFile, url,
                        "The resume data could not be decoded: " + why);
}

} // namespace

Data URLSessionResumeData::encode() const {
    // Names are compared without regard to case, so "range" is dropped as well; resumeRequest adds
    // fresh values.
    Dictionary headers;
    // The range of an earlier resume is not part of the request itself.
    for (const auto& [name, value] : request.allHTTPHeaderFields.entries())
        if (strcasecmp(name.c_str(), "Range") != 0 && strcasecmp(name.c_str(), "If-Range") != 0)
            headers.set(name, Value(value));
    Dictionary archive;
    archive.set("version", Value(kResumeDataVersion));
    archive.set("URL", Value(request.url ? request.url->absoluteString() : std::string()));
    archive.set("headers", Value(std::move(headers)));
    archive.set("timeoutInterval", Value(request.timeoutInterval));
    archive.set("bytesReceived", Value(static_cast<long long>(bytesReceived)));
    archive.set("localPath", Value(localPath));
    if (!entityTag.empty()) archive.set("entityTag", Value(entityTag));
    if (!lastModified.empty()) archive.set("lastModified", Value(lastModified));
    // A failed serialization yields empty Data, not an error.
    return PropertyList::dataWithValue(Value(std::move(archive)), PropertyList::Binary, nullptr)
        .value_or(Data());
}

std::optional<URLSessionResumeData> URLSessionResumeData::decode(const Data& bytes, Error* error) {
    // Callers may pass a null error; they then learn of the failure only from the empty result.
    auto fail = [error](const std::optional<URL>& url, const std::string& why) {
        if (error) *error = cannotDecode(url, why);
        return std::nullopt;
    };
    auto value = PropertyList::valueWithData(bytes, nullptr, nullptr);
    const Dictionary* archive = value ? value->dictionary() : nullptr;
    if (!archive) return fail(std::nullopt, "not a property list dictionary");
    // A missing version reads as 0 and is refused like an unknown one.
    if (archive->get("version").int64Or(0) != kResumeDataVersion)
        return fail(std::nullopt, "unknown version");
    auto url = URL::parse(archive->get("URL").stringOr());
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return fail(std::nullopt, "no http or https URL");

    URLSessionResumeData out;
    out.request = URLRequest(url);
    if (const Dictionary* headers = archive->get("headers").dictionary())
        for (const auto& [name, header] : *headers)
            out.request.setValue(header.stringOr(), name);
    // A missing, zero or negative timeout leaves the one URLRequest starts with.
    double timeout = archive->get("timeoutInterval").doubleOr(0);
    if (timeout > 0) out.request.timeoutInterval = timeout;
    // The default of -1 marks a missing count and is refused below, while a recorded 0 passes.
    out.bytesReceived = archive->get("bytesReceived").int64Or(-1);
    out.localPath = archive->get("localPath").stringOr();
    out.entityTag = archive->get("entityTag").stringOr();
    out.lastModified = archive->get("lastModified").stringOr();
    if (out.bytesReceived < 0 || out.localPath.empty())
        return fail(url, "no partial download recorded");
    std::error_code ec;
    // The error_code overloads report a missing file through ec instead of throwing. A longer file
    // is accepted: with 1000 bytes recorded, 1500 on disk pass and openResumedFile cuts the
    // excess, but 900 fail.
    auto size = std::filesystem::file_size(out.localPath, ec);
    if (ec || !std::filesystem::is_regular_file(out.localPath, ec) ||
        static_cast<std::int64_t>(size) < out.bytesReceived)
        return fail(url, "the partial file is missing or short");
    return out;
}

URLRequest URLSessionResumeData::resumeRequest() const {
    URLRequest r = request;
    r.httpMethod = "GET";
    r.httpBody.reset();
    r.httpBodyStream.reset();
    // Byte positions count from zero, so the count held is also the first position missing: 1000
    // bytes on disk ask for "bytes=1000-".
    r.setValue("bytes=" + std::to_string(bytesReceived) + "-", "Range");
    // If-Range takes a single validator, and the entity tag is preferred over the date. With
    // neither, the Range goes out unconditionally.
    if (!entityTag.empty())
        r.setValue(entityTag, "If-Range");
    else if (!lastModified.empty())
        r.setValue(lastModified, "If-Range");
    return r;
}

} // namespace qx
