/*
 * Reads query values from a request, refusing absent or malformed ones, and maps exact method and
 * path pairs to routes.
 */
#include "RequestContext.h"

#include "ApiError.h"

#include <charconv>

namespace qx::server {

const std::string& RequestContext::queryValue(const std::string& key) const {
    auto it = query.find(key);
    if (it == query.end() || it->second.empty()) throw paramsError("missing query value " + key);
    return it->second;
}

std::int64_t RequestContext::queryInteger(const std::string& key) const {
    const std::string& text = queryValue(key);
    std::int64_t value = 0;
    // The number must use up the whole text: "12a" stops before the a and is refused, as are a
    // leading space or plus and a value beyond 64 bits.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw paramsError("query value " + key + " is not an integer");
    return value;
}

void Router::add(const std::string& method, const std::string& path, Route route) {
    routes_[{method, path}] = std::move(route);
}

const Route* Router::find(const std::string& method, const std::string& path) const {
    auto it = routes_.find({method, path});
    return it == routes_.end() ? nullptr : &it->second;
}

} // namespace qx::server
