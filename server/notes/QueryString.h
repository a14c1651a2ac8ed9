#pragma once
// Query parameters read from the raw request target. Values are percent-decoded; "+" stays a
// plus sign (clients encode a blank as %20), so ids holding "+" survive.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qx::server {

// The parameters of the target's query (after the first "?"); nothing when one is malformed.
// A repeated key keeps its first value.
std::optional<std::map<std::string, std::string>> parseQuery(std::string_view target);

} // namespace qx::server
