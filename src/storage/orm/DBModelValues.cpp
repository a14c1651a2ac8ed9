// Converting property values to column values and back, with the JSON packing of lists,
// maps, dates and nested records.
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModel.h"
#include "storage/orm/DBUtils.h"
#include "storage/orm/DBModelColumnKinds.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using qx::Array;
using qx::Dictionary;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {

const ClassInfo* named(const char* name) {
    return ClassInfo::classFromString(name);
}

bool isA(const ClassInfo* cls, const char* base) {
    const ClassInfo* b = named(base);
    return cls && b && cls->isSubclassOfClass(*b);
}

std::string dateText(const ClassInfo* owner, qx::Date date) {
    auto formatter = owner ? DBModel::getModelDateFormatter(*owner) : nullptr;
    std::string text = formatter ? formatter->stringFromDate(date) : DBUtils::stringWithDate(date);
    return qx::utf16::trimWhitespaceAndNewlines(text);
}

std::optional<qx::Date> dateFromText(const ClassInfo* owner, const std::string& text) {
    std::string trimmed = qx::utf16::trimWhitespaceAndNewlines(text);
    auto formatter = owner ? DBModel::getModelDateFormatter(*owner) : nullptr;
    return formatter ? formatter->dateFromString(trimmed) : DBUtils::dateWithString(trimmed);
}

bool isJSONValid(const Value& v) {
    return v.toJSON().has_value();
}

std::string filesPath(const ClassInfo& cls, const char* folder, const std::string& fileName) {
    std::string dir = DBHelper::layerDocumentsPath() + "/" + folder + "/" + cls.name();
    qx::Paths::createDirectories(dir);
    return dir + "/" + fileName;
}

// The value of the property a column stores; the per-object row id for a "rowid" column the
// class does not declare itself.
Value readProperty(const qx::Object& object, const DBProperty& property) {
    if (property.accessor) return property.accessor->get(object);
    if (property.propertyName && *property.propertyName == "rowid")
        return Value(DBModel::rowid(object));
    qx::Log::write("你有get方法没实现，key:" + property.propertyName.value_or(""));
    return Value();
}

void writeProperty(qx::Object& object, const DBProperty& property, const Value& value) {
    if (property.accessor) {
        if (!property.accessor->set(object, value))
            qx::Log::write("你有set方法没实现，key:" + property.accessor->name);
    } else if (property.propertyName && *property.propertyName == "rowid") {
        DBModel::setRowid(object, value.int64Or(0));
    } else {
        qx::Log::write("你有set方法没实现，key:" + property.propertyName.value_or(""));
    }
}

} // namespace

std::string DBModel::getDBImagePathWithName(Cls cls, const std::string& fileName) {
    return filesPath(cls, "dbimg", fileName);
}

std::string DBModel::getDBDataPathWithName(Cls cls, const std::string& fileName) {
    return filesPath(cls, "dbdata", fileName);
}

Value DBModel::modelGetValue(const qx::Object& object, const DBProperty& property,
                             bool* unstorable) {
    Value v = readProperty(object, property);
    if (v.isObject())
        if (auto column = DBModelColumnKinds::columnValue(object, property, v)) return *column;
    // Packed text, or nil; a packed value JSON cannot hold is flagged, never stored as NULL.
    auto packedText = [unstorable](const Value& packed) {
        auto text = db_jsonStringFromObject(packed);
        if (!text && !packed.isNil() && unstorable) *unstorable = true;
        return text ? Value(*text) : Value();
    };
    const ClassInfo* owner = v.isString() || v.isNumber() ? nullptr : ClassInfo::of(object);
    switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
        return Value();
    case Value::Kind::String:
        return v;
    case Value::Kind::Number:
        return Value(DBUtils::numberFormatter().stringFromNumber(*v.number()));
    case Value::Kind::Date:
        return Value(dateText(owner, *v.date()));
    case Value::Kind::Data: {
        if (!owner) return Value();
        auto name = DBModelColumnKinds::writeNewFile(*owner, DBModelColumnKinds::Files::Data,
                                                     qx::stringFromData(*v.data()));
        if (!name && unstorable) *unstorable = true; // bytes that found no file are not dropped
        return name ? Value(*name) : Value();
    }
    case Value::Kind::Array:
        return packedText(db_jsonObjectFromArray(owner, *v.array()));
    case Value::Kind::Dictionary:
        return packedText(db_jsonObjectFromDictionary(owner, *v.dictionary()));
    case Value::Kind::Object: {
        auto text = db_jsonStringFromObject(db_jsonObjectFromModel(*v.object()));
        return text ? Value(*text) : Value();
    }
    }
    return Value();
}

