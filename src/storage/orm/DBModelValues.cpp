// Converting property values to column values and back.
#include "storage/orm/DBModelValues.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelColumnKinds.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBModelPacking.h"
#include "storage/orm/DBUtils.h"

using qx::Dictionary;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {

const ClassInfo* named(const char* name) {
    return ClassInfo::classFromString(name);
}

// False when either class is unknown, so a property without a class matches nothing.
bool isA(const ClassInfo* cls, const char* base) {
    const ClassInfo* b = named(base);
    return cls && b && cls->isSubclassOfClass(*b);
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
        return Value(DBModelObjectState::rowid(object));
    // Neither an accessor nor the row id applies; the value reads as nil, and the log line is the
    // only sign of it.
    qx::Log::write("你有get方法没实现，key:" + property.propertyName.value_or(""));
    return Value();
}

void writeProperty(qx::Object& object, const DBProperty& property, const Value& value) {
    if (property.accessor) {
        // A refused value is logged and the caller is not told, so loading a record carries on
        // with its other columns.
        if (!property.accessor->set(object, value))
            qx::Log::write("你有set方法没实现，key:" + property.accessor->name);
    } else if (property.propertyName && *property.propertyName == "rowid") {
        // A value that gives no integer sets the row id to 0, which marks the object as not
        // stored.
        DBModelObjectState::setRowid(object, value.int64Or(0));
    } else {
        qx::Log::write("你有set方法没实现，key:" + property.propertyName.value_or(""));
    }
}

} // namespace

// The class's own formatter wins over the layer's date text. dateFromText makes the same choice
// and the same trim, so a date is read back with the format it was written in.
std::string DBModelValues::dateText(const ClassInfo* owner, qx::Date date) {
    auto formatter = owner ? DBModelClass::getModelDateFormatter(*owner) : nullptr;
    std::string text = formatter ? formatter->stringFromDate(date) : DBUtils::stringWithDate(date);
    return qx::utf16::trimWhitespaceAndNewlines(text);
}

std::optional<qx::Date> DBModelValues::dateFromText(const ClassInfo* owner,
                                                    const std::string& text) {
    std::string trimmed = qx::utf16::trimWhitespaceAndNewlines(text);
    auto formatter = owner ? DBModelClass::getModelDateFormatter(*owner) : nullptr;
    return formatter ? formatter->dateFromString(trimmed) : DBUtils::dateWithString(trimmed);
}

std::string DBModelValues::getDBImagePathWithName(Cls cls, const std::string& fileName) {
    return filesPath(cls, "dbimg", fileName);
}

std::string DBModelValues::getDBDataPathWithName(Cls cls, const std::string& fileName) {
    return filesPath(cls, "dbdata", fileName);
}

// Getting a value can have side effects: data is written to a new file, and nested records are
// inserted or updated. The flag is only ever set to true here, so the caller must start it at
// false.
Value DBModelValues::modelGetValue(const qx::Object& object, const DBProperty& property,
                                   bool* unstorable) {
    Value v = readProperty(object, property);
    // Objects with a column form of their own are finished here. Those without one go on to the
    // switch, where they are stored as nested records.
    if (v.isObject())
        if (auto column = DBModelColumnKinds::columnValue(object, property, v)) return *column;
    // Packed text, or nil; a packed value JSON cannot hold is flagged, never stored as NULL.
    auto packedText = [unstorable](const Value& packed) {
        auto text = DBModelPacking::db_jsonStringFromObject(packed);
        if (!text && !packed.isNil() && unstorable) *unstorable = true;
        return text ? Value(*text) : Value();
    };
    // Strings and numbers need no class for their conversion, so the lookup is skipped for them.
    const ClassInfo* owner = v.isString() || v.isNumber() ? nullptr : ClassInfo::of(object);
    switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
        return Value();
    case Value::Kind::String:
        return v;
    case Value::Kind::Number:
        // Numbers are stored as text by the same formatter that modelSetValue parses them with, so
        // both directions must stay in step.
        return Value(DBUtils::numberFormatter().stringFromNumber(*v.number()));
    case Value::Kind::Date:
        return Value(dateText(owner, *v.date()));
    case Value::Kind::Data: {
        if (!owner) return Value();
        // The bytes go into a file and the column holds only its name, which modelSetValue uses to
        // read them back.
        auto name = DBModelColumnKinds::writeNewFile(*owner, DBModelColumnKinds::Files::Data,
                                                     qx::stringFromData(*v.data()));
        if (!name && unstorable) *unstorable = true; // bytes that found no file are not dropped
        return name ? Value(*name) : Value();
    }
    case Value::Kind::Array:
        return packedText(DBModelPacking::db_jsonObjectFromArray(owner, *v.array()));
    case Value::Kind::Dictionary:
        return packedText(DBModelPacking::db_jsonObjectFromDictionary(owner, *v.dictionary()));
    // A record that cannot be referred to, for instance because its own insert is still running,
    // gives NULL without being flagged as unstorable.
    case Value::Kind::Object: {
        auto text = DBModelPacking::db_jsonStringFromObject(
            DBModelPacking::db_jsonObjectFromModel(*v.object()));
        return text ? Value(*text) : Value();
    }
    }
    return Value();
}

