#pragma once
#include <string>
#include <string_view>

namespace qx {

// The text with A-Z turned into a-z and every other byte kept: for SQL keywords, column names,
// header fields and file extensions, which compare without regard to ASCII case.
std::string asciiLowercase(std::string_view text);

} // namespace qx
