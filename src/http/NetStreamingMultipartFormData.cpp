/*
 * Collects form fields, files and streams as the parts of one multipart/form-data body and
 * attaches that body to a URL request. The appending methods build a part's headers, then meet in
 * appendPart, which gives the part the form's encoding and boundary and puts it on bodyStream. An
 * unusable file is reported when it is added, not when the request is sent.
 * requestByFinalizingMultipartFormData comes last, since it marks the outer boundaries and takes
 * the length from the parts present at that moment.
 */
#include "http/NetStreamingMultipartFormData.h"
#include "http/NetClientStrings.h"

#include "platform/net/MimeTypes.h"

#include <filesystem>

using namespace qx;

namespace {

constexpr const char* kRequestErrorDomain = "net.qx.error.serialization.request";

Error fileError(const std::string& reason) {
    return Error(kRequestErrorDomain, -1000,
                 Dictionary{{kLocalizedFailureReasonKey, Value(NetLocalizedString(reason))}});
}

std::string dispositionWithFile(const std::string& name, const std::string& fileName) {
    return "form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"";
}

} // namespace

// The boundary is made once for each form: appendPart writes it into the parts and the finalizing
// step into "Content-Type", and a receiver can split the body only if the two agree.
NetStreamingMultipartFormData::NetStreamingMultipartFormData(URLRequest r, std::uint64_t encoding)
    : request(std::move(r)), stringEncoding(encoding), boundary(NetCreateMultipartFormBoundary()),
      bodyStream(std::make_shared<NetMultipartBodyStream>(encoding)) {}

bool NetStreamingMultipartFormData::appendPartWithFileURL(const URL& fileURL,
                                                          const std::string& name, Error* error) {
    std::string fileName = fileURL.lastPathComponent();
    auto mimeType = MimeTypes::typeForExtension(fileURL.pathExtension());
    return appendPartWithFileURL(fileURL, name, fileName,
                                 mimeType.value_or("application/octet-stream"), error);
}

bool NetStreamingMultipartFormData::appendPartWithFileURL(
    const URL& fileURL, const std::string& name, const std::string& fileName,
    const std::optional<std::string>& mimeType, Error* error) {
    if (!fileURL.isFileURL()) {
        setError(error, fileError("Expected URL to be a file URL"));
        return false;
    }
    // The file system needs the decoded form: a URL path holding "my%20file.txt" has to be looked
    // up as "my file.txt".
    std::string path = fileURL.decodedPath();
    std::error_code ec;
    // The error_code overload does not throw and gives false when the check itself fails, so a
    // path that cannot be examined is reported as not reachable too.
    if (!std::filesystem::exists(path, ec)) {
        setError(error, fileError("File URL not reachable."));
        return false;
    }
    // The size is taken now and becomes the part's declared length, so the file must keep this
    // size until the body has been sent. A path that exists but has no readable size ends in the
    // error below.
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        setError(error, Error(kCocoaErrorDomain, 256,
                              Dictionary{{kLocalizedDescriptionKey, Value(ec.message())},
                                         {"NSFilePath", Value(path)}}));
        return false;
    }
    HTTPHeaders headers;
    headers.set("Content-Disposition", dispositionWithFile(name, fileName));
    if (mimeType) headers.set("Content-Type", *mimeType);
    // The part gets the URL and not the contents; this method never reads the file into memory.
    appendPart(std::move(headers), fileURL, size);
    return true;
}

void NetStreamingMultipartFormData::appendPartWithInputStream(
    std::shared_ptr<InputStream> stream, const std::string& name, const std::string& fileName,
    std::int64_t length, const std::optional<std::string>& mimeType) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", dispositionWithFile(name, fileName));
    if (mimeType) headers.set("Content-Type", *mimeType);
    // A stream cannot be measured without reading it, so the caller's count becomes the declared
    // length of the part.
    appendPart(std::move(headers), std::move(stream), static_cast<std::uint64_t>(length));
}

void NetStreamingMultipartFormData::appendPartWithFileData(
    const Data& data, const std::string& name, const std::string& fileName,
    const std::optional<std::string>& mimeType) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", dispositionWithFile(name, fileName));
    if (mimeType) headers.set("Content-Type", *mimeType);
    appendPartWithHeaders(headers, data);
}

void NetStreamingMultipartFormData::appendPartWithFormData(const Data& data,
                                                           const std::string& name) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=\"" + name + "\"");
    appendPartWithHeaders(headers, data);
}

void NetStreamingMultipartFormData::appendPartWithHeaders(const HTTPHeaders& headers,
                                                          const Data& body) {
    appendPart(headers, body, body.size());
}

void NetStreamingMultipartFormData::appendPart(HTTPHeaders headers, NetHTTPBodyPart::Body body,
                                               std::uint64_t length) {
    auto part = std::make_shared<NetHTTPBodyPart>();
    part->stringEncoding = stringEncoding;
    part->headers = std::move(headers);
    part->boundary = boundary;
    part->body = std::move(body);
    part->bodyContentLength = length;
    bodyStream->appendHTTPBodyPart(std::move(part));
}

void NetStreamingMultipartFormData::throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes,
                                                                    double delay) {
    bodyStream->numberOfBytesInPacket = numberOfBytes;
    bodyStream->delay = delay;
}

URLRequest NetStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
    if (bodyStream->isEmpty()) return request;
    // Done before contentLength() is read, so that the length is taken with the first and last
    // parts already marked.
    bodyStream->setInitialAndFinalBoundaries();
    // The request carries its body either as data or as a stream; data left from earlier is
    // dropped in favour of the stream.
    request.httpBody.reset();
    request.httpBodyStream = bodyStream;
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.setValue(std::to_string(bodyStream->contentLength()), "Content-Length");
    return request;
}
