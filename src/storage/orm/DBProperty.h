#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qx::runtime {
class ClassInfo;
struct PropertyInfo;
} // namespace qx::runtime

// One column of one record class: how it binds to the object, its SQL name and type, the
// property it stores and that property's type name, and the attributes written when the
// column is created.
class DBProperty {
public:
    static constexpr const char* kDBInherit = "DBInherit";
    static constexpr const char* kDBBinding = "DBBinding";
    static constexpr const char* kDBUserCalculate = "DBUserCalculate";

    DBProperty(std::string type, std::string cname, std::string ctype,
               std::optional<std::string> pname, std::optional<std::string> ptype)
        : type(std::move(type)), sqlColumnName(std::move(cname)), sqlColumnType(std::move(ctype)),
          propertyName(std::move(pname)), propertyType(std::move(ptype)) {}

    std::string type;
    std::string sqlColumnName;
    std::string sqlColumnType;
    std::optional<std::string> propertyName;
    std::optional<std::string> propertyType;
    bool isUnique = false;
    bool isNotNull = false;
    std::optional<std::string> defaultValue;
    std::optional<std::string> checkValue;
    std::int64_t length = 0;

    // Resolved when the column list is built or adjusted: the runtime property the column
    // reads and writes (none for "rowid" and user-calculated columns), and the class named by
    // propertyType (none for scalar types).
    const qx::runtime::PropertyInfo* accessor = nullptr;
    const qx::runtime::ClassInfo* propertyClass = nullptr;
    // How a column text becomes the property's value, from propertyClass and propertyType.
    enum class ValueKind {
        Scalar,
        Numeric,
        String,
        Number,
        Date,
        Data,
        URL,
        Packed,
        Color,
        Structure,
        Image
    };
    ValueKind valueKind = ValueKind::Scalar;
    // sqlColumnName is a plain identifier that may be written into SQL.
    bool validColumnName = false;

    void enableUserCalculate() { type = kDBUserCalculate; }
    // The class computes and receives this column's value itself.
    bool isUserCalculate() const {
        return type == kDBUserCalculate || !propertyName || *propertyName == kDBUserCalculate;
    }
};
