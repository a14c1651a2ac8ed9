#pragma once
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Record classes shared by the mapping tests. Their helper and user id are set per test.
struct OrmTestEnv {
    static std::shared_ptr<DBHelper> helper;
    static std::string userId;
};

// A folder: no key of its own, so it is keyed by an explicit "rowid" column.
class OrmFolder : public DBRecord<OrmFolder> {
    QX_OBJECT(OrmFolder, qx::Object)
public:
    std::optional<std::string> name;
    std::int64_t position = 0;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
};

// A note keyed by its text note_id in a per-user table; picture_array is left out of it.
class OrmNote : public DBRecord<OrmNote> {
    QX_OBJECT(OrmNote, qx::Object)
public:
    std::optional<std::string> note_id;
    std::optional<std::string> title;
    std::int64_t update_at = 0;
    signed char isLocal = 0;
    bool top = false;
    double rate = 0;
    qx::Array tags;
    qx::Dictionary extra;
    std::optional<qx::Date> created;
    std::shared_ptr<OrmFolder> folder;
    std::vector<std::string> picture_array;
    std::optional<qx::Data> blob;

    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getTableName() { return "note_" + OrmTestEnv::userId; }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    static int willInsertCalls, didInsertCalls;
    static bool refuseInserts;
    static bool dbWillInsert(OrmNote&) {
        ++willInsertCalls;
        return !refuseInserts;
    }
    static void dbDidInserted(OrmNote&, bool) { ++didInsertCalls; }
};

// A to-do item keyed by the union of note_id and chunk_id.
class OrmChunk : public DBRecord<OrmChunk> {
    QX_OBJECT(OrmChunk, qx::Object)
public:
    std::optional<std::string> note_id;
    std::optional<std::string> chunk_id;
    std::int64_t sort = 0;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "chunk_id"}; }
};

// Keyed by an integer column, which becomes the rowid alias.
class OrmStamp : public DBRecord<OrmStamp> {
    QX_OBJECT(OrmStamp, qx::Object)
public:
    std::int64_t update_at = 0;
    std::optional<std::string> label;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getPrimaryKey() { return "update_at"; }
};

// A subclass of the note (its own table by default: its class name).
class OrmSpecialNote : public DBRecord<OrmSpecialNote, OrmNote> {
    QX_OBJECT(OrmSpecialNote, OrmNote)
public:
    std::optional<std::string> flavour;
    static std::string getTableName() { return "special_" + OrmTestEnv::userId; }
    static bool isContainParent() { return true; }
};

// Two versions of one table: the second adds columns (the table is widened).
class OrmWideV1 : public DBRecord<OrmWideV1> {
    QX_OBJECT(OrmWideV1, qx::Object)
public:
    std::optional<std::string> key;
    std::int64_t count = 0;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getTableName() { return "wide"; }
    static std::string getPrimaryKey() { return "key"; }
};
class OrmWideV2 : public DBRecord<OrmWideV2> {
    QX_OBJECT(OrmWideV2, qx::Object)
public:
    std::optional<std::string> key;
    std::int64_t count = 0;
    std::optional<std::string> color;
    std::int64_t level = 0;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getTableName() { return "wide"; }
    static std::string getPrimaryKey() { return "key"; }
};

// Records that may refer to each other.
class OrmLinked : public DBRecord<OrmLinked> {
    QX_OBJECT(OrmLinked, qx::Object)
public:
    std::optional<std::string> name;
    std::shared_ptr<OrmLinked> next;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
};

// A class with nothing to store.
class OrmEmpty : public DBRecord<OrmEmpty> {
    QX_OBJECT(OrmEmpty, qx::Object)
public:
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
};

// Key-value mapping records.
class KvAddress : public DBRecord<KvAddress> {
    QX_OBJECT(KvAddress, qx::Object)
public:
    std::optional<std::string> city;
    std::int64_t zip = 0;
};

class KvUser : public DBRecord<KvUser> {
    QX_OBJECT(KvUser, qx::Object)
public:
    std::optional<std::string> user_id;
    std::string nickname;
    std::int64_t age = 0;
    std::uint64_t points = 0;
    signed char isVip = 0;
    bool active = false;
    double score = 0;
    float ratio = 0;
    std::optional<qx::Number> badge;
    qx::Array tags;
    qx::Dictionary settings;
    std::shared_ptr<KvAddress> address;
    std::vector<std::shared_ptr<KvAddress>> places;
    qx::Value anything;
    std::optional<std::string> homepage;
};

// Configured with key replacement, ignored names and element classes at run time.
class KvConfigured : public DBRecord<KvConfigured> {
    QX_OBJECT(KvConfigured, qx::Object)
public:
    std::optional<std::string> name;
    std::optional<std::string> secret;
    std::optional<std::string> second;
    qx::Array friends;
    static std::vector<std::string> kv_ignoredPropertyNames() { return {"secret"}; }
    static qx::Dictionary kv_replacedKeyFromPropertyName() {
        return qx::Dictionary{{"name", qx::Value("info.name")}, {"second", qx::Value("list[1]")}};
    }
    static qx::Dictionary kv_objectClassInArray() {
        return qx::Dictionary{{"friends", qx::Value("KvAddress")}};
    }
};

// Two properties read by one key, one by alternative keys, one by a key path.
class KvKeyed : public DBRecord<KvKeyed> {
    QX_OBJECT(KvKeyed, qx::Object)
public:
    std::optional<std::string> id;
    std::optional<std::string> alias;
    std::optional<std::string> title;
    std::optional<std::string> city;
    std::int64_t count = 0;
    static qx::Dictionary kv_replacedKeyFromPropertyName() {
        return qx::Dictionary{
            {"alias", qx::Value("id")},
            {"title", qx::Value(qx::Array{qx::Value("name"), qx::Value("title")})},
            {"city", qx::Value("home.city")}};
    }
};

// Numbers of every width and kind, and containers, for exact round trips through the table.
class OrmNumbers : public DBRecord<OrmNumbers> {
    QX_OBJECT(OrmNumbers, qx::Object)
public:
    std::optional<std::string> key;
    double real = 0;
    float single = 0;
    std::int64_t big = 0;
    std::uint64_t ubig = 0;
    int small = 0;
    std::optional<qx::Number> boxed;
    qx::Array list;
    qx::Dictionary map;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getPrimaryKey() { return "key"; }
};

// Plain members (texts that are never nil, signed integers, a flag byte, doubles, a float, a
// bool) in a table whose text key and integer-typed text column exercise every binding.
class OrmPlain : public DBRecord<OrmPlain> {
    QX_OBJECT(OrmPlain, qx::Object)
public:
    std::string note_id;
    std::string content;
    std::int64_t update_at = 0;
    int sort = 0;
    signed char isLocal = 0;
    double weight = 0;
    float ratio = 0;
    bool done = false;
    std::optional<std::string> remark;
    static std::shared_ptr<DBHelper> getUsingDBHelper() { return OrmTestEnv::helper; }
    static std::string getTableName() { return "plain_" + OrmTestEnv::userId; }
    static std::string getPrimaryKey() { return "note_id"; }
    // A number kept in a text column: written as formatted text, never bound as a number.
    static void columnAttributeWithProperty(DBProperty& p) {
        if (p.sqlColumnName == "sort") p.sqlColumnType = "text";
    }
};