// A missing text stands for a NULL column. The value starts as nil, so a kind that finds nothing
// usable clears the property and does not keep what it held before.
void DBModelValues::modelSetValue(qx::Object& object, const DBProperty& property,
                                  const std::optional<std::string>& text) {
    using Kind = DBProperty::ValueKind;
    Value value;
    switch (property.valueKind) {
    case Kind::Scalar:
        value = Value(0);
        break;
    case Kind::Numeric:
        // NULL reads as 0 for this kind, while the Number kind below keeps it as nil.
        value = text ? Value(DBUtils::numberFormatter().numberFromString(*text)) : Value(0);
        break;
    case Kind::String:
        // With nullIsEmpty on, an empty text is read as nil, the same as NULL; with it off, the
        // empty string is kept.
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
        // The text is a file name, not the bytes. When the file yields no data within the size
        // limit, the property becomes nil.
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
            Value unpacked =
                DBModelPacking::db_modelWithJsonValue(ClassInfo::of(object), Value(*text));
            // What was unpacked must fit the property's declared class: a list needs NSArray or a
            // subclass, a map NSDictionary or a subclass, and other values must be instances of
            // the class. A mismatch, such as a map for a list property, leaves the value nil.
            if ((unpacked.isArray() && isA(pc, "NSArray")) ||
                (unpacked.isDictionary() && isA(pc, "NSDictionary")) ||
                qx::runtime::isKindOfClass(unpacked, *pc))
                value = std::move(unpacked);
        }
        break;
    }
    writeProperty(object, property, value);
}

// Writes a number directly, without the trip through text and number parsing that modelSetValue
// makes.
void DBModelValues::modelSetNumber(qx::Object& object, const DBProperty& property,
                                   const qx::Number& number) {
    writeProperty(object, property, Value(number));
}

// Collects the key values under their column names, in the form a column stores, so they can be
// bound in a lookup. Nil values are left out, so a key of two columns may come back with one
// entry.
Dictionary DBModelValues::db_getPrimaryKeysValues(const qx::Object& object) {
    Dictionary out;
    const ClassInfo* cls = ClassInfo::of(object);
    if (!cls) return out;
    DBModelClass::Infos infos = DBModelClass::getModelInfos(*cls);
    for (const std::string& key : infos->primaryKeys()) {
        auto p = infos->objectWithSqlColumnName(key);
        if (!p) continue;
        // Columns the class calculates are asked from the class, not read from a property;
        // singlePrimaryKeyValue has to make the same choice.
        Value v = p->type == DBProperty::kDBUserCalculate
                      ? DBModelClass::userGetValueForModel(object, *p)
                      : modelGetValue(object, *p);
        if (!v.isNil()) out.set(key, std::move(v));
    }
    return out;
}

Value DBModelValues::singlePrimaryKeyValue(const qx::Object& object) {
    auto p = DBModelClass::singlePrimaryKeyProperty(object);
    if (!p) return Value();
    return p->type == DBProperty::kDBUserCalculate ? DBModelClass::userGetValueForModel(object, *p)
                                                   : modelGetValue(object, *p);
}

bool DBModelValues::singlePrimaryKeyValueIsEmpty(const qx::Object& object) {
    auto p = DBModelClass::singlePrimaryKeyProperty(object);
    // Without a single primary key there is nothing to be empty, so the answer is false.
    if (!p) return false;
    Value v = singlePrimaryKeyValue(object);
    if (p->sqlColumnType == "integer") {
        // For an integer key, nil, an empty text and 0 all count as empty, so a numeric property
        // still at its default of 0 is treated as a key not yet given. A key of 7 is not empty.
        if (!v.isString() && !v.isNumber()) return true;
        if (v.isString() && DBUtils::checkStringIsEmpty(v)) return true;
        return v.int64Or(0) == 0;
    }
    // Other column types are empty only when nil; an empty string counts as a key value.
    return v.isNil();
}

std::string DBModelValues::getAllPropertysString(const qx::Object& object) {
    std::string text = "\n <" + object.className() + "> :\n";
    text += "rowid : " + std::to_string(DBModelObjectState::rowid(object)) + "\n";
    // Starts at the object's own class and stops before the root class, so inherited properties
    // follow its own. Values are read through the properties, not modelGetValue, so building this
    // text writes no files and saves no nested records.
    for (const ClassInfo* c = ClassInfo::of(object); c && !c->isRoot(); c = c->superclass())
        for (const auto& p : c->properties())
            text += " " + p.name + " : " + p.get(object).description() + " \n";
    return text;
}
