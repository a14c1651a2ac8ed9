// The column list of a record class and the class hooks with their defaults.
#include "storage/orm/DBModelClass.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModelColumnKinds.h"
#include "storage/orm/DBUtils.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

using qx::Value;
using qx::runtime::ClassInfo;
using qx::runtime::PropertyInfo;

namespace {

// Column lists by class address, shared by all threads. The lock is recursive because
// getModelInfos calls itself for a superclass, and because an initialize hook may call functions
// such as setTableColumnName, which come back to getModelInfos on the same thread.
struct InfosCache {
    std::recursive_mutex lock;
    std::unordered_map<const ClassInfo*, DBModelClass::Infos> lists;
    // Kept apart from the lists: a class is entered here just before its initialize hook is
    // called, so a nested call from the hook does not start it again.
    std::unordered_set<const ClassInfo*> initialized;
};
InfosCache& infosCache() {
    // Never deleted, so the cache can still be used by code that runs while static objects are
    // being destroyed.
    static InfosCache* c = new InfosCache();
    return *c;
}

// The type name of a property from its attribute text ("T@\"NSString\",N,V_x" -> NSString).
std::optional<std::string> typeNameFromAttributes(const std::string& attributes) {
    if (attributes.rfind("T@", 0) == 0) {
        std::size_t c = attributes.find(',');
        // A bare "T@," names no class: its comma is at index 2, below the 5 needed for the quotes
        // and at least one letter.
        if (c == std::string::npos || c < 5) return std::nullopt;
        // For "T@\"NSString\",N" the comma is at index 12, so 8 characters are taken from index 3,
        // leaving out both quotes.
        std::string name = attributes.substr(3, c - 4);
        // Protocol names are cut off: "NSArray<P>" becomes "NSArray". A bare "<P>" becomes empty,
        // and getSelfPropertys then leaves the property out.
        if (!name.empty() && name.back() == '>') name = name.substr(0, name.find('<'));
        return name;
    }
    if (attributes.rfind("T{", 0) == 0) {
        std::size_t e = attributes.find('=');
        if (e == std::string::npos || e < 3) return std::nullopt;
        // For "T{CGRect=dd}" the equals sign is at index 8, so the 6 characters of "CGRect" are
        // taken.
        return attributes.substr(2, e - 2);
    }
    // Lower case folds signed and unsigned codes together: "Tq" and "TQ" both give "long". The C++
    // bool code "TB" becomes "int".
    std::string l = qx::asciiLowercase(attributes);
    if (l.rfind("ti", 0) == 0 || l.rfind("tb", 0) == 0) return "int";
    if (l.rfind("tf", 0) == 0) return "float";
    if (l.rfind("td", 0) == 0) return "double";
    if (l.rfind("tl", 0) == 0 || l.rfind("tq", 0) == 0) return "long";
    if (l.rfind("tc", 0) == 0) return "char";
    if (l.rfind("ts", 0) == 0) return "short";
    return std::nullopt;
}

// The read-only mark "R" is a whole item between commas, so it is looked for both in the middle
// ("Ti,R,N") and at the very end ("Ti,R").
bool isReadOnly(const std::string& attributes) {
    return attributes.find(",R,") != std::string::npos ||
           (attributes.size() >= 2 && attributes.compare(attributes.size() - 2, 2, ",R") == 0);
}

// Chooses how a column's value is handled. It reads p.propertyClass, which must have been set
// before the call.
DBProperty::ValueKind valueKindOf(const DBProperty& p) {
    using Kind = DBProperty::ValueKind;
    // A kind given by DBModelColumnKinds takes precedence over what the type name or class would
    // suggest.
    if (auto kind = DBModelColumnKinds::valueKindOf(p)) return *kind;
    const ClassInfo* pc = p.propertyClass;
    if (!pc) {
        const std::string& type = p.propertyType ? *p.propertyType : std::string();
        // The type is looked for as a piece of these joined names, so "int" and "long" both match.
        // An empty type would be found in any string, hence the test before it.
        bool numeric =
            !type.empty() && (std::string("float_double_decimal").find(type) != std::string::npos ||
                              std::string("int_char_short_long").find(type) != std::string::npos);
        return numeric ? Kind::Numeric : Kind::Scalar;
    }
    // Subclasses count as their base, so an NSMutableString property is treated as a string. A
    // base class the runtime does not know matches nothing.
    auto isA = [pc](const char* base) {
        const ClassInfo* b = ClassInfo::classFromString(base);
        return b && pc->isSubclassOfClass(*b);
    };
    if (isA("NSString")) return Kind::String;
    if (isA("NSNumber")) return Kind::Number;
    if (isA("NSDate")) return Kind::Date;
    if (isA("NSData")) return Kind::Data;
    if (isA("NSURL")) return Kind::URL;
    return Kind::Packed;
}

// Links each column to the runtime property it stores and to the class its type names.
void resolve(const ClassInfo& cls, DBModelInfos& infos) {
    for (std::size_t i = 0; i < infos.count(); ++i) {
        auto p = infos.objectWithIndex(i);
        p->accessor = p->propertyName ? cls.propertyNamed(*p->propertyName) : nullptr;
        p->propertyClass = p->propertyType ? ClassInfo::classFromString(*p->propertyType) : nullptr;
        // This has to follow the two links above, because valueKindOf looks at propertyClass.
        // Calling resolve again after a change to the list works all of this out afresh for each
        // column.
        p->valueKind = valueKindOf(*p);
        p->validColumnName = DBHelper::isValidColumnName(p->sqlColumnName);
    }
}

} // namespace

