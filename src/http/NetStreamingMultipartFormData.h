/*
 * Separates filling a multipart form from building the request that carries it. Code that supplies
 * the parts needs only the abstract interface; the concrete class also holds the request, the
 * boundary and the body stream. Parts are added first, then the finalizing call joins the stream
 * to the request and returns it.
 */
#pragma once
#include "http/NetMultipartBodyStream.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <string>

// The operations a caller uses to fill a multipart form.
class NetMultipartFormData {
public:
    virtual ~NetMultipartFormData() = default;
    // Name from the URL's last component, MIME type from its extension
    // ("application/octet-stream" when none is registered).
    virtual bool appendPartWithFileURL(const qx::URL& fileURL, const std::string& name,
                                       qx::Error* error) = 0;
    // Returns false and sets error when the URL is not a file URL, the file is not found or its
    // size cannot be read; no part is added then. Without a mimeType the part has no
    // "Content-Type".
    virtual bool appendPartWithFileURL(const qx::URL& fileURL, const std::string& name,
                                       const std::string& fileName,
                                       const std::optional<std::string>& mimeType,
                                       qx::Error* error) = 0;
    // length must be the number of bytes the stream will deliver, because it counts toward the
    // request's "Content-Length".
    virtual void appendPartWithInputStream(std::shared_ptr<qx::InputStream> stream,
                                           const std::string& name, const std::string& fileName,
                                           std::int64_t length,
                                           const std::optional<std::string>& mimeType) = 0;
    virtual void appendPartWithFileData(const qx::Data& data, const std::string& name,
                                        const std::string& fileName,
                                        const std::optional<std::string>& mimeType) = 0;
    virtual void appendPartWithFormData(const qx::Data& data, const std::string& name) = 0;
    // The headers go out as given: no "Content-Disposition" is added, so the caller supplies it
    // when the receiver needs a field name.
    virtual void appendPartWithHeaders(const qx::HTTPHeaders& headers, const qx::Data& body) = 0;
    // Applies to the body as a whole, not to the next part, and a later call replaces the earlier
    // values.
    virtual void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, double delay) = 0;
};

// Builds a "multipart/form-data" body that is produced while the request is sent.
class NetStreamingMultipartFormData : public NetMultipartFormData {
public:
    NetStreamingMultipartFormData(qx::URLRequest request, std::uint64_t stringEncoding);

    qx::URLRequest request;
    std::uint64_t stringEncoding;
    std::string boundary;
    // The finalized request shares this object rather than a copy, so changes made to it
    // afterwards also reach that request's body.
    std::shared_ptr<NetMultipartBodyStream> bodyStream;

    bool appendPartWithFileURL(const qx::URL& fileURL, const std::string& name,
                               qx::Error* error) override;
    bool appendPartWithFileURL(const qx::URL& fileURL, const std::string& name,
                               const std::string& fileName,
                               const std::optional<std::string>& mimeType,
                               qx::Error* error) override;
    void appendPartWithInputStream(std::shared_ptr<qx::InputStream> stream, const std::string& name,
                                   const std::string& fileName, std::int64_t length,
                                   const std::optional<std::string>& mimeType) override;
    void appendPartWithFileData(const qx::Data& data, const std::string& name,
                                const std::string& fileName,
                                const std::optional<std::string>& mimeType) override;
    void appendPartWithFormData(const qx::Data& data, const std::string& name) override;
    void appendPartWithHeaders(const qx::HTTPHeaders& headers, const qx::Data& body) override;
    void throttleBandwidthWithPacketSize(std::uint64_t numberOfBytes, double delay) override;

    // The request with the body stream, "Content-Type" and "Content-Length"; unchanged when
    // no part was added.
    qx::URLRequest requestByFinalizingMultipartFormData();

private:
    // The common end of the appending methods. length must match the bytes that body yields,
    // whichever kind of body it is.
    void appendPart(qx::HTTPHeaders headers, NetHTTPBodyPart::Body body, std::uint64_t length);
};
