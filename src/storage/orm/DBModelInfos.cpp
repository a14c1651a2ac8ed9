/*
 * Builds and maintains the column list of one record class. The constructor derives the columns
 * from the mapping or, without one, from the declared properties, and passes each through
 * addDBPropertyWithType. Every descriptor is shared between an ordered list and a map by column
 * name, plus a map by property name when it has one, so an edit to a name has to move the map
 * entries along with it. The update and remove methods do this, and the key queries look columns
 * up through the same maps.
 */
#include "storage/orm/DBModelInfos.h"

#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "storage/orm/DBUtils.h"

#include <algorithm>
#include <cctype>

// An empty mapping counts as no mapping. propertyNames and propertyTypes are parallel: the type of
// a property is read at the index of its name, so propertyTypes must be at least as long.
DBModelInfos::DBModelInfos(const std::optional<qx::Dictionary>& mapping,
                           const std::vector<std::string>& propertyNames,
                           const std::vector<std::string>& propertyTypes,
                           const std::vector<std::string>& primaryKeys)
    : primaryKeys_(primaryKeys) {
    auto typeOf = [&](const std::string& name) -> std::optional<std::string> {
        for (std::size_t i = 0; i < propertyNames.size(); ++i)
            if (propertyNames[i] == name) return propertyTypes[i];
        return std::nullopt;
    };
    if (mapping && !mapping->empty()) {
        for (const auto& [column, binding] : *mapping) {
            std::string value = binding.stringOr();
            if (DBUtils::checkStringIsEmpty(binding)) {
                qx::Log::write("#ERROR sql column name " + column +
                               " mapping value is empty,automatically converted DBInherit");
                value = DBProperty::kDBInherit;
            }
            if (value == DBProperty::kDBUserCalculate) {
                // Without a property name the column can be found by column name only, and it is
                // stored as text.
                addDBPropertyWithType(DBProperty::kDBUserCalculate, column, "text", std::nullopt,
                                      std::nullopt);
                continue;
            }
            // Both keywords bind the column to the property of the same name. Any other value is
            // itself a property name: "user_name" mapped to "name" gives column "user_name",
            // property "name" and type DBBinding.
            std::string propertyName = column, type = DBProperty::kDBInherit;
            if (value != DBProperty::kDBInherit && value != DBProperty::kDBBinding) {
                propertyName = value;
                type = DBProperty::kDBBinding;
            }
            auto ptype = typeOf(propertyName);
            if (!ptype) {
                // A binding to a property the class does not declare can never be read or
                // written: leave the column out rather than store nothing in it.
                qx::Log::write("#ERROR sql column name " + column +
                               " maps to the unknown property " + propertyName);
                continue;
            }
            addDBPropertyWithType(type, column, sqlTypeFromObjcType(*ptype), propertyName, *ptype);
        }
    } else {
        for (std::size_t i = 0; i < propertyNames.size(); ++i)
            addDBPropertyWithType(DBProperty::kDBInherit, propertyNames[i],
                                  sqlTypeFromObjcType(propertyTypes[i]), propertyNames[i],
                                  propertyTypes[i]);
    }
    if (primaryKeys_.empty()) primaryKeys_ = {"rowid"};
    // Runs after the columns are built, so a rowid column the class already has is kept. Case is
    // ignored when recognising the key but not when looking up the column. Other keys without a
    // column are not added.
    for (const std::string& key : primaryKeys_) {
        if (qx::asciiLowercase(key) == "rowid" && !objectWithSqlColumnName(key))
            addDBPropertyWithType(DBProperty::kDBInherit, key, "integer", key, "int");
    }
}

DBModelInfos::PropertyPtr DBModelInfos::objectWithIndex(std::size_t index) const {
    return index < columns_.size() ? columns_[index] : nullptr;
}

DBModelInfos::PropertyPtr DBModelInfos::objectWithPropertyName(const std::string& name) const {
    auto it = proNameDic_.find(name);
    return it == proNameDic_.end() ? nullptr : it->second;
}

DBModelInfos::PropertyPtr DBModelInfos::objectWithSqlColumnName(const std::string& name) const {
    auto it = sqlNameDic_.find(name);
    return it == sqlNameDic_.end() ? nullptr : it->second;
}

