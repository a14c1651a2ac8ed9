#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBClassHooks.h"
#include "storage/orm/DBModelInfos.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DBHelper;

// What the object-relational layer knows of a record class: its column list (derived once
// from the declared properties and hooks, then cached; the adjusting operations change it)
// and its hooks (the class's own, else the default) that say where and under which keys it
// is stored and that the helper calls around its reads and writes.
class DBModelClass {
public:
    using Cls = const qx::runtime::ClassInfo&;
    using Infos = std::shared_ptr<DBModelInfos>;

    // --- column list
    static Infos getModelInfos(Cls cls);
    static void getSelfPropertys(Cls cls, std::vector<std::string>& names,
                                 std::vector<std::string>& types);
    static std::optional<std::string> db_rowidAliasName(Cls cls);
    static std::shared_ptr<DBProperty> singlePrimaryKeyProperty(const qx::Object& object);
    static void setUserCalculateForCN(Cls cls, const std::string& columnName);
    static void setUserCalculateForPTN(Cls cls, const std::string& typeName);
    static void setTableColumnName(Cls cls, const std::string& columnName,
                                   const std::string& propertyName);
    static void removePropertyWithColumnName(Cls cls, const std::string& columnName);
    static void removePropertyWithColumnNameArray(Cls cls,
                                                  const std::vector<std::string>& columnNames);

    // --- class hooks
    static std::shared_ptr<DBHelper> getUsingDBHelper(Cls cls);
    static std::string getTableName(Cls cls);
    static std::string getPrimaryKey(Cls cls);
    static std::vector<std::string> getPrimaryKeyUnionArray(Cls cls);
    static std::shared_ptr<qx::DateFormatter> getModelDateFormatter(Cls cls);
    static std::optional<qx::Dictionary> getTableMapping(Cls cls);
    static bool isContainSelf(Cls cls);
    static bool isContainParent(Cls cls);
    static void columnAttributeWithProperty(Cls cls, DBProperty& property);
    static bool dbWillInsert(Cls cls, qx::Object& object);
    static bool dbWillUpdate(Cls cls, qx::Object& object);
    static bool dbWillDelete(Cls cls, qx::Object& object);
    static void dbDidInserted(Cls cls, qx::Object& object, bool result);
    static void dbDidUpdated(Cls cls, qx::Object& object, bool result);
    static void dbDidDeleted(Cls cls, qx::Object& object, bool result);
    static void dbDidSeleted(Cls cls, qx::Object& object);
    static void dbDidCreateTable(Cls cls, DBHelper& helper, const std::string& tableName);
    static void dbDidAlterTable(Cls cls, DBHelper& helper, const std::string& tableName,
                                const std::vector<std::shared_ptr<DBProperty>>& columns);
    static qx::Value userGetValueForModel(const qx::Object& object, const DBProperty& property);
    static void userSetValueForModel(qx::Object& object, const DBProperty& property,
                                     const qx::Value& value);

    // The class of an object (logged when it was never declared).
    static const qx::runtime::ClassInfo* classOf(const qx::Object& object);
};
