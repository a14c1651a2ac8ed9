#pragma once
#include <string>

namespace qx {

// Appends the JSON text of a string (quoted; quotes, backslashes and control characters
// escaped, other UTF-8 as is), as Value's JSON writer writes strings; false, appending nothing,
// when the text is not UTF-8.
bool appendJSONString(const std::string& text, std::string& out);

} // namespace qx
