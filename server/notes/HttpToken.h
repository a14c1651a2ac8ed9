#pragma once
// The token of HTTP/1.1 (header names, chunk extension names): visible ASCII letters, digits and
// the marks !#$%&'*+-.^_`|~, nothing else.
#include <algorithm>
#include <string_view>

namespace qx::server {

inline bool isTokenChar(unsigned char c) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           marks.find(static_cast<char>(c)) != std::string_view::npos;
}

inline bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

} // namespace qx::server