// Same lookup as ClassInfo::of, but a class without declared properties is noted in the log. A
// null result makes the single-record writes return false.
const ClassInfo* DBModelClass::classOf(const qx::Object& object) {
    const ClassInfo* cls = ClassInfo::of(object);
    if (!cls)
        qx::Log::write("DBModel: the class " + object.className() + " declares no properties");
    return cls;
}

// Collects property names and type names into two parallel lists: names[i] belongs to types[i].
// The class's own properties come first, then those of its superclasses as far as isContainParent
// allows.
void DBModelClass::getSelfPropertys(Cls cls, std::vector<std::string>& names,
                                    std::vector<std::string>& types) {
    for (const PropertyInfo& p : cls.properties()) {
        // "rowid" is not collected as an ordinary property.
        if (p.name.empty() || p.name == "rowid") continue;
        // The first entry with a name stays, so a property declared again in a subclass wins over
        // the superclass's.
        if (std::find(names.begin(), names.end(), p.name) != names.end()) continue;
        std::string attributes = p.attributes();
        // A read-only property is a column only when instances answer its setter.
        if (isReadOnly(attributes) && !p.respondsToSetter()) continue;
        auto type = typeNameFromAttributes(attributes);
        // A property whose type cannot be read from its attributes gets no column.
        if (!type || DBUtils::checkStringIsEmpty(Value(*type))) continue;
        names.push_back(p.name);
        types.push_back(*type);
    }
    // Each class on the way up is asked for itself, so the climb ends at the first one that does
    // not include its parent, or below the root class.
    if (isContainParent(cls) && cls.superclass() && !cls.superclass()->isRoot())
        getSelfPropertys(*cls.superclass(), names, types);
}

// Returns the shared column list of a class, building it on first use. Callers get the cached
// object itself, not a copy, which is how setTableColumnName and the other adjusting functions
// take effect for later users of the list.
DBModelClass::Infos DBModelClass::getModelInfos(Cls cls) {
    InfosCache& cache = infosCache();
    std::lock_guard lock(cache.lock);
    Infos infos;
    if (auto it = cache.lists.find(&cls); it != cache.lists.end()) {
        infos = it->second;
    } else {
        std::vector<std::string> names, types;
        auto mapping = getTableMapping(cls);
        if (isContainSelf(cls) && !cls.isRoot()) getSelfPropertys(cls, names, types);
        std::vector<std::string> keys = getPrimaryKeyUnionArray(cls);
        // A non-empty union of keys replaces the single key. A class with neither hook gets
        // "rowid" from getPrimaryKey, so its records are identified by row id.
        if (keys.empty()) {
            std::string key = getPrimaryKey(cls);
            if (!DBUtils::checkStringIsEmpty(Value(key))) keys.push_back(key);
        }
        if (isContainParent(cls) && cls.superclass() && !cls.superclass()->isRoot()) {
            // Taking the superclass's finished list, after its initialize hook has run, also
            // brings in properties that the hook added.
            Infos parent = getModelInfos(*cls.superclass());
            for (std::size_t i = 0; i < parent->count(); ++i) {
                auto p = parent->objectWithIndex(i);
                if (p->propertyName && p->propertyType && *p->propertyName != "rowid") {
                    names.push_back(*p->propertyName);
                    types.push_back(*p->propertyType);
                }
            }
        }
        // A class without usable properties gets an empty list, not a null one; writeTargetFor
        // refuses to write its records.
        infos = names.empty() ? std::make_shared<DBModelInfos>()
                              : std::make_shared<DBModelInfos>(mapping, names, types, keys);
        resolve(cls, *infos);
        // Stored before the initialize hook is called, so that a hook adjusting the columns finds
        // this list instead of building another.
        cache.lists.emplace(&cls, infos);
    }
    // The class's one-time initialisation runs before its first use (it may adjust the list).
    if (cache.initialized.insert(&cls).second)
        if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::initialize)) hook();
    return infos;
}

