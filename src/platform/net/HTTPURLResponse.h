#pragma once
#include "platform/foundation/Object.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qx {

// The head of an HTTP response: URL, status code and header fields.
class HTTPURLResponse : public Object {
public:
    HTTPURLResponse(std::optional<URL> url, int statusCode, HTTPHeaders headers,
                    std::optional<std::string> httpVersion = std::nullopt);

    const std::optional<URL>& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    // The protocol version ("HTTP/1.1") when whoever made the response named one.
    const std::optional<std::string>& httpVersion() const { return httpVersion_; }
    const HTTPHeaders& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return headers_.value(name);
    }
    // The Content-Type without parameters, lower case; none without the header.
    const std::optional<std::string>& MIMEType() const { return mimeType_; }
    // The charset parameter of Content-Type, when given.
    const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }
    // Content-Length, or -1 when unknown.
    std::int64_t expectedContentLength() const { return expectedContentLength_; }

    // The standard reason text of a status code in lower case ("not found"), "server error"
    // style texts for unknown codes of a class.
    static std::string localizedStringForStatusCode(int statusCode);

    std::string className() const override { return "NSHTTPURLResponse"; }
    std::string description() const override;

private:
    std::optional<URL> url_;
    int statusCode_;
    HTTPHeaders headers_;
    std::optional<std::string> httpVersion_;
    std::optional<std::string> mimeType_, textEncodingName_;
    std::int64_t expectedContentLength_ = -1;
};

} // namespace qx