void DBModel::modelSetValue(qx::Object& object, const DBProperty& property,
                            const std::optional<std::string>& text) {
    using Kind = DBProperty::ValueKind;
    Value value;
    switch (property.valueKind) {
    case Kind::Scalar:
        value = Value(0);
        break;
    case Kind::Numeric:
        value = text ? Value(DBUtils::numberFormatter().numberFromString(*text)) : Value(0);
        break;
    case Kind::String:
        if (text && !(DBHelper::nullIsEmpty() && text->empty())) value = Value(*text);
        break;
    case Kind::Number:
        if (text) value = Value(DBUtils::numberFormatter().numberFromString(*text));
        break;
    case Kind::Date:
        if (text)
            if (auto date = dateFromText(ClassInfo::of(object), *text)) value = Value(*date);
        break;
    case Kind::Data:
        if (text)
            if (auto data = DBModelColumnKinds::readColumnFile(
                    *ClassInfo::of(object), DBModelColumnKinds::Files::Data, *text,
                    DBModelColumnKinds::kMaxDataFileBytes))
                value = Value(*data);
        break;
    case Kind::URL:
        if (text) value = Value(*text);
        break;
    case Kind::Color:
    case Kind::Structure:
    case Kind::Image:
        value = DBModelColumnKinds::propertyValue(object, property, text);
        break;
    case Kind::Packed:
        if (text) {
            const ClassInfo* pc = property.propertyClass;
            Value unpacked = db_modelWithJsonValue(ClassInfo::of(object), Value(*text));
            if ((unpacked.isArray() && isA(pc, "NSArray")) ||
                (unpacked.isDictionary() && isA(pc, "NSDictionary")) ||
                qx::runtime::isKindOfClass(unpacked, *pc))
                value = std::move(unpacked);
        }
        break;
    }
    writeProperty(object, property, value);
}

void DBModel::modelSetNumber(qx::Object& object, const DBProperty& property,
                             const qx::Number& number) {
    writeProperty(object, property, Value(number));
}

Dictionary DBModel::db_getPrimaryKeysValues(const qx::Object& object) {
    Dictionary out;
    const ClassInfo* cls = ClassInfo::of(object);
    if (!cls) return out;
    Infos infos = getModelInfos(*cls);
    for (const std::string& key : infos->primaryKeys()) {
        auto p = infos->objectWithSqlColumnName(key);
        if (!p) continue;
        Value v = p->type == DBProperty::kDBUserCalculate ? userGetValueForModel(object, *p)
                                                          : modelGetValue(object, *p);
        if (!v.isNil()) out.set(key, std::move(v));
    }
    return out;
}

Value DBModel::singlePrimaryKeyValue(const qx::Object& object) {
    auto p = singlePrimaryKeyProperty(object);
    if (!p) return Value();
    return p->type == DBProperty::kDBUserCalculate ? userGetValueForModel(object, *p)
                                                   : modelGetValue(object, *p);
}

bool DBModel::singlePrimaryKeyValueIsEmpty(const qx::Object& object) {
    auto p = singlePrimaryKeyProperty(object);
    if (!p) return false;
    Value v = singlePrimaryKeyValue(object);
    if (p->sqlColumnType == "integer") {
        if (!v.isString() && !v.isNumber()) return true;
        if (v.isString() && DBUtils::checkStringIsEmpty(v)) return true;
        return v.int64Or(0) == 0;
    }
    return v.isNil();
}

// --- packing