std::optional<std::string> DBModelClass::db_rowidAliasName(Cls cls) {
    return getModelInfos(cls)->db_rowidAliasName();
}

// Null when the class is unknown to the runtime or its list reports no single key.
std::shared_ptr<DBProperty> DBModelClass::singlePrimaryKeyProperty(const qx::Object& object) {
    const ClassInfo* cls = ClassInfo::of(object);
    return cls ? getModelInfos(*cls)->singlePrimaryKeyProperty() : nullptr;
}

// Makes a column one whose value the class computes through userGetValueForModel and
// userSetValueForModel. An existing column is switched over; an unknown name is added as a new
// text column that uses the name for its property as well.
void DBModelClass::setUserCalculateForCN(Cls cls, const std::string& columnName) {
    if (DBUtils::checkStringIsEmpty(Value(columnName))) return;
    Infos infos = getModelInfos(cls);
    if (auto p = infos->objectWithSqlColumnName(columnName))
        p->enableUserCalculate();
    else
        infos->addDBPropertyWithType(DBProperty::kDBUserCalculate, columnName, "text", columnName,
                                     "NSString");
    // An added column has no accessor, class or value kind until the list is resolved again.
    resolve(cls, *infos);
}

// Does the same as setUserCalculateForCN for all columns of one property type.
void DBModelClass::setUserCalculateForPTN(Cls cls, const std::string& typeName) {
    if (DBUtils::checkStringIsEmpty(Value(typeName))) return;
    Infos infos = getModelInfos(cls);
    const ClassInfo* named = ClassInfo::classFromString(typeName);
    for (std::size_t i = 0; i < infos->count(); ++i) {
        auto p = infos->objectWithIndex(i);
        if (!p->propertyType) continue;
        const ClassInfo* pc = ClassInfo::classFromString(*p->propertyType);
        // Comparing names covers plain types such as "int", which have no class; the subclass test
        // lets a base class name take in properties of its subclasses.
        if (*p->propertyType == typeName || (named && pc && pc->isSubclassOfClass(*named)))
            p->enableUserCalculate();
    }
}

// Ties a column name to a property in one of three ways, depending on what the list already holds.
// A property that is not in the list is ignored.
void DBModelClass::setTableColumnName(Cls cls, const std::string& columnName,
                                      const std::string& propertyName) {
    if (DBUtils::checkStringIsEmpty(Value(columnName)) ||
        DBUtils::checkStringIsEmpty(Value(propertyName)))
        return;
    Infos infos = getModelInfos(cls);
    auto byProperty = infos->objectWithPropertyName(propertyName);
    if (!byProperty) return;
    // The column exists already: it is pointed at the given property and takes over that
    // property's type.
    if (auto byColumn = infos->objectWithSqlColumnName(columnName)) {
        infos->updatePropertyName(byColumn, propertyName);
        byColumn->propertyType = byProperty->propertyType;
    } else if (byProperty->sqlColumnName == propertyName) {
        // The column still has the property's own name, so it is renamed: property "userName"
        // moves from column "userName" to "user_name".
        infos->updateSqlColumnName(byProperty, columnName);
    } else {
        // The property already has a column under another name. That one is kept, and a second
        // column storing the same property is added.
        infos->addDBPropertyWithType(DBProperty::kDBBinding, columnName, "text", propertyName,
                                     byProperty->propertyType);
    }
    resolve(cls, *infos);
}

// Changes the shared list in place; a name that is already gone can be passed again through the
// array form.
void DBModelClass::removePropertyWithColumnName(Cls cls, const std::string& columnName) {
    getModelInfos(cls)->removeWithColumnName(columnName);
}

