/*
 * Implements the case-blind header list and the request's handling of credential fields. Reading,
 * setting and adding a header all go through one linear search, which keeps a name to a single
 * entry however it is spelled. Credential removal is built on the same operations.
 */
#include "platform/net/URLRequest.h"

#include "platform/foundation/NumberText.h"

#include <strings.h>

namespace qx {

std::string_view trimHeaderSpace(std::string_view s) {
    // The range from tab to carriage return also takes in vertical tab and form feed. The result
    // points into the caller's text and lives no longer than that text.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::vector<HTTPHeaders::Entry>::const_iterator HTTPHeaders::find(std::string_view name) const {
    // The sizes are compared first because strncasecmp looks only at the given length: without
    // that check "Content" would match "Content-Type".
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->first.size() == name.size() &&
            strncasecmp(it->first.data(), name.data(), name.size()) == 0)
            return it;
    return entries_.end();
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    auto it = find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> HTTPHeaders::valueView(std::string_view name) const {
    auto it = find(name);
    if (it == entries_.end()) return std::nullopt;
    return std::string_view(it->second);
}

void HTTPHeaders::set(std::string_view name, std::optional<std::string> value) {
    auto it = find(name);
    if (!value) {
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    if (it != entries_.end()) {
        // The search yields a const iterator, so its position is used to reach the writable entry.
        // Only the value changes; place and first spelling stay.
        entries_[static_cast<std::size_t>(it - entries_.begin())].second = std::move(*value);
        return;
    }
    entries_.emplace_back(std::string(name), std::move(*value));
}

std::optional<std::int64_t> HTTPHeaders::contentLength() const {
    auto it = find("Content-Length");
    if (it == entries_.end()) return std::nullopt;
    // Repeated fields joined by add, such as "5" and "5", read "5, 5" here, which is no whole
    // number and so gives none.
    auto length = numtext::parseInt64(it->second);
    if (!length || *length < 0) return std::nullopt;
    return length;
}

void HTTPHeaders::add(std::string_view name, std::string value) {
    auto it = find(name);
    if (it == entries_.end()) {
        entries_.emplace_back(std::string(name), std::move(value));
        return;
    }
    entries_[static_cast<std::size_t>(it - entries_.begin())].second += ", " + value;
}

bool URLRequest::isCredentialHeaderField(std::string_view name) const {
    auto same = [name](std::string_view field) {
        return field.size() == name.size() &&
               strncasecmp(field.data(), name.data(), name.size()) == 0;
    };
    for (std::string_view field : kCredentialHeaderFields)
        if (same(field)) return true;
    for (const auto& field : credentialHeaderFields)
        if (same(field)) return true;
    return false;
}

void URLRequest::removeCredentialHeaderFields() {
    // The names are copied out first because set erases from the very vector being walked, which
    // would invalidate the loop's iterators and references.
    std::vector<std::string> credentials;
    for (const auto& [name, value] : allHTTPHeaderFields.entries())
        if (isCredentialHeaderField(name)) credentials.push_back(name);
    for (const auto& name : credentials)
        allHTTPHeaderFields.set(name, std::nullopt);
}

} // namespace qx