DBModelInfos::PropertyPtr DBModelInfos::addDBPropertyWithType(std::string type, std::string cname,
                                                              std::string ctype,
                                                              std::optional<std::string> pname,
                                                              std::optional<std::string> ptype) {
    auto p = std::make_shared<DBProperty>(std::move(type), std::move(cname), std::move(ctype),
                                          std::move(pname), std::move(ptype));
    // When two columns store the same property, both stay in the list, but a lookup by property
    // name finds the one added last.
    if (p->propertyName) proNameDic_[*p->propertyName] = p;
    auto it = sqlNameDic_.find(p->sqlColumnName);
    if (it != sqlNameDic_.end()) {
        // The old descriptor is the search value, so the list must be updated before the map entry
        // is overwritten.
        std::replace(columns_.begin(), columns_.end(), it->second, p);
        it->second = p;
    } else {
        sqlNameDic_.emplace(p->sqlColumnName, p);
        columns_.push_back(p);
    }
    return p;
}

// The old entry is erased before the descriptor is renamed, since its current name is the key.
// Column order and the column map are not affected.
void DBModelInfos::updatePropertyName(const PropertyPtr& property,
                                      const std::string& propertyName) {
    if (property->propertyName) proNameDic_.erase(*property->propertyName);
    property->propertyName = propertyName;
    proNameDic_[propertyName] = property;
}

// The renamed column keeps its place in the list. If another column already has the new name, that
// one is dropped from the list: renaming "a" to "b" in a, b, c leaves b, c, where b is the former
// a.
void DBModelInfos::updateSqlColumnName(const PropertyPtr& property,
                                       const std::string& sqlColumnName) {
    sqlNameDic_.erase(property->sqlColumnName);
    property->sqlColumnName = sqlColumnName;
    auto it = sqlNameDic_.find(sqlColumnName);
    if (it != sqlNameDic_.end() && it->second != property) {
        columns_.erase(std::remove(columns_.begin(), columns_.end(), it->second), columns_.end());
    }
    sqlNameDic_[sqlColumnName] = property;
}

void DBModelInfos::removeWithColumnName(const std::string& columnName) {
    if (DBUtils::checkStringIsEmpty(qx::Value(columnName))) return;
    auto it = sqlNameDic_.find(columnName);
    if (it == sqlNameDic_.end()) return;
    // This copy keeps the descriptor alive after its map entry is erased; it is still needed to
    // search the list and the property map.
    PropertyPtr p = it->second;
    sqlNameDic_.erase(it);
    columns_.erase(std::remove(columns_.begin(), columns_.end(), p), columns_.end());
    if (p->propertyName) {
        // Another column may have taken over the property name since, so the entry is erased only
        // if it still points to the removed descriptor.
        auto pit = proNameDic_.find(*p->propertyName);
        if (pit != proNameDic_.end() && pit->second == p) proNameDic_.erase(pit);
    }
}

// Composite keys give none, as does a single key whose column is missing or has another type. With
// the default key and the column the constructor adds for it, the result is "rowid".
std::optional<std::string> DBModelInfos::db_rowidAliasName() const {
    if (primaryKeys_.size() != 1) return std::nullopt;
    auto p = objectWithSqlColumnName(primaryKeys_.front());
    if (p && p->sqlColumnType == "integer") return primaryKeys_.front();
    return std::nullopt;
}

// Also null when the single key names no column.
DBModelInfos::PropertyPtr DBModelInfos::singlePrimaryKeyProperty() const {
    return primaryKeys_.size() == 1 ? objectWithSqlColumnName(primaryKeys_.front()) : nullptr;
}

// The type name is searched for inside the list, not the other way round: "short" is found and
// gives "integer", "NSString" is not and ends as "text". Case matters.
std::string DBModelInfos::sqlTypeFromObjcType(const std::string& typeName) {
    if (std::string("int_char_short_long").find(typeName) != std::string::npos) return "integer";
    if (std::string("float_double_decimal").find(typeName) != std::string::npos) return "double";
    return "text";
}
