#pragma once
#include "platform/foundation/Value.h"
#include "storage/orm/DBProperty.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The column list of one record class: descriptors by property name and by column name, in
// the order the columns were added (the order of CREATE TABLE, INSERT and UPDATE), and the
// primary-key column names (["rowid"] when the class names none).
class DBModelInfos {
public:
    using PropertyPtr = std::shared_ptr<DBProperty>;

    DBModelInfos() = default;
    // mapping: column name -> binding ("DBInherit", "DBBinding", "DBUserCalculate" or the
    // name of the property the column stores); when present and non-empty its keys alone
    // decide the columns.
    DBModelInfos(const std::optional<qx::Dictionary>& mapping,
                 const std::vector<std::string>& propertyNames,
                 const std::vector<std::string>& propertyTypes,
                 const std::vector<std::string>& primaryKeys);

    const std::vector<std::string>& primaryKeys() const { return primaryKeys_; }
    std::size_t count() const { return columns_.size(); }
    // Every column in order (no copies of the shared descriptors, for the write loops).
    const std::vector<PropertyPtr>& columns() const { return columns_; }
    // None when index is not below count().
    PropertyPtr objectWithIndex(std::size_t index) const;
    PropertyPtr objectWithPropertyName(const std::string& name) const;
    PropertyPtr objectWithSqlColumnName(const std::string& name) const;

    // Makes a descriptor and enters it under its property name (when it has one) and its
    // column name; an entry with the same key is replaced (keeping its place).
    PropertyPtr addDBPropertyWithType(std::string type, std::string cname, std::string ctype,
                                      std::optional<std::string> pname,
                                      std::optional<std::string> ptype);
    void updatePropertyName(const PropertyPtr& property, const std::string& propertyName);
    void updateSqlColumnName(const PropertyPtr& property, const std::string& sqlColumnName);
    void removeWithColumnName(const std::string& columnName);

    // The single integer key that SQLite treats as the rowid, or none.
    std::optional<std::string> db_rowidAliasName() const;
    // The descriptor of the key when there is exactly one key.
    PropertyPtr singlePrimaryKeyProperty() const;

    // "integer" for int/char/short/long names, "double" for float/double/decimal, else "text".
    static std::string sqlTypeFromObjcType(const std::string& typeName);

private:
    std::vector<PropertyPtr> columns_; // sqlNameDic in its key order
    std::unordered_map<std::string, PropertyPtr> proNameDic_;
    std::unordered_map<std::string, PropertyPtr> sqlNameDic_;
    std::vector<std::string> primaryKeys_;
};
