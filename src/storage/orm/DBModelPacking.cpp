// The JSON packing of lists, maps, dates and nested records into one column text, and the
// unpacking back into values.
#include "storage/orm/DBModelPacking.h"

#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBModelPersistence.h"
#include "storage/orm/DBModelValues.h"

#include <algorithm>

using qx::Array;
using qx::Dictionary;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// Tests by serialising the whole value and discarding the text, so the cost grows with the size of
// the container.
bool isJSONValid(const Value& v) {
    return v.toJSON().has_value();
}

} // namespace

// A list that JSON can hold as it stands is wrapped whole; otherwise each element is packed by
// itself and the tag becomes DB_Type_Combo, which tells the unpacking to descend. If JSON refuses
// [1, date], the result is a Combo holding 1 and a DB_Type_Date dictionary.
Value DBModelPacking::db_jsonObjectFromArray(const ClassInfo* owner, const Array& array) {
    Value whole(array);
    if (isJSONValid(whole))
        return Value(Dictionary{{"DB_Type", Value("DB_Type_JSON")}, {"DB_Value", whole}});
    Array packed;
    for (const Value& element : array) {
        Value p = db_jsonObjectWithObject(owner, element);
        if (!p.isNil()) packed.push_back(std::move(p));
    }
    if (packed.empty()) return Value();
    return Value(
        Dictionary{{"DB_Type", Value("DB_Type_Combo")}, {"DB_Value", Value(std::move(packed))}});
}

// Works like db_jsonObjectFromArray, with the keys kept unchanged. A list or map inside a Combo
// goes through the same choice again and gets its own tag.
Value DBModelPacking::db_jsonObjectFromDictionary(const ClassInfo* owner,
                                                  const Dictionary& dictionary) {
    Value whole(dictionary);
    if (isJSONValid(whole))
        return Value(Dictionary{{"DB_Type", Value("DB_Type_JSON")}, {"DB_Value", whole}});
    Dictionary packed;
    for (const auto& [key, element] : dictionary) {
        Value p = db_jsonObjectWithObject(owner, element);
        if (!p.isNil()) packed.set(key, std::move(p));
    }
    if (packed.empty()) return Value();
    return Value(
        Dictionary{{"DB_Type", Value("DB_Type_Combo")}, {"DB_Value", Value(std::move(packed))}});
}

// Strings and numbers go in untagged because JSON holds them directly. Dates, containers and
// records get a tagged dictionary, so db_objectWithDictionary can tell what to rebuild.
Value DBModelPacking::db_jsonObjectWithObject(const ClassInfo* owner, const Value& value) {
    Value result;
    switch (value.kind()) {
    case Value::Kind::String:
    case Value::Kind::Number:
        return value;
    case Value::Kind::Date: {
        std::string text = DBModelValues::dateText(owner, *value.date());
        // An empty date text leaves the result nil, so the date falls through to the description
        // below.
        if (!text.empty())
            result =
                Value(Dictionary{{"DB_Type", Value("DB_Type_Date")}, {"DB_Value", Value(text)}});
        break;
    }
    case Value::Kind::Array:
        result = db_jsonObjectFromArray(owner, *value.array());
        break;
    case Value::Kind::Dictionary:
        result = db_jsonObjectFromDictionary(owner, *value.dictionary());
        break;
    case Value::Kind::Object:
        result = db_jsonObjectFromModel(*value.object());
        break;
    default:
        break;
    }
    // A kind without a case above, or one that packed to nil, is replaced by its description text.
    // It therefore keeps its place in the list or map, but comes back as a string.
    return result.isNil() ? Value(value.description()) : result;
}

