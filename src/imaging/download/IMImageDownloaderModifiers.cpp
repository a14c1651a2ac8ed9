/*
 * Builds the ready-made modifiers and the Base64 decryptor that a download can be given. Each
 * factory wraps a lambda that owns copies of its arguments, so one object can serve many downloads
 * without keeping state between them. The version and header variants of the response modifier all
 * lead to the one withStatusCode that builds the new response.
 */
#include "imaging/download/IMImageDownloaderModifiers.h"

#include "imaging/IMKeptForProcess.h"
#include "platform/crypto/Encoding.h"

namespace qx::imaging {

std::shared_ptr<IMImageDownloaderRequestModifier>
IMImageDownloaderRequestModifier::withMethod(std::optional<std::string> method, HTTPHeaders headers,
                                             std::optional<Data> body) {
    return std::make_shared<IMImageDownloaderRequestModifier>(
        [method = method.value_or("GET"), headers, body](const URLRequest& request) {
            URLRequest modified = request;
            modified.httpMethod = method;
            // Without a body here, one already on the request is removed rather than kept.
            if (body)
                modified.httpBody = SharedBody(*body);
            else
                modified.httpBody.reset();
            for (const auto& [name, value] : headers.entries())
                modified.setValue(value, name);
            return std::optional<URLRequest>(std::move(modified));
        });
}

std::shared_ptr<IMImageDownloaderResponseModifier>
IMImageDownloaderResponseModifier::withStatusCode(int statusCode, HTTPHeaders headers) {
    return withStatusCode(statusCode, std::nullopt, std::move(headers));
}

std::shared_ptr<IMImageDownloaderResponseModifier>
IMImageDownloaderResponseModifier::withStatusCode(int statusCode,
                                                  std::optional<std::string> version,
                                                  HTTPHeaders headers) {
    return std::make_shared<IMImageDownloaderResponseModifier>(
        [statusCode, version = version.value_or("HTTP/1.1"), headers](
            const std::shared_ptr<HTTPURLResponse>& response) -> std::shared_ptr<HTTPURLResponse> {
            // No response in gives none out, as there is no URL or header set to build from.
            if (!response) return nullptr;
            HTTPHeaders merged = response->allHeaderFields();
            // Given headers are laid over the received ones, so fields not named here keep their
            // received values.
            for (const auto& [name, value] : headers.entries())
                merged.set(name, value);
            return std::make_shared<HTTPURLResponse>(response->url(), statusCode, std::move(merged),
                                                     version);
        });
}

std::shared_ptr<IMImageDownloaderResponseModifier>
IMImageDownloaderResponseModifier::withVersion(std::string version) {
    // The status becomes 200 whatever arrived: a 404 reads 200 afterwards, also in the operation's
    // status check, which looks at the modified response.
    return withStatusCode(200, std::move(version), {});
}

std::shared_ptr<IMImageDownloaderResponseModifier>
IMImageDownloaderResponseModifier::withHeaders(HTTPHeaders headers) {
    return withStatusCode(200, std::nullopt, std::move(headers));
}

std::shared_ptr<IMImageDownloaderDecryptor> IMImageDownloaderDecryptor::base64Decryptor() {
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageDownloaderDecryptor>(
        [](const Data& data, const std::shared_ptr<HTTPURLResponse>&) -> std::optional<Data> {
            // Filtering first lets wrapped text decode: "QUJD", a line break and "REVG" become
            // "QUJDREVG", which gives "ABCDEF". The reserve covers the worst case, where nothing
            // is dropped.
            std::string text;
            text.reserve(data.size());
            for (unsigned char c : data)
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=')
                    text.push_back(static_cast<char>(c));
            return crypto::base64Decode(text);
        }));
    return shared;
}

} // namespace qx::imaging