void DBModelClass::removePropertyWithColumnNameArray(Cls cls,
                                                     const std::vector<std::string>& columnNames) {
    for (const auto& name : columnNames)
        removePropertyWithColumnName(cls, name);
}

// --- hooks

std::shared_ptr<DBHelper> DBModelClass::getUsingDBHelper(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getUsingDBHelper)) return hook();
    return DBHelper::getUsingDBHelper();
}

// Without a hook the table is named after the class. The name is not validated here, so callers
// check it before putting it into SQL.
std::string DBModelClass::getTableName(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getTableName)) return hook();
    return cls.name();
}

std::string DBModelClass::getPrimaryKey(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getPrimaryKey)) return hook();
    return "rowid";
}

// An empty result makes getModelInfos fall back to getPrimaryKey.
std::vector<std::string> DBModelClass::getPrimaryKeyUnionArray(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getPrimaryKeyUnionArray)) return hook();
    return {};
}

std::shared_ptr<qx::DateFormatter> DBModelClass::getModelDateFormatter(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getModelDateFormatter)) return hook();
    return nullptr;
}

std::optional<qx::Dictionary> DBModelClass::getTableMapping(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::getTableMapping)) return hook();
    return std::nullopt;
}

// With the defaults of this and isContainParent, a class stores its own properties and none of its
// superclass's.
bool DBModelClass::isContainSelf(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::isContainSelf)) return hook();
    return true;
}

bool DBModelClass::isContainParent(Cls cls) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::isContainParent)) return hook();
    return false;
}

// The hook receives the column by reference and can change it in place; without a hook it stays as
// it was.
void DBModelClass::columnAttributeWithProperty(Cls cls, DBProperty& property) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::columnAttributeWithProperty))
        hook(property);
}

// A false from the hook cancels the insert before the table or the database is touched, and
// dbDidInserted is then not called. A class without the hook always goes ahead.
bool DBModelClass::dbWillInsert(Cls cls, qx::Object& object) {
    auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbWillInsert);
    return hook ? hook(object) : true;
}
bool DBModelClass::dbWillUpdate(Cls cls, qx::Object& object) {
    auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbWillUpdate);
    return hook ? hook(object) : true;
}
bool DBModelClass::dbWillDelete(Cls cls, qx::Object& object) {
    auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbWillDelete);
    return hook ? hook(object) : true;
}
// The result tells the hook whether the write succeeded; by then a successful insert has already
// stored the row id in the object.
void DBModelClass::dbDidInserted(Cls cls, qx::Object& object, bool result) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidInserted)) hook(object, result);
}
void DBModelClass::dbDidUpdated(Cls cls, qx::Object& object, bool result) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidUpdated)) hook(object, result);
}
void DBModelClass::dbDidDeleted(Cls cls, qx::Object& object, bool result) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidDeleted)) hook(object, result);
}
void DBModelClass::dbDidSeleted(Cls cls, qx::Object& object) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidSeleted)) hook(object);
}
void DBModelClass::dbDidCreateTable(Cls cls, DBHelper& helper, const std::string& tableName) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidCreateTable))
        hook(helper, tableName);
}
void DBModelClass::dbDidAlterTable(Cls cls, DBHelper& helper, const std::string& tableName,
                                   const std::vector<std::shared_ptr<DBProperty>>& columns) {
    if (auto hook = DBClassHooks::find(&cls, &DBClassHooks::dbDidAlterTable))
        hook(helper, tableName, columns);
}

// Gives a nil value when the class has no hook, which modelValueWithProperty turns into an empty
// string or NULL.
Value DBModelClass::userGetValueForModel(const qx::Object& object, const DBProperty& property) {
    const ClassInfo* cls = ClassInfo::of(object);
    auto hook = DBClassHooks::find(cls, &DBClassHooks::userGetValueForModel);
    return hook ? hook(object, property) : Value();
}

// The counterpart for values going into a record: without a hook the value is dropped and the
// object stays unchanged.
void DBModelClass::userSetValueForModel(qx::Object& object, const DBProperty& property,
                                        const Value& value) {
    const ClassInfo* cls = ClassInfo::of(object);
    if (auto hook = DBClassHooks::find(cls, &DBClassHooks::userSetValueForModel))
        hook(object, property, value);
}