// Stores a nested record by reference, and writes the record first: a row id above 0 means update,
// anything else means insert. The reference is built last because a new record has its row id only
// after the insert.
Value DBModelPacking::db_jsonObjectFromModel(const std::shared_ptr<qx::Object>& record) {
    if (!record) return Value();
    const ClassInfo* cls = ClassInfo::of(*record);
    if (!cls) return Value();
    if (DBModelObjectState::rowid(*record) > 0) {
        // Records that refer to each other would update one another for ever: a record whose
        // nested update is already running on this thread is only referred to.
        thread_local std::vector<const qx::Object*> updating;
        if (std::find(updating.begin(), updating.end(), record.get()) == updating.end()) {
            // With A holding B and B holding A, updating A packs B and pushes it; updating B packs
            // A and pushes it; updating A then meets B in the list and only refers to it, which
            // ends the cycle.
            updating.push_back(record.get());
            // The destructor takes the entry off on every way out of the block, exceptions
            // included. Nested calls push and pop in pairs, so the last entry is this record's
            // own.
            struct Leave {
                ~Leave() { updating.pop_back(); }
            } leave;
            DBModelPersistence::updateToDB(*record);
        }
    } else if (DBModelObjectState::db_inserting(*record) ||
               DBModelClass::getModelInfos(*cls)->count() == 0 ||
               !DBModelPersistence::saveToDB(*record)) {
        // There is no row to refer to: the record's own insert is still running further up, its
        // class has no columns to store, or the insert failed.
        return Value();
    }
    return db_readInfoWithModel(*record, *cls);
}

// Builds the reference that loadNestedRecord reads back. The row id is the first way to find the
// row, and the primary key values are the second.
Value DBModelPacking::db_readInfoWithModel(const qx::Object& record, const ClassInfo& cls) {
    std::string table = DBModelObjectState::db_tableName(record);
    if (table.empty() || cls.name().empty()) return Value();
    Dictionary info{{"DB_Type", Value("DB_Type_Model")},
                    {"DB_TableName", Value(table)},
                    {"DB_Class", Value(cls.name())},
                    {"DB_RowId", Value(DBModelObjectState::rowid(record))}};
    Dictionary keys = DBModelValues::db_getPrimaryKeysValues(record);
    // Key values that JSON cannot hold are left out, since they would keep the whole reference
    // from being serialised. The row id is then the one way back to the row.
    if (!keys.empty() && isJSONValid(Value(keys))) info.set("DB_PKeyValue", Value(std::move(keys)));
    return Value(std::move(info));
}

