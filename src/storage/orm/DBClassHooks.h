#pragma once
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBProperty.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DBHelper;

// The object-relational mapping's hooks of a record class, found at compile time on the class
// (static members for class hooks, members for instance hooks; inherited ones count) and
// registered with the class by QX_DEFINE_RECORD. A null entry means: use the default.
//
// Class hooks (static), with their defaults:
//   std::shared_ptr<DBHelper> getUsingDBHelper();    // the shared "RecordDB" helper
//   std::string getTableName();                      // the class name
//   std::string getPrimaryKey();                     // "rowid"
//   std::vector<std::string> getPrimaryKeyUnionArray();  // none; wins over getPrimaryKey
//   std::shared_ptr<qx::DateFormatter> getModelDateFormatter();  // the layer's date text
//   std::optional<qx::Dictionary> getTableMapping(); // none: columns follow the properties
//   bool isContainSelf();                            // true
//   bool isContainParent();                          // false
//   void columnAttributeWithProperty(DBProperty&);   // nothing
//   void initialize();                               // once, before the class's first use
//   bool dbWillInsert(Record&), dbWillUpdate(Record&), dbWillDelete(Record&);  // true
//   void dbDidInserted(Record&, bool), dbDidUpdated(Record&, bool), dbDidDeleted(Record&, bool);
//   void dbDidSeleted(Record&);
//   void dbDidCreateTable(DBHelper&, const std::string& table);
//   void dbDidAlterTable(DBHelper&, const std::string& table,
//                        const std::vector<std::shared_ptr<DBProperty>>& addedColumns);
// Instance hooks (for "DBUserCalculate" columns):
//   qx::Value userGetValueForModel(const DBProperty&) const;
//   void userSetValueForModel(const DBProperty&, const qx::Value&);
struct DBClassHooks {
    using Columns = std::vector<std::shared_ptr<DBProperty>>;
    std::shared_ptr<DBHelper> (*getUsingDBHelper)() = nullptr;
    std::string (*getTableName)() = nullptr;
    std::string (*getPrimaryKey)() = nullptr;
    std::vector<std::string> (*getPrimaryKeyUnionArray)() = nullptr;
    std::shared_ptr<qx::DateFormatter> (*getModelDateFormatter)() = nullptr;
    std::optional<qx::Dictionary> (*getTableMapping)() = nullptr;
    bool (*isContainSelf)() = nullptr;
    bool (*isContainParent)() = nullptr;
    void (*columnAttributeWithProperty)(DBProperty&) = nullptr;
    void (*initialize)() = nullptr;
    bool (*dbWillInsert)(qx::Object&) = nullptr;
    bool (*dbWillUpdate)(qx::Object&) = nullptr;
    bool (*dbWillDelete)(qx::Object&) = nullptr;
    void (*dbDidInserted)(qx::Object&, bool) = nullptr;
    void (*dbDidUpdated)(qx::Object&, bool) = nullptr;
    void (*dbDidDeleted)(qx::Object&, bool) = nullptr;
    void (*dbDidSeleted)(qx::Object&) = nullptr;
    void (*dbDidCreateTable)(DBHelper&, const std::string&) = nullptr;
    void (*dbDidAlterTable)(DBHelper&, const std::string&, const Columns&) = nullptr;
    qx::Value (*userGetValueForModel)(const qx::Object&, const DBProperty&) = nullptr;
    void (*userSetValueForModel)(qx::Object&, const DBProperty&, const qx::Value&) = nullptr;

    static const void* key() {
        static const char k = 0;
        return &k;
    }

    // The first non-null entry along the superclass chain.
    template <class F> static F find(const qx::runtime::ClassInfo* cls, F DBClassHooks::*member) {
        for (; cls; cls = cls->superclass())
            if (auto* h = cls->ownExtension<DBClassHooks>(key()); h && h->*member)
                return h->*member;
        return nullptr;
    }

