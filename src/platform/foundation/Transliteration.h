#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// Applies an ICU transform (for example "Any-Latin; Latin-ASCII" or "Hex-Any/Java") to UTF-8
// text. Answers nullopt when the transform id is unknown. Transforms are compiled once per
// thread and id, since one instance must not be used by two threads at once.
std::optional<std::string> transliterate(std::string_view transformId, std::string_view text);

} // namespace qx