Value DBModel::db_jsonObjectFromArray(const ClassInfo* owner, const Array& array) {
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

Value DBModel::db_jsonObjectFromDictionary(const ClassInfo* owner, const Dictionary& dictionary) {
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

Value DBModel::db_jsonObjectWithObject(const ClassInfo* owner, const Value& value) {
    Value result;
    switch (value.kind()) {
    case Value::Kind::String:
    case Value::Kind::Number:
        return value;
    case Value::Kind::Date: {
        std::string text = dateText(owner, *value.date());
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
    return result.isNil() ? Value(value.description()) : result;
}

Value DBModel::db_jsonObjectFromModel(const std::shared_ptr<qx::Object>& record) {
    if (!record) return Value();
    const ClassInfo* cls = ClassInfo::of(*record);
    if (!cls) return Value();
    if (rowid(*record) > 0) {
        // Records that refer to each other would update one another for ever: a record whose
        // nested update is already running on this thread is only referred to.
        thread_local std::vector<const qx::Object*> updating;
        if (std::find(updating.begin(), updating.end(), record.get()) == updating.end()) {
            updating.push_back(record.get());
            struct Leave {
                ~Leave() { updating.pop_back(); }
            } leave;
            updateToDB(*record);
        }
    } else if (db_inserting(*record) || getModelInfos(*cls)->count() == 0 || !saveToDB(*record)) {
        return Value();
    }
    return db_readInfoWithModel(*record, *cls);
}

Value DBModel::db_readInfoWithModel(const qx::Object& record, Cls cls) {
    std::string table = db_tableName(record);
    if (table.empty() || cls.name().empty()) return Value();
    Dictionary info{{"DB_Type", Value("DB_Type_Model")},
                    {"DB_TableName", Value(table)},
                    {"DB_Class", Value(cls.name())},
                    {"DB_RowId", Value(rowid(record))}};
    Dictionary keys = db_getPrimaryKeysValues(record);
    if (!keys.empty() && isJSONValid(Value(keys))) info.set("DB_PKeyValue", Value(std::move(keys)));
    return Value(std::move(info));
}

std::optional<std::string> DBModel::db_jsonStringFromObject(const Value& packed) {
    if (packed.isNil()) return std::nullopt;
    auto text = packed.toJSON();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

Value DBModel::db_modelWithJsonValue(const ClassInfo* owner, const Value& columnValue) {
    std::optional<Value> parsed;
    if (auto s = columnValue.string()) {
        if (s->empty()) return Value();
        parsed = Value::fromJSON(*s);
    } else if (auto d = columnValue.data()) {
        if (d->empty()) return Value();
        parsed = Value::fromJSON(*d);
    }
    if (!parsed || !parsed->isDictionary()) return Value();
    return db_objectWithDictionary(owner, *parsed->dictionary());
}

namespace {

// A nested record stored by reference: its row by row id, else by its key values.
Value loadNestedRecord(const Dictionary& info) {
    const ClassInfo* cls = ClassInfo::classFromString(info.get("DB_Class").stringOr());
    std::string table = info.get("DB_TableName").stringOr();
    if (!cls || !DBHelper::isValidTableName(table)) return Value();
    auto helper = DBModel::getUsingDBHelper(*cls);
    if (!helper) return Value();
    std::int64_t rowid = info.get("DB_RowId").int64Or(0);
    std::string from = DBHelper::sqlTableName(table);
    std::string sql;
    std::vector<Value> args;
    auto count = helper->executeScalarWithSQL(
        "select count(rowid) from " + from + " where rowid=? limit 1", {Value(rowid)});
    if (count && Value(*count).int64Or(0) >= 1) {
        sql = "select rowid,* from " + from + " where rowid=? limit 1";
        args.push_back(Value(rowid));
    } else {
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
    std::string identity = table + "\n" + sql + "\n" + Value(qx::Array(args)).description();
    if (std::find(loading.begin(), loading.end(), identity) != loading.end()) return Value();
    loading.push_back(identity);
    struct Leave {
        ~Leave() { loading.pop_back(); }
    } leave;
    Array found = helper->searchWithSQL(sql, cls, args);
    if (found.empty()) return Value();
    if (auto record = found.front().object(); record && *record)
        DBModel::setDb_tableName(**record, table);
    return found.front();
}

} // namespace

Value DBModel::db_objectWithDictionary(const ClassInfo* owner, const Dictionary& dictionary) {
    if (dictionary.empty()) return Value();
    if (const Value* type = dictionary.find("DB_Type")) {
        std::string tag = type->stringOr();
        const Value& inner = dictionary.get("DB_Value");
        if (tag == "DB_Type_JSON") return inner;
        if (tag == "DB_Type_Combo") {
            if (auto a = inner.array()) return db_objectWithArray(owner, *a);
            if (auto d = inner.dictionary()) return db_objectWithDictionary(owner, *d);
            return inner;
        }
        if (tag == "DB_Type_Date") {
            auto date = inner.isString() ? dateFromText(owner, *inner.string()) : std::nullopt;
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
    return Value(std::move(out));
}

Value DBModel::db_objectWithArray(const ClassInfo* owner, const Array& array) {
    Array out;
    for (const Value& element : array) {
        Value v = element;
        if (auto a = element.array())
            v = db_objectWithArray(owner, *a);
        else if (auto d = element.dictionary())
            v = db_objectWithDictionary(owner, *d);
        if (!v.isNil()) out.push_back(std::move(v));
    }
    if (out.empty()) return Value();
    return Value(std::move(out));
}

std::string DBModel::getAllPropertysString(const qx::Object& object) {
    std::string text = "\n <" + object.className() + "> :\n";
    text += "rowid : " + std::to_string(rowid(object)) + "\n";
    for (const ClassInfo* c = ClassInfo::of(object); c && !c->isRoot(); c = c->superclass())
        for (const auto& p : c->properties())
            text += " " + p.name + " : " + p.get(object).description() + " \n";
    return text;
}