    template <class T> static DBClassHooks detect() {
        DBClassHooks h;
        if constexpr (requires { T::getUsingDBHelper(); })
            h.getUsingDBHelper = [] { return std::shared_ptr<DBHelper>(T::getUsingDBHelper()); };
        if constexpr (requires { T::getTableName(); })
            h.getTableName = [] { return std::string(T::getTableName()); };
        if constexpr (requires { T::getPrimaryKey(); })
            h.getPrimaryKey = [] { return std::string(T::getPrimaryKey()); };
        if constexpr (requires { T::getPrimaryKeyUnionArray(); })
            h.getPrimaryKeyUnionArray = [] {
                return std::vector<std::string>(T::getPrimaryKeyUnionArray());
            };
        if constexpr (requires { T::getModelDateFormatter(); })
            h.getModelDateFormatter = [] {
                return std::shared_ptr<qx::DateFormatter>(T::getModelDateFormatter());
            };
        if constexpr (requires { T::getTableMapping(); })
            h.getTableMapping = [] { return std::optional<qx::Dictionary>(T::getTableMapping()); };
        if constexpr (requires { T::isContainSelf(); })
            h.isContainSelf = [] { return static_cast<bool>(T::isContainSelf()); };
        if constexpr (requires { T::isContainParent(); })
            h.isContainParent = [] { return static_cast<bool>(T::isContainParent()); };
        if constexpr (requires(DBProperty & p) { T::columnAttributeWithProperty(p); })
            h.columnAttributeWithProperty = [](DBProperty& p) {
                T::columnAttributeWithProperty(p);
            };
        if constexpr (requires { T::initialize(); }) h.initialize = [] { T::initialize(); };
        if constexpr (requires(T & t) { T::dbWillInsert(t); })
            h.dbWillInsert = [](qx::Object& o) {
                return static_cast<bool>(T::dbWillInsert(static_cast<T&>(o)));
            };
        if constexpr (requires(T & t) { T::dbWillUpdate(t); })
            h.dbWillUpdate = [](qx::Object& o) {
                return static_cast<bool>(T::dbWillUpdate(static_cast<T&>(o)));
            };
        if constexpr (requires(T & t) { T::dbWillDelete(t); })
            h.dbWillDelete = [](qx::Object& o) {
                return static_cast<bool>(T::dbWillDelete(static_cast<T&>(o)));
            };
        if constexpr (requires(T & t) { T::dbDidInserted(t, true); })
            h.dbDidInserted = [](qx::Object& o, bool r) {
                T::dbDidInserted(static_cast<T&>(o), r);
            };
        if constexpr (requires(T & t) { T::dbDidUpdated(t, true); })
            h.dbDidUpdated = [](qx::Object& o, bool r) { T::dbDidUpdated(static_cast<T&>(o), r); };
        if constexpr (requires(T & t) { T::dbDidDeleted(t, true); })
            h.dbDidDeleted = [](qx::Object& o, bool r) { T::dbDidDeleted(static_cast<T&>(o), r); };
        if constexpr (requires(T & t) { T::dbDidSeleted(t); })
            h.dbDidSeleted = [](qx::Object& o) { T::dbDidSeleted(static_cast<T&>(o)); };
        if constexpr (requires(DBHelper & d, const std::string& s) { T::dbDidCreateTable(d, s); })
            h.dbDidCreateTable = [](DBHelper& d, const std::string& s) {
                T::dbDidCreateTable(d, s);
            };
        if constexpr (requires(DBHelper & d, const std::string& s, const Columns& c) {
                          T::dbDidAlterTable(d, s, c);
                      })
            h.dbDidAlterTable = [](DBHelper& d, const std::string& s, const Columns& c) {
                T::dbDidAlterTable(d, s, c);
            };
        if constexpr (requires(const T& t, const DBProperty& p) { t.userGetValueForModel(p); })
            h.userGetValueForModel = [](const qx::Object& o, const DBProperty& p) {
                return qx::Value(static_cast<const T&>(o).userGetValueForModel(p));
            };
        if constexpr (requires(T & t, const DBProperty& p, const qx::Value& v) {
                          t.userSetValueForModel(p, v);
                      })
            h.userSetValueForModel = [](qx::Object& o, const DBProperty& p, const qx::Value& v) {
                static_cast<T&>(o).userSetValueForModel(p, v);
            };
        return h;
    }
};
