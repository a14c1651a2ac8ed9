#pragma once
#include <string_view>

namespace qx {

// True when the whole of `text` (UTF-8) matches the ICU regular expression `pattern`, as the
// platform's "SELF MATCHES %@" predicate answers. An expression that does not compile matches
// nothing. Compiled expressions are kept (a bounded number) and shared by all threads.
bool matchesRegularExpression(std::string_view text, std::string_view pattern);

} // namespace qx
