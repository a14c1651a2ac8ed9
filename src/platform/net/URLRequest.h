#pragma once
#include "platform/foundation/Data.h"
#include "platform/net/InputStream.h"
#include "platform/net/SharedBody.h"
#include "platform/net/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

// Without the white space (space, tab, line ends) at either end, as header lines and values
// are read.
std::string_view trimHeaderSpace(std::string_view text);

// HTTP header fields: names compare without regard to case and keep the spelling they were
// first set with; entries keep the order they were added in.
class HTTPHeaders {
public:
    using Entry = std::pair<std::string, std::string>;
    std::optional<std::string> value(std::string_view name) const;
    // The value in place, without a copy; valid while the headers are unchanged.
    std::optional<std::string_view> valueView(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != entries_.end(); }
    // Sets the value; none removes the field.
    void set(std::string_view name, std::optional<std::string> value);
    // Appends to an existing value with ", " (repeated response headers).
    void add(std::string_view name, std::string value);
    const std::vector<Entry>& entries() const { return entries_; }
    // "Content-Length" as a byte count: none when absent, negative or not a whole number.
    std::optional<std::int64_t> contentLength() const;
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }

private:
    std::vector<Entry>::const_iterator find(std::string_view name) const;
    std::vector<Entry> entries_;
};

// A URL request: method, URL, headers, a body (bytes or a stream) and the loading properties.
struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(std::optional<URL> u) : url(std::move(u)) {}

    std::optional<URL> url;
    std::string httpMethod = "GET";
    HTTPHeaders allHTTPHeaderFields;
    // Shared by the request's copies (see SharedBody): copying a request copies no body.
    std::optional<SharedBody> httpBody;
    std::shared_ptr<InputStream> httpBodyStream;
    // Seconds without progress after which the request fails.
    double timeoutInterval = 60;
    std::uint64_t cachePolicy = 0;
    bool allowsCellularAccess = true;
    bool HTTPShouldHandleCookies = true;
    bool HTTPShouldUsePipelining = false;
    std::uint64_t networkServiceType = 0;
    // Sends the URL's path exactly as written: "./" and "../" segments are not resolved away
    // (an object key such as "a/../b" names an object, not a path). Off: the usual resolution.
    bool pathAsIs = false;
    // Header fields that carry a credential of the caller's session, beyond the ones every
    // request treats so (kCredentialHeaderFields): a redirect to another origin drops them.
    std::vector<std::string> credentialHeaderFields;
    // A redirect to another origin (scheme, host or port) ends the task with an error instead
    // of being followed: for requests signed for one server, which must not go anywhere else.
    bool refusesCrossOriginRedirects = false;

    // Header fields that carry a credential on every request.
    static constexpr std::string_view kCredentialHeaderFields[] = {
        "Authorization", "Cookie", "SessionId", "Signature", "x-cs-security-token"};
    // Whether a field (any case) carries a credential: a default one or one the caller marked.
    bool isCredentialHeaderField(std::string_view name) const;
    // Drops every credential header field, as a redirect to another origin does.
    void removeCredentialHeaderFields();

    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return allHTTPHeaderFields.value(name);
    }
    void setValue(std::optional<std::string> value, std::string_view field) {
        allHTTPHeaderFields.set(field, std::move(value));
    }
};

} // namespace qx
