/*
 * Turns name and value pairs into percent-encoded query text and joins it to request URLs.
 */
#include "sync/QXQueryString.h"

#include "platform/foundation/Value.h"
#include "platform/net/URL.h"

std::string QXQueryString::encode(std::string_view text) {
    return qx::percentEncode(text, "-._~");
}

std::string QXQueryString::query(const std::vector<Item>& items) {
    std::string out;
    for (const auto& [name, value] : items) {
        // Each pair adds at least its '=', so out is empty only before the first one, even if a
        // name and value are both empty.
        if (!out.empty()) out.push_back('&');
        out += encode(name);
        out.push_back('=');
        out += encode(value);
    }
    return out;
}

std::string QXQueryString::urlWithQuery(std::string url, const std::vector<Item>& items) {
    if (items.empty()) return url;
    url.push_back(url.find('?') == std::string::npos ? '?' : '&');
    url += query(items);
    return url;
}

std::string QXQueryString::number(std::int64_t value) {
    return qx::Number::int64(value).stringValue();
}
