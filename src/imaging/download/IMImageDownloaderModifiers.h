#pragma once
#include "platform/foundation/Data.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

#include <functional>
#include <memory>
#include <optional>

namespace qx::imaging {

// Rewrites a download's request before it is sent; none ends the download with 2000.
class IMImageDownloaderRequestModifier {
public:
    using Block = std::function<std::optional<URLRequest>(const URLRequest&)>;
    explicit IMImageDownloaderRequestModifier(Block block) : block_(std::move(block)) {}
    // Sets the method ("GET" when none), replaces the body and sets each header.
    static std::shared_ptr<IMImageDownloaderRequestModifier>
    withMethod(std::optional<std::string> method, HTTPHeaders headers = {},
               std::optional<Data> body = std::nullopt);
    std::optional<URLRequest> modifiedRequestWithRequest(const URLRequest& request) const {
        return block_ ? block_(request) : std::nullopt;
    }

private:
    Block block_;
};

// Rewrites a download's response; none fails the download with 2003.
class IMImageDownloaderResponseModifier {
public:
    using Block =
        std::function<std::shared_ptr<HTTPURLResponse>(const std::shared_ptr<HTTPURLResponse>&)>;
    explicit IMImageDownloaderResponseModifier(Block block) : block_(std::move(block)) {}
    // A response with this status code and the given headers over the original ones.
    static std::shared_ptr<IMImageDownloaderResponseModifier>
    withStatusCode(int statusCode, HTTPHeaders headers = {});
    // The same with an HTTP version ("HTTP/1.1" when none), which the new response carries.
    static std::shared_ptr<IMImageDownloaderResponseModifier>
    withStatusCode(int statusCode, std::optional<std::string> version, HTTPHeaders headers);
    // Status 200 under this version; status 200 with these headers.
    static std::shared_ptr<IMImageDownloaderResponseModifier> withVersion(std::string version);
    static std::shared_ptr<IMImageDownloaderResponseModifier> withHeaders(HTTPHeaders headers);
    std::shared_ptr<HTTPURLResponse>
    modifiedResponseWithResponse(const std::shared_ptr<HTTPURLResponse>& response) const {
        return block_ ? block_(response) : nullptr;
    }

private:
    Block block_;
};

// Turns downloaded bytes into image bytes; none fails the download with 1001.
class IMImageDownloaderDecryptor {
public:
    using Block =
        std::function<std::optional<Data>(const Data&, const std::shared_ptr<HTTPURLResponse>&)>;
    explicit IMImageDownloaderDecryptor(Block block) : block_(std::move(block)) {}
    // Base64 (RFC 4648), characters outside the alphabet ignored.
    static std::shared_ptr<IMImageDownloaderDecryptor> base64Decryptor();
    std::optional<Data>
    decryptedDataWithData(const Data& data,
                          const std::shared_ptr<HTTPURLResponse>& response) const {
        return block_ ? block_(data, response) : std::nullopt;
    }

private:
    Block block_;
};

} // namespace qx::imaging
