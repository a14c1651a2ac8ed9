#pragma once
// The typed keys of request bodies and the checks on them: a known key holding the wrong JSON
// type, or a required key that is missing, is a "ParamsError"; keys the server does not know
// are dropped, so nothing but typed scalars is ever stored.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::server {

enum class FieldType { Text, Integer };

using FieldTable = std::vector<std::pair<std::string, FieldType>>;

// The known keys of `body` per the table, type-checked (ParamsError on a mismatch).
nlohmann::json takeFields(const nlohmann::json& body, const FieldTable& table);

// A required text (may be empty unless `nonEmpty`) or integer; ParamsError otherwise.
std::string requireText(const nlohmann::json& body, const std::string& key, bool nonEmpty = false);
std::int64_t requireInteger(const nlohmann::json& body, const std::string& key);
// An optional text; ParamsError when present with another type.
std::string optionalText(const nlohmann::json& body, const std::string& key,
                         const std::string& fallback = {});
// A required array of objects.
const nlohmann::json& requireObjectArray(const nlohmann::json& body, const std::string& key);

namespace fields {
const FieldTable& commonNote();
const FieldTable& todoNote();
const FieldTable& timelineNote();
const FieldTable& todoChunk();
const FieldTable& timelineChunk();
const FieldTable& folder();
const FieldTable& share();
} // namespace fields

} // namespace qx::server
