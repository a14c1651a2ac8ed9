/*
 * Cuts the query into views of the target and decodes each name and value only after the cut, so
 * an escaped %26 or %3D stays inside its value.
 */
#include "QueryString.h"

#include "TextCoding.h"

namespace qx::server {

std::optional<std::map<std::string, std::string>> parseQuery(std::string_view target) {
    std::map<std::string, std::string> params;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return params;
    std::string_view query = target.substr(mark + 1);
    if (const auto hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first "=" separates: "a=b=c" gives "a" the value "b=c", and a bare "a" gets an
        // empty value.
        const auto eq = pair.find('=');
        auto key = percentDecode(pair.substr(0, eq));
        auto value =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        params.emplace(std::move(*key), std::move(*value));
    }
    return params;
}

} // namespace qx::server
