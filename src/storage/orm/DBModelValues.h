#pragma once
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBProperty.h"

#include <optional>
#include <string>

// Converting a record's property values to the values bound to its columns and back, the
// primary-key values of a record, and the files beside the database that image and byte-data
// columns name.
class DBModelValues {
public:
    using Cls = const qx::runtime::ClassInfo&;

    static std::string getDBImagePathWithName(Cls cls, const std::string& fileName);
    static std::string getDBDataPathWithName(Cls cls, const std::string& fileName);
    // The value bound to the property's column: text for strings, numbers and dates, packed
    // JSON for lists, maps and nested records, a file name for bytes; nil for nil. A list or
    // map that JSON cannot hold (a non-finite number, text that is not UTF-8) gives nil and
    // sets *unstorable, so a write can refuse it instead of storing NULL.
    static qx::Value modelGetValue(const qx::Object& object, const DBProperty& property,
                                   bool* unstorable = nullptr);
    // Sets the property from a column that SQLite holds as a number (its exact value).
    static void modelSetNumber(qx::Object& object, const DBProperty& property,
                               const qx::Number& number);
    // Sets the property from its column text (none for SQL NULL).
    static void modelSetValue(qx::Object& object, const DBProperty& property,
                              const std::optional<std::string>& text);
    static qx::Dictionary db_getPrimaryKeysValues(const qx::Object& object);
    static qx::Value singlePrimaryKeyValue(const qx::Object& object);
    static bool singlePrimaryKeyValueIsEmpty(const qx::Object& object);

    // The stored text of a date (the owner's date formatter, else the layer's; trimmed), and
    // the date read back from such a text.
    static std::string dateText(const qx::runtime::ClassInfo* owner, qx::Date date);
    static std::optional<qx::Date> dateFromText(const qx::runtime::ClassInfo* owner,
                                                const std::string& text);

    static std::string getAllPropertysString(const qx::Object& object);
    static std::string printAllPropertys(const qx::Object&) { return {}; }
};
