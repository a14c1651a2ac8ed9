#pragma once
// Declaring a record class: a C++ class whose declared properties make its table and its JSON.
// See docs/runtime.md.
//
//   class QXFolderModel : public DBRecord<QXFolderModel> {
//       QX_OBJECT(QXFolderModel, qx::Object)
//   public:
//       std::optional<std::string> folder_id;
//       std::int64_t update_at = 0;
//       static std::string getTableName();
//       static std::vector<std::string> getPrimaryKeyUnionArray() { return {"folder_id"}; }
//   };
//   QX_DEFINE_RECORD(QXFolderModel, QX_PROPERTY(folder_id), QX_PROPERTY(update_at))
//
// DBRecord<Self, Base> adds the typed persistence and key-value operations; the static hooks
// the class declares (getTableName, getPrimaryKey, dbWillInsert, kv_ignoredPropertyNames...,
// see DBClassHooks.h and KVClassHooks.h) are found at compile time by QX_DEFINE_RECORD.
#include "platform/runtime/Declare.h"
#include "storage/kv/KVClassHooks.h"
#include "storage/kv/KVCoding.h"
#include "storage/kv/KVKeyValue.h"
#include "storage/orm/DBClassHooks.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModel.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBWhere.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Registers the record class's hook tables with its class (run once, while it is set up).
template <class T> void qxSetupRecordClass(qx::runtime::ClassInfo& cls) {
    cls.setExtension(DBClassHooks::key(), DBClassHooks::detect<T>());
    cls.setExtension(KVClassHooks::key(), KVClassHooks::detect<T>());
}

// In one source file: the record class's declared properties, in order.
#define QX_DEFINE_RECORD(ClassName, ...)                                                           \
    QX_DEFINE_CLASS_WITH_SETUP(ClassName, &::qxSetupRecordClass<ClassName>, __VA_ARGS__)

