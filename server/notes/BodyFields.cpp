/*
 * Checks request bodies against tables that pair each key with text or integer. A table is built
 * on first use and shared afterwards by reference; takeFields walks it to copy the matching keys
 * out of a body into a new object. The require and optional helpers read a single key straight
 * from the body instead. Both routes use the same integer test and end in a ParamsError exception
 * on the first mismatch, so a caller gets either checked values or none.
 */
#include "BodyFields.h"

#include "ApiError.h"

namespace qx::server {

namespace {

// The parser stores 5 as unsigned and -5 as signed, so both kinds have to pass. A number written
// 3.0 is a float and fails.
bool isInteger(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return true;
    // Above INT64_MAX a later read as int64 would wrap: 9223372036854775808 would come out as
    // -9223372036854775808.
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

FieldTable texts(std::initializer_list<const char*> names) {
    FieldTable table;
    for (const char* name : names)
        table.emplace_back(name, FieldType::Text);
    return table;
}

// Takes the table by value, so the integer keys are appended to its own copy.
FieldTable joined(FieldTable a, std::initializer_list<const char*> integers) {
    for (const char* name : integers)
        a.emplace_back(name, FieldType::Integer);
    return a;
}

} // namespace

// Goes through the table, not the body, so an unknown key is never looked at, and with several
// mismatches the first in table order is reported.
nlohmann::json takeFields(const nlohmann::json& body, const FieldTable& table) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, type] : table) {
        auto it = body.find(key);
        // An absent key stays absent in the result, with no default put in. A key present with
        // null is not absent: it fails the type check below.
        if (it == body.end()) continue;
        const bool ok = type == FieldType::Text ? it->is_string() : isInteger(*it);
        if (!ok)
            throw paramsError("\"" + key + "\" must be " +
                              (type == FieldType::Text ? "a string" : "an integer"));
        out[key] = *it;
    }
    return out;
}

std::string requireText(const nlohmann::json& body, const std::string& key, bool nonEmpty) {
    auto it = body.find(key);
    if (it == body.end()) throw paramsError("missing \"" + key + "\"");
    if (!it->is_string()) throw paramsError("\"" + key + "\" must be a string");
    std::string value = it->get<std::string>();
    // Only zero length counts as empty; a text of spaces passes.
    if (nonEmpty && value.empty()) throw paramsError("\"" + key + "\" is empty");
    return value;
}

std::int64_t requireInteger(const nlohmann::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end()) throw paramsError("missing \"" + key + "\"");
    if (!isInteger(*it)) throw paramsError("\"" + key + "\" must be an integer");
    // Cannot wrap, since isInteger has bounded the value.
    return it->get<std::int64_t>();
}

std::string optionalText(const nlohmann::json& body, const std::string& key,
                         const std::string& fallback) {
    auto it = body.find(key);
    // The fallback stands in for a missing key only; null is refused and an empty text is returned
    // as it is.
    if (it == body.end()) return fallback;
    if (!it->is_string()) throw paramsError("\"" + key + "\" must be a string");
    return it->get<std::string>();
}

// Returns a reference into `body`, which must outlive its use. An empty array passes, and the
// elements' own keys are left unchecked.
const nlohmann::json& requireObjectArray(const nlohmann::json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end()) throw paramsError("missing \"" + key + "\"");
    if (!it->is_array()) throw paramsError("\"" + key + "\" must be an array");
    for (const auto& element : *it)
        if (!element.is_object()) throw paramsError("\"" + key + "\" must hold objects");
    return *it;
}

namespace fields {

const FieldTable& commonNote() {
    static const FieldTable table =
        joined(texts({"title", "content", "theme", "visibility", "privacy", "top", "display"}),
               {"top_at", "top_set_at", "local_at", "privacy_at"});
    return table;
}

// Has no "content", "display" or "local_at", unlike commonNote, so takeFields drops these without
// an error.
const FieldTable& todoNote() {
    static const FieldTable table =
        joined(texts({"title", "theme", "visibility", "privacy", "top"}),
               {"top_at", "top_set_at", "privacy_at"});
    return table;
}

const FieldTable& timelineNote() {
    return todoNote();
}

// Similar names differ in type: "constant_days_of_week" must be an integer,
// "constant_days_of_year" a text.
const FieldTable& todoChunk() {
    static const FieldTable table = joined(
        texts({"content", "top", "done", "closed", "constant_pattern", "notify_sms", "notify_popup",
               "creater_id", "creater_nickname", "creater_username", "doer_id", "doer_nickname",
               "doer_username", "notify_predefined_aheads", "notify_user_ids", "constant_dates",
               "constant_days_of_year", "constant_over_pattern", "constant_at"}),
        {"sort",
         "create_at",
         "top_at",
         "done_at",
         "notify_year",
         "notify_month",
         "notify_day",
         "notify_hour",
         "notify_minute",
         "constant_year_from",
         "constant_month_from",
         "constant_day_from",
         "constant_days_of_week",
         "constant_days_of_month",
         "constant_months_of_year",
         "constant_times",
         "constant_year_to",
         "constant_month_to",
         "constant_day_to",
         "done_change_at"});
    return table;
}

const FieldTable& timelineChunk() {
    static const FieldTable table = joined(
        texts({"content", "remind_sms", "remind_popup", "remind_user_ids"}),
        {"create_at", "remind_year", "remind_month", "remind_day", "remind_hour", "remind_minute"});
    return table;
}

const FieldTable& folder() {
    static const FieldTable table =
        joined(texts({"parent_folder_id", "parent_folder_name", "parent_folder_icon", "folder_name",
                      "folder_icon"}),
               {"parent_folder_create_at", "folder_create_at"});
    return table;
}

// Texts only, so a "validity_duration" sent as the number 7 is refused while "7" passes.
const FieldTable& share() {
    static const FieldTable table = texts({"note_id", "note_title", "note_type", "share_type",
                                           "access_pwd", "validity_type", "validity_duration"});
    return table;
}

} // namespace fields

} // namespace qx::server