// Answers nullopt both for a nil value and for one JSON cannot hold; a caller that must tell them
// apart tests the packed value for nil, as modelGetValue does.
std::optional<std::string> DBModelPacking::db_jsonStringFromObject(const Value& packed) {
    if (packed.isNil()) return std::nullopt;
    auto text = packed.toJSON();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

Value DBModelPacking::db_modelWithJsonValue(const ClassInfo* owner, const Value& columnValue) {
    std::optional<Value> parsed;
    if (auto s = columnValue.string()) {
        if (s->empty()) return Value();
        parsed = Value::fromJSON(*s);
    } else if (auto d = columnValue.data()) {
        if (d->empty()) return Value();
        parsed = Value::fromJSON(*d);
    }
    // Packed columns have a dictionary at the top level, so malformed JSON, a bare list or a bare
    // number gives nil.
    if (!parsed || !parsed->isDictionary()) return Value();
    return db_objectWithDictionary(owner, *parsed->dictionary());
}

namespace {

// A nested record stored by reference: its row by row id, else by its key values.
Value loadNestedRecord(const Dictionary& info) {
    const ClassInfo* cls = ClassInfo::classFromString(info.get("DB_Class").stringOr());
    std::string table = info.get("DB_TableName").stringOr();
    // The table name becomes part of the SQL text, since a name cannot be bound to a ? argument,
    // so it has to pass the name check first.
    if (!cls || !DBHelper::isValidTableName(table)) return Value();
    auto helper = DBModelClass::getUsingDBHelper(*cls);
    if (!helper) return Value();
    std::int64_t rowid = info.get("DB_RowId").int64Or(0);
    std::string from = DBHelper::sqlTableName(table);
    std::string sql;
    std::vector<Value> args;
    // Counting first decides which lookup to use: the row id if that row still exists, otherwise
    // the stored key values.
    auto count = helper->executeScalarWithSQL(
        "select count(rowid) from " + from + " where rowid=? limit 1", {Value(rowid)});
    if (count && Value(*count).int64Or(0) >= 1) {
        sql = "select rowid,* from " + from + " where rowid=? limit 1";
        args.push_back(Value(rowid));
    } else {
        // Keys id and kind give " where id = ? and kind = ? limit 1". Each value is appended to
        // args in the same pass as its condition, which keeps the arguments in the order of the
        // question marks.
        const Dictionary* keys = info.get("DB_PKeyValue").dictionary();
        if (!keys || keys->empty()) return Value();
        sql = "select rowid,* from " + from + " where";
        bool first = true;
        for (const auto& [key, value] : *keys) {
            if (!DBHelper::isValidColumnName(key)) return Value();
            if (!first) sql += " and";
            sql += " " + key + " = ?";
            args.push_back(value);
            first = false;
        }
        sql += " limit 1";
    }
    // Records that refer to each other would load one another for ever: a reference to a row
    // that is already being loaded on this thread is left empty.
    thread_local std::vector<std::string> loading;
    // The arguments belong to the identity because the SQL is the same for different rows: row ids
    // 5 and 6 of one table differ in args alone.
    std::string identity = table + "\n" + sql + "\n" + Value(qx::Array(args)).description();
    if (std::find(loading.begin(), loading.end(), identity) != loading.end()) return Value();
    loading.push_back(identity);
    // Removes the entry on every return below, so the same row can be loaded again later on this
    // thread.
    struct Leave {
        ~Leave() { loading.pop_back(); }
    } leave;
    Array found = helper->searchWithSQL(sql, cls, args);
    if (found.empty()) return Value();
    // The reference may name a table other than the class's default. Keeping it on the record
    // makes db_tableName answer the table the row was read from.
    if (auto record = found.front().object(); record && *record)
        DBModelObjectState::setDb_tableName(**record, table);
    return found.front();
}

} // namespace

Value DBModelPacking::db_objectWithDictionary(const ClassInfo* owner,
                                              const Dictionary& dictionary) {
    if (dictionary.empty()) return Value();
    // A DB_Type key marks a packed value, and a tag not handled here gives nil. A dictionary
    // without the key is a plain map whose values are unpacked one by one.
    if (const Value* type = dictionary.find("DB_Type")) {
        std::string tag = type->stringOr();
        const Value& inner = dictionary.get("DB_Value");
        // Returned without descending, because the value was stored whole; a map inside it that
        // happens to have a DB_Type key stays as it was.
        if (tag == "DB_Type_JSON") return inner;
        if (tag == "DB_Type_Combo") {
            if (auto a = inner.array()) return db_objectWithArray(owner, *a);
            if (auto d = inner.dictionary()) return db_objectWithDictionary(owner, *d);
            return inner;
        }
        if (tag == "DB_Type_Date") {
            auto date = inner.isString() ? DBModelValues::dateFromText(owner, *inner.string())
                                         : std::nullopt;
            return date ? Value(*date) : Value();
        }
        if (tag == "DB_Type_Model") return loadNestedRecord(dictionary);
        return Value();
    }
    Dictionary out;
    for (const auto& [key, value] : dictionary) {
        Value v = value;
        if (auto a = value.array())
            v = db_objectWithArray(owner, *a);
        else if (auto d = value.dictionary())
            v = db_objectWithDictionary(owner, *d);
        if (!v.isNil()) out.set(key, std::move(v));
    }
    // A map whose values all unpacked to nil comes back as an empty map, whereas
    // db_objectWithArray answers nil for a list left with nothing.
    return Value(std::move(out));
}

Value DBModelPacking::db_objectWithArray(const ClassInfo* owner, const Array& array) {
    Array out;
    for (const Value& element : array) {
        Value v = element;
        if (auto a = element.array())
            v = db_objectWithArray(owner, *a);
        else if (auto d = element.dictionary())
            v = db_objectWithDictionary(owner, *d);
        // Elements that unpack to nil are dropped and later ones move up: if the middle record of
        // three can no longer be found, the list comes back with two elements.
        if (!v.isNil()) out.push_back(std::move(v));
    }
    if (out.empty()) return Value();
    return Value(std::move(out));
}
