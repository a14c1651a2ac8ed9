#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds the query of a request URL. Every name and value is percent-encoded (all bytes but
// ASCII letters, digits and "-._~"), so ids and texts holding "& = # + % /", spaces or Chinese
// text reach the server as they are; the URL built here is the URL sent and signed.
class QXQueryString {
public:
    using Item = std::pair<std::string, std::string>;

    // One name or value, percent-encoded.
    static std::string encode(std::string_view text);
    // "name=value&name=value", each part encoded, in the given order.
    static std::string query(const std::vector<Item>& items);
    // url followed by "?" and the query ("&" when url already has a query); url unchanged for
    // no items.
    static std::string urlWithQuery(std::string url, const std::vector<Item>& items);
    // A whole number as decimal text, for query values.
    static std::string number(std::int64_t value);
};
