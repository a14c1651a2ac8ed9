#pragma once
#include "storage/orm/DBClassHooks.h"
#include "storage/orm/DBModelInfos.h"
#include "storage/orm/DBWhere.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DBHelper;

// The object-relational operations on every record class and record object: the class's
// column list and key (derived once from its declared properties and hooks), where and under
// which keys it is stored, the per-object row id and table, value conversion between
// properties and column texts (with JSON packing of lists, maps, dates and nested records),
// and the persistence operations (save, update, delete, search, count) that hand the work to
// the class's DBHelper.
//
// Record classes normally reach these through the typed DBRecord<T> mix-in (DBRecord.h).
class DBModel {
public:
    using Cls = const qx::runtime::ClassInfo&;
    using Infos = std::shared_ptr<DBModelInfos>;

    // --- column list (built once per class, then cached; adjusting operations change it)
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

    // --- class hooks (the record class's own, else the default)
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

    // --- values kept per object
    static std::int64_t rowid(const qx::Object& object);
    static void setRowid(const qx::Object& object, std::int64_t rowid);
    // The stored table when non-empty, else the class's getTableName.
    static std::string db_tableName(const qx::Object& object);
    static void setDb_tableName(const qx::Object& object, const std::string& tableName);
    static bool db_inserting(const qx::Object& object);
    static void setDb_inserting(const qx::Object& object, bool inserting);

    // --- column values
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

    // --- packing (owner: the class whose date formatter applies)
    static qx::Value db_jsonObjectFromArray(const qx::runtime::ClassInfo* owner,
                                            const qx::Array& array);
    static qx::Value db_jsonObjectFromDictionary(const qx::runtime::ClassInfo* owner,
                                                 const qx::Dictionary& dictionary);
    static qx::Value db_jsonObjectFromModel(const std::shared_ptr<qx::Object>& record);
    static qx::Value db_jsonObjectWithObject(const qx::runtime::ClassInfo* owner,
                                             const qx::Value& value);
    static qx::Value db_readInfoWithModel(const qx::Object& record, Cls cls);
    static std::optional<std::string> db_jsonStringFromObject(const qx::Value& packed);
    static qx::Value db_modelWithJsonValue(const qx::runtime::ClassInfo* owner,
                                           const qx::Value& columnValue);
    static qx::Value db_objectWithDictionary(const qx::runtime::ClassInfo* owner,
                                             const qx::Dictionary& dictionary);
    static qx::Value db_objectWithArray(const qx::runtime::ClassInfo* owner,
                                        const qx::Array& array);

    static std::string getAllPropertysString(const qx::Object& object);
    static std::string printAllPropertys(const qx::Object&) { return {}; }

    // --- persistence operations (receiver: a record class)
    static std::int64_t rowCountWithWhere(Cls cls, const DBWhere& where = {});
    static qx::Array searchWithWhere(Cls cls, const DBWhere& where = {},
                                     const std::string& orderBy = {}, std::int64_t offset = 0,
                                     std::int64_t count = 0);
    // columns: a list of names or a comma-separated text.
    static qx::Array searchColumn(Cls cls, const qx::Value& columns, const DBWhere& where = {},
                                  const std::string& orderBy = {}, std::int64_t offset = 0,
                                  std::int64_t count = 0);
    static std::shared_ptr<qx::Object> searchSingleWithWhere(Cls cls, const DBWhere& where = {},
                                                             const std::string& orderBy = {});
    static qx::Array searchWithSQL(Cls cls, const std::string& sql,
                                   const std::vector<qx::Value>& arguments = {});
    // With a class check: the object must be an instance of exactly cls.
    static bool insertToDB(Cls cls, qx::Object& object);
    static bool insertWhenNotExists(Cls cls, qx::Object& object);
    static bool updateToDB(Cls cls, qx::Object& object, const DBWhere& where);
    static bool deleteToDB(Cls cls, qx::Object& object);
    static bool isExistsWithModel(Cls cls, qx::Object& object);
    static bool updateToDBWithSet(Cls cls, const DBWhere& set, const DBWhere& where);
    static bool deleteWithWhere(Cls cls, const DBWhere& where);
    // Batches: one transaction; a filter may stop it (then every insert is rolled back).
    using InsertFilter = std::function<void(qx::Object& object, bool inserted, bool* stop)>;
    using Completed = std::function<void(bool allInserted)>;
    static void insertToDBWithArray(Cls cls,
                                    const std::vector<std::shared_ptr<qx::Object>>& objects,
                                    const InsertFilter& filter = {},
                                    const Completed& completed = {});
    static void insertArrayByAsyncToDB(Cls cls, std::vector<std::shared_ptr<qx::Object>> objects,
                                       Completed completed = {});

    // --- persistence operations (receiver: a record object, through its own class)
    static bool saveToDB(qx::Object& object);
    static bool updateToDB(qx::Object& object);
    static bool deleteToDB(qx::Object& object);
    static bool isExistsFromDB(qx::Object& object);

    // The class of an object (logged when it was never declared).
    static const qx::runtime::ClassInfo* classOf(const qx::Object& object);
};