template <class Self, class Base = qx::Object> class DBRecord : public Base {
public:
    using Records = std::vector<std::shared_ptr<Self>>;
    static const qx::runtime::ClassInfo& recordClass() { return Self::staticClass(); }

    // --- values kept per object
    std::int64_t rowid() const { return DBModelObjectState::rowid(self()); }
    void setRowid(std::int64_t rowid) const { DBModelObjectState::setRowid(self(), rowid); }
    std::string db_tableName() const { return DBModelObjectState::db_tableName(self()); }
    void setDb_tableName(const std::string& table) const {
        DBModelObjectState::setDb_tableName(self(), table);
    }
    bool db_inserting() const { return DBModelObjectState::db_inserting(self()); }

    // --- persistence of this object
    bool saveToDB() { return DBModel::saveToDB(self()); }
    bool updateToDB() { return DBModel::updateToDB(self()); }
    bool deleteToDB() { return DBModel::deleteToDB(self()); }
    bool isExistsFromDB() { return DBModel::isExistsFromDB(self()); }

    // --- persistence operations of the class
    static std::int64_t rowCountWithWhere(const DBWhere& where = {}) {
        return DBModel::rowCountWithWhere(recordClass(), where);
    }
    static Records searchWithWhere(const DBWhere& where = {}, const std::string& orderBy = {},
                                   std::int64_t offset = 0, std::int64_t count = 0) {
        return typed(DBModel::searchWithWhere(recordClass(), where, orderBy, offset, count));
    }
    static std::shared_ptr<Self> searchSingleWithWhere(const DBWhere& where = {},
                                                       const std::string& orderBy = {}) {
        return std::dynamic_pointer_cast<Self>(
            DBModel::searchSingleWithWhere(recordClass(), where, orderBy));
    }
    // One column: its texts; several: records with only those properties set.
    static qx::Array searchColumn(const qx::Value& columns, const DBWhere& where = {},
                                  const std::string& orderBy = {}, std::int64_t offset = 0,
                                  std::int64_t count = 0) {
        return DBModel::searchColumn(recordClass(), columns, where, orderBy, offset, count);
    }
    // "@t" stands for the class's table.
    static Records searchWithSQL(const std::string& sql,
                                 const std::vector<qx::Value>& arguments = {}) {
        return typed(DBModel::searchWithSQL(recordClass(), sql, arguments));
    }
    static bool insertToDB(Self& object) { return DBModel::insertToDB(recordClass(), object); }
    static bool insertWhenNotExists(Self& object) {
        return DBModel::insertWhenNotExists(recordClass(), object);
    }
    static bool updateToDB(Self& object, const DBWhere& where) {
        return DBModel::updateToDB(recordClass(), object, where);
    }
    static bool deleteToDB(Self& object) { return DBModel::deleteToDB(recordClass(), object); }
    static bool isExistsWithModel(Self& object) {
        return DBModel::isExistsWithModel(recordClass(), object);
    }
    static bool updateToDBWithSet(const DBWhere& set, const DBWhere& where) {
        return DBModel::updateToDBWithSet(recordClass(), set, where);
    }
    static bool deleteWithWhere(const DBWhere& where) {
        return DBModel::deleteWithWhere(recordClass(), where);
    }
    static void insertToDBWithArray(const Records& objects,
                                    const DBModel::InsertFilter& filter = {},
                                    const DBModel::Completed& completed = {}) {
        DBModel::insertToDBWithArray(recordClass(), untyped(objects), filter, completed);
    }
    static void insertArrayByAsyncToDB(const Records& objects, DBModel::Completed completed = {}) {
        DBModel::insertArrayByAsyncToDB(recordClass(), untyped(objects), std::move(completed));
    }
    // Saves every record as saveToDB does, through one prepared statement reused for all, in
    // one transaction (or the running one); stops at the first failure and answers false.
    static bool saveToDBWithArray(const Records& records) {
        return DBModel::saveToDBWithArray(untyped(records));
    }
    static std::shared_ptr<DBModelInfos> getModelInfos() {
        return DBModelClass::getModelInfos(recordClass());
    }
    static void removePropertyWithColumnNameArray(const std::vector<std::string>& columns) {
        DBModelClass::removePropertyWithColumnNameArray(recordClass(), columns);
    }

    // --- key-value mapping
    static std::shared_ptr<Self> kv_objectWithKeyValues(const qx::Value& keyValues) {
        return std::dynamic_pointer_cast<Self>(
            KVKeyValue::kv_objectWithKeyValues(recordClass(), keyValues));
    }
    static std::optional<Records>
    kv_objectArrayWithKeyValuesArray(const qx::Value& keyValuesArray) {
        auto array = KVKeyValue::kv_objectArrayWithKeyValuesArray(recordClass(), keyValuesArray);
        if (!array) return std::nullopt;
        return typed(*array);
    }
    static std::optional<qx::Array> kv_keyValuesArrayWithObjectArray(const Records& objects) {
        qx::Array array;
        for (const auto& o : objects)
            array.emplace_back(o);
        return KVKeyValue::kv_keyValuesArrayWithObjectArray(recordClass(),
                                                            qx::Value(std::move(array)));
    }
    static std::optional<qx::Error> kv_error() { return KVKeyValue::kv_error(recordClass()); }

    Self& kv_setKeyValues(const qx::Value& keyValues) {
        KVKeyValue::kv_setKeyValues(self(), keyValues);
        return self();
    }
    qx::Value kv_keyValues() const { return KVKeyValue::kv_keyValues(asValue()); }
    qx::Value kv_keyValuesWithKeys(const std::vector<std::string>& keys) const {
        return KVKeyValue::kv_keyValuesWithKeys(asValue(), keys);
    }
    qx::Value kv_keyValuesWithIgnoredKeys(const std::vector<std::string>& ignoredKeys) const {
        return KVKeyValue::kv_keyValuesWithIgnoredKeys(asValue(), ignoredKeys);
    }
    qx::Value kv_JSONObject() const { return KVKeyValue::kv_JSONObject(asValue()); }
    std::optional<qx::Data> kv_JSONData() const { return KVKeyValue::kv_JSONData(asValue()); }
    std::optional<std::string> kv_JSONString() const {
        return KVKeyValue::kv_JSONString(asValue());
    }
    void kv_encode(qx::Coder& coder) const { KVCoding::kv_encode(self(), coder); }
    void kv_decode(const qx::Coder& coder) { KVCoding::kv_decode(self(), coder); }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
    // The key-value mapping works on shared objects; an object not held by a shared_ptr is
    // wrapped without taking ownership.
    qx::Value asValue() const {
        auto shared = std::const_pointer_cast<qx::Object>(self().weak_from_this().lock());
        if (!shared)
            shared = std::shared_ptr<qx::Object>(std::shared_ptr<qx::Object>{},
                                                 const_cast<Self*>(&self()));
        return qx::Value(shared);
    }
    static Records typed(const qx::Array& array) {
        Records out;
        out.reserve(array.size());
        for (const auto& v : array)
            if (auto r = v.objectAs<Self>()) out.push_back(std::move(r));
        return out;
    }
    static std::vector<std::shared_ptr<qx::Object>> untyped(const Records& objects) {
        return std::vector<std::shared_ptr<qx::Object>>(objects.begin(), objects.end());
    }
};
