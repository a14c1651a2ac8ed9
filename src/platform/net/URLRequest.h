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

// HTTP header fields: names compare without regard to case and keep the spelling they were
// first set with; entries keep the order they were added in.
class HTTPHeaders {
public:
    using Entry = std::pair<std::string, std::string>;
    std::optional<std::string> value(std::string_view name) const;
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

    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return allHTTPHeaderFields.value(name);
    }
    void setValue(std::optional<std::string> value, std::string_view field) {
        allHTTPHeaderFields.set(field, std::move(value));
    }
};

} // namespace qx
