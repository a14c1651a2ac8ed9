/*
 * Converts dictionaries, JSON text and property list files into records, and records back into
 * dictionaries and JSON. Incoming data is first brought to a dictionary or array, then `fill`
 * finds, converts and sets each property, coming back to the public functions for nested records
 * and arrays. The way out starts in `kv_keyValuesWithKeys`, which recurses in the same manner and
 * places values by key path. Failures are kept as one error per class, which the conversions clear
 * when they start, so a caller should read it before converting with that class again.
 */
#include "storage/kv/KVKeyValue.h"

#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "storage/kv/KVClass.h"
#include "storage/kv/KVClassHooks.h"
#include "storage/kv/KVFoundation.h"
#include "storage/kv/KVNumberLocale.h"
#include "storage/kv/KVString.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

using qx::Array;
using qx::Dictionary;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// Only the addresses of these two serve as keys for values attached to a class, so they must
// remain separate objects although their contents are equal.
const char kErrorKey = 0;
const char kReferenceKey = 0;

// The name must be one the runtime knows, because the result is dereferenced at once.
const ClassInfo& cls(const char* name) {
    return *ClassInfo::classFromString(name);
}

void setError(const ClassInfo& c, const std::string& message) {
    KVKeyValue::setKv_error(c, qx::Error(message, KVKeyValue::kErrorCode));
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The class a value is an instance of, for the per-class error of base values.
const ClassInfo& classOfValue(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::String:
        return cls("NSString");
    case Value::Kind::Number:
        return cls("NSNumber");
    case Value::Kind::Data:
        return cls("NSData");
    case Value::Kind::Date:
        return cls("NSDate");
    case Value::Kind::Array:
        return cls("NSArray");
    case Value::Kind::Dictionary:
        return cls("NSDictionary");
    case Value::Kind::Null:
        return cls("NSNull");
    case Value::Kind::Object: {
        const ClassInfo* c = ClassInfo::of(**v.object());
        return c ? *c : ClassInfo::root();
    }
    default:
        return ClassInfo::root();
    }
}

// The first key path that ends in a value.
const Value* lookUp(const Value& root, const std::vector<KVKeyPath>& keys) {
    // A path is given up at its first missing step and the next alternative is tried from the root
    // again. With the paths a.b and c, a dictionary holding only c fails at a and returns the
    // value of c. A path without steps yields the root itself.
    for (const KVKeyPath& path : keys) {
        const Value* cur = &root;
        for (const KVPropertyKey& step : path) {
            cur = step.valueInObject(*cur);
            if (!cur) break;
        }
        if (cur) return cur;
    }
    return nullptr;
}

// Converts a value read from a dictionary to what the property takes (nil: write nothing).
Value convertForProperty(const KVClass::MappedProperty& mp, const Value& value,
                         const std::optional<std::string>& numberLocale) {
    // Looked up once: every property of every record asks for them.
    static const ClassInfo& nsString = cls("NSString");
    static const ClassInfo& nsURL = cls("NSURL");
    const KVPropertyType& type = mp.property->type();
    const ClassInfo* propertyClass = type.typeClass();
    Value out;
    bool converted = false;
    // A nested record goes through the full conversion, including its own hooks, so it is complete
    // before the outer record's hooks run. Input that gives no record becomes nil.
    if (propertyClass && !type.fromFoundation()) {
        auto record = KVKeyValue::kv_objectWithKeyValues(*propertyClass, value);
        out = record ? Value(record) : Value();
        converted = true;
    } else if (mp.elementClass) {
        // URLs need their own branch because the array conversion returns elements of platform
        // classes unchanged, which would leave strings in the array. Elements that are not strings
        // or give no URL are dropped, so the result can be shorter than the input.
        if (mp.elementClass == &nsURL && value.isArray()) {
            Array urls;
            for (const Value& e : *value.array())
                if (auto s = e.string())
                    if (auto url = KVString::kv_url(*s)) urls.emplace_back(*url);
            out = Value(std::move(urls));
        } else {
            auto records = KVKeyValue::kv_objectArrayWithKeyValuesArray(*mp.elementClass, value);
            out = records ? Value(std::move(*records)) : Value();
        }
        converted = true;
    } else if (propertyClass == &nsString) {
        if (auto n = value.number()) {
            out = Value(n->stringValue());
            converted = true;
        }
    } else if (value.isString() && propertyClass == &nsURL) {
        auto url = KVString::kv_url(*value.string());
        out = url ? Value(*url) : Value();
        converted = true;
    } else if (value.isString() && type.numberType()) {
        // Text that does not parse as a number becomes 0. An unsigned integer found by the parser
        // is passed on exactly, ahead of the choice by type code, so it does not go through a
        // double.
        auto decimal = KVNumberLocale::parseDecimal(*value.string(), numberLocale);
        if (!decimal)
            out = Value(0);
        else if (propertyClass == &cls("NSDecimalNumber"))
            out = Value(decimal->value);
        else if (decimal->unsignedInteger)
            out = Value(qx::Number::uint64(*decimal->unsignedInteger)); // saturated by the setter
        else
            out = KVKeyValue::kv_standardValueWithTypeCode(decimal->value, decimal->integer,
                                                           type.code());
        // The words replace whatever the number parse gave: "YES" and "True" both end up true.
        // Other text, such as "1", keeps its numeric result.
        if (type.boolType()) {
            std::string lower = qx::asciiLowercase(*value.string());
            if (lower == "yes" || lower == "true")
                out = Value(true);
            else if (lower == "no" || lower == "false")
                out = Value(false);
        }
        converted = true;
    }
    // A value of the wrong class is turned into nil here, for example an array meant for a string
    // property. Properties without a class, such as plain numbers, skip this check.
    const Value& result = converted ? out : value;
    if (propertyClass && !result.isNil() && !qx::runtime::isKindOfClass(result, *propertyClass))
        return Value();
    return converted ? out : value;
}

// Finds the values of the properties read by one plain key in a single walk over the
// dictionary's entries (found[i] for property i, null when absent). A record dictionary is
// spread over the heap, and a lookup per property (a miss costs as much as a hit) touches it
// far more often than one walk does. Returns false, finding nothing, when the dictionary is
// much larger than the class's key list, where looking up each property is cheaper.
bool findPlainKeys(const KVClass::Mapping& mapping, const Value& root,
                   std::vector<const Value*>& found) {
    const Dictionary* d = root.dictionary();
    const auto& byKey = mapping.byPlainKey;
    // The limit grows with the class: 10 plain keys allow up to 28 entries, and a dictionary of 29
    // is left to single lookups. On false, `found` has not been touched, so the caller must test
    // the result before using it.
    if (!d || byKey.empty() || d->size() > 2 * byKey.size() + 8) return false;
    found.assign(mapping.properties.size(), nullptr);
    for (const auto& [key, value] : *d) {
        auto it = byKey.find(std::string_view(key));
        // The pointers refer into the dictionary itself and hold only while it is neither changed
        // nor destroyed.
        if (it != byKey.end()) found[it->second] = &value;
    }
    return true;
}

void fill(qx::Object& object, const ClassInfo& c, const Value& root) {
    // Holding the shared pointer keeps this mapping alive for the whole loop, even if a nested
    // conversion or a hook causes the cached one to be replaced.
    auto mapping = KVClass::mapping(c);
    std::optional<std::string> numberLocale = KVNumberLocale::kv_numberLocale(c);
    std::vector<const Value*> plainFound;
    bool walked = findPlainKeys(*mapping, root, plainFound);
    for (std::size_t i = 0; i < mapping->properties.size(); ++i) {
        const auto& mp = mapping->properties[i];
        if (!mp.mapped) continue;
        // Errors are caught per property, so one bad value does not stop the others from being
        // filled. If several fail, the last message remains.
        try {
            // After a walk, a null entry already means the key is absent, so no second lookup is
            // made for a plain key.
            const Value* found = walked && mp.plainKey ? plainFound[i] : lookUp(root, mp.keys);
            // The filter runs before the test for missing values and receives nil for an absent
            // key, which lets it supply a default. A changed value is set as it is, without
            // `convertForProperty`, so the filter must return something the property accepts. An
            // unchanged one takes the normal route below.
            if (mapping->hasValueFilter) {
                Value old = found ? *found : Value();
                Value filtered = KVClass::kv_getNewValueFromObject(object, old, *mp.property);
                if (!(filtered == old)) {
                    mp.property->setValue(filtered, object);
                    continue;
                }
            }
            // A missing or null entry leaves the property as it was, which matters when an
            // existing object is being updated.
            if (!found || found->isNilOrNull()) continue;
            Value v = convertForProperty(mp, *found, numberLocale);
            mp.property->setValue(v, object);
        } catch (const std::exception& e) {
            setError(c, e.what());
        }
    }
}

std::optional<Value> readPropertyList(const std::string& path) {
    auto bytes = qx::Paths::readFile(path);
    // The size is checked before parsing. An unreadable file and one that is too large give the
    // same empty result.
    if (!bytes || bytes->size() > qx::PropertyList::kMaxBytes) return std::nullopt;
    return qx::PropertyList::valueWithData(qx::dataFromString(*bytes), nullptr, nullptr);
}

// Stores value under the key path inside root, making the containers on the way.
void storeAtPath(Value& root, const KVKeyPath& path, Value value) {
    // Bounds the padding below, so a path with a huge index throws instead of filling memory with
    // nulls.
    constexpr std::size_t kMaxIndex = 1u << 20;
    Value* cur = &root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const KVPropertyKey& step = path[i];
        Value* slot = nullptr;
        if (step.type == KVPropertyKey::KVPropertyKeyTypeDictionary) {
            // This fails when an earlier property stored a plain value where the path now needs a
            // dictionary. The exception is caught per property in `kv_keyValuesWithKeys`, so the
            // rest of the record is still written.
            Dictionary* d = cur->mutableDictionary();
            if (!d)
                throw std::runtime_error("key path step " + step.name + " is not in a dictionary");
            slot = &(*d)[step.name];
        } else {
            Array* a = cur->mutableArray();
            std::size_t index = step.index();
            if (!a || index >= kMaxIndex)
                throw std::runtime_error("key path index " + step.name + " is out of range");
            // Index 2 in an empty array first adds three nulls, and the last is then replaced. The
            // growth must come before the slot's address is taken, because `push_back` can move
            // the elements.
            while (a->size() <= index)
                a->push_back(Value::null());
            slot = &(*a)[index];
        }
        if (i + 1 == path.size()) {
            *slot = std::move(value);
            return;
        }
        // The next step decides which container is made. An existing one is kept, so the paths a.b
        // and a.c end up in the same dictionary under a.
        if (slot->isNilOrNull()) {
            if (path[i + 1].type == KVPropertyKey::KVPropertyKeyTypeDictionary)
                *slot = Value(Dictionary{});
            else
                *slot = Value(Array{});
        }
        cur = slot;
    }
}

} // namespace

// Text and byte parsing in `kv_JSONObject` both take their limits from here, so they stay equal.
qx::JsonLimits KVKeyValue::jsonLimits() {
    return qx::JsonLimits{};
}

std::optional<qx::Error> KVKeyValue::kv_error(Cls c) {
    // The error comes back as a copy, so it stays valid when a later conversion clears the slot.
    std::any a = c.attachedValue(&kErrorKey);
    if (auto e = std::any_cast<qx::Error>(&a)) return *e;
    return std::nullopt;
}

void KVKeyValue::setKv_error(Cls c, std::optional<qx::Error> error) {
    if (error)
        c.setAttachedValue(&kErrorKey, std::move(*error));
    else
        c.removeAttachedValue(&kErrorKey);
}

void KVKeyValue::kv_referenceReplacedKeyWhenCreatingKeyValues(Cls c, bool reference) {
    c.setAttachedValue(&kReferenceKey, reference);
}

bool KVKeyValue::kv_isReferenceReplacedKeyWhenCreatingKeyValues(Cls c) {
    // The nearest class with a setting decides, so false on a subclass overrides true on its
    // parent.
    for (const ClassInfo* k = &c; k; k = k->superclass()) {
        std::any a = k->attachedValue(&kReferenceKey);
        if (auto b = std::any_cast<bool>(&a)) return *b;
    }
    return true; // the root class has it switched on from load
}

std::shared_ptr<qx::Object> KVKeyValue::kv_objectWithKeyValues(Cls c, const Value& keyValues) {
    Value parsed;
    const Value* json = &keyValues;
    // Text and bytes are parsed, and a record is first turned into a dictionary. `parsed` is
    // declared outside this block because `json` may point to it until the end.
    if (!keyValues.isDictionary()) {
        parsed = kv_JSONObject(keyValues);
        json = &parsed;
    }
    // Cleared after the step above, which may itself have set an error on this class when the
    // input was a record.
    setKv_error(c, std::nullopt);
    if (!json->isDictionary()) {
        setError(c, kNotADictionary);
        return nullptr;
    }
    auto object = c.create();
    if (!object) return nullptr;
    fill(*object, c, *json);
    // The hooks run after all properties have been tried, even if some failed. Their order is
    // fixed, and they are outside the per-property catch, so an exception from one reaches the
    // caller.
    if (auto hooks = c.extension<KVClassHooks>(KVClassHooks::key())) {
        const Dictionary& d = *json->dictionary();
        if (hooks->kv_didConvertToObjectWithKeyValues)
            hooks->kv_didConvertToObjectWithKeyValues(*object, d);
        if (hooks->kv_keyValuesDidFinishConvertingToObject)
            hooks->kv_keyValuesDidFinishConvertingToObject(*object);
        if (hooks->kv_keyValuesDidFinishConvertingToObjectWith)
            hooks->kv_keyValuesDidFinishConvertingToObjectWith(*object, d);
    }
    return object;
}

qx::Object& KVKeyValue::kv_setKeyValues(qx::Object& object, const Value& keyValues) {
    const ClassInfo* c = ClassInfo::of(object);
    // An object without class information is returned unchanged and records no error.
    if (!c) return object;
    Value parsed;
    const Value* json = &keyValues;
    if (!keyValues.isDictionary()) {
        parsed = kv_JSONObject(keyValues);
        json = &parsed;
    }
    setKv_error(*c, std::nullopt);
    // Input of the wrong kind is refused before `fill`, so the object keeps all its values.
    if (!json->isDictionary()) {
        setError(*c, kNotADictionary);
        return object;
    }
    fill(object, *c, *json);
    if (auto hooks = c->extension<KVClassHooks>(KVClassHooks::key())) {
        const Dictionary& d = *json->dictionary();
        if (hooks->kv_didConvertToObjectWithKeyValues)
            hooks->kv_didConvertToObjectWithKeyValues(object, d);
        if (hooks->kv_keyValuesDidFinishConvertingToObject)
            hooks->kv_keyValuesDidFinishConvertingToObject(object);
        if (hooks->kv_keyValuesDidFinishConvertingToObjectWith)
            hooks->kv_keyValuesDidFinishConvertingToObjectWith(object, d);
    }
    return object;
}

std::optional<Array> KVKeyValue::kv_objectArrayWithKeyValuesArray(Cls c,
                                                                  const Value& keyValuesArray) {
    Value parsed;
    const Value* json = &keyValuesArray;
    if (!keyValuesArray.isArray()) {
        parsed = kv_JSONObject(keyValuesArray);
        json = &parsed;
    }
    setKv_error(c, std::nullopt);
    if (!json->isArray()) {
        setError(c, kNotAnArray);
        return std::nullopt;
    }
    // Elements of platform classes are handed back without conversion or a check of their type.
    if (KVFoundation::isClassFromFoundation(&c)) return *json->array();
    Array out;
    out.reserve(json->count());
    // Nested arrays keep their nesting, and elements that give no record are left out, so
    // positions can shift. Each element's conversion clears the class error first, so what remains
    // afterwards reflects the last element, not an earlier one.
    for (const Value& element : *json->array()) {
        if (element.isArray()) {
            if (auto nested = kv_objectArrayWithKeyValuesArray(c, element))
                out.emplace_back(std::move(*nested));
        } else if (auto record = kv_objectWithKeyValues(c, element)) {
            out.emplace_back(std::move(record));
        }
    }
    return out;
}

std::shared_ptr<qx::Object>
KVKeyValue::kv_objectWithFilename(Cls c, const std::optional<std::string>& filename) {
    setKv_error(c, std::nullopt);
    if (!filename) {
        setError(c, kFilenameNil);
        return nullptr;
    }
    // From here on errors are set by `kv_objectWithFile`, which starts by clearing the slot again.
    return kv_objectWithFile(c, qx::Paths::resourcePath(*filename));
}

std::shared_ptr<qx::Object> KVKeyValue::kv_objectWithFile(Cls c,
                                                          const std::optional<std::string>& file) {
    setKv_error(c, std::nullopt);
    if (!file) {
        setError(c, kFileNil);
        return nullptr;
    }
    auto plist = readPropertyList(*file);
    // A file that cannot be read, is too large, does not parse or has another top-level type is
    // reported with the same error.
    if (!plist || !plist->isDictionary()) {
        setError(c, kNotADictionary);
        return nullptr;
    }
    return kv_objectWithKeyValues(c, *plist);
}

std::optional<Array>
KVKeyValue::kv_objectArrayWithFilename(Cls c, const std::optional<std::string>& filename) {
    setKv_error(c, std::nullopt);
    if (!filename) {
        setError(c, kFilenameNil);
        return std::nullopt;
    }
    return kv_objectArrayWithFile(c, qx::Paths::resourcePath(*filename));
}

std::optional<Array> KVKeyValue::kv_objectArrayWithFile(Cls c,
                                                        const std::optional<std::string>& file) {
    setKv_error(c, std::nullopt);
    if (!file) {
        setError(c, kFileNil);
        return std::nullopt;
    }
    auto plist = readPropertyList(*file);
    // As with single records, reading failures and a wrong top-level type share one error.
    if (!plist || !plist->isArray()) {
        setError(c, kNotAnArray);
        return std::nullopt;
    }
    return kv_objectArrayWithKeyValuesArray(c, *plist);
}

Value KVKeyValue::kv_keyValues(const Value& object) {
    // Empty lists mean no restriction: all mapped properties are written.
    return kv_keyValuesWithKeys(object, {}, {});
}

Value KVKeyValue::kv_keyValuesWithKeys(const Value& object, const std::vector<std::string>& keys) {
    return kv_keyValuesWithKeys(object, keys, {});
}

Value KVKeyValue::kv_keyValuesWithIgnoredKeys(const Value& object,
                                              const std::vector<std::string>& ignoredKeys) {
    return kv_keyValuesWithKeys(object, {}, ignoredKeys);
}

Value KVKeyValue::kv_keyValuesWithKeys(const Value& object, const std::vector<std::string>& keys,
                                       const std::vector<std::string>& ignoredKeys) {
    if (object.isNilOrNull()) return Value();
    const ClassInfo& c = classOfValue(object);
    setKv_error(c, std::nullopt);
    const std::shared_ptr<qx::Object>* held = object.object();
    // A value that is not a record comes back unchanged, with an error set on its own class.
    // Arrays of strings or numbers rely on this, as each element passes through here and is kept.
    if (!held || !*held || KVFoundation::isClassFromFoundation(&c)) {
        setError(c, kNotAModelClass);
        return object;
    }
    qx::Object& record = **held;
    auto mapping = KVClass::mapping(c);
    bool byKeyPath = kv_isReferenceReplacedKeyWhenCreatingKeyValues(c);
    Value out{Dictionary{}};
    for (const auto& mp : mapping->properties) {
        const std::string& name = mp.property->name();
        try {
            if (!mp.mapped) continue;
            // Both lists hold property names, not the replaced keys, and the ignored list wins
            // over `keys`. They apply to this level only, since nested records are converted
            // without them.
            if (!keys.empty() && !contains(keys, name)) continue;
            if (contains(ignoredKeys, name)) continue;
            Value v = mp.property->valueForObject(record);
            if (v.isNil()) continue;
            const KVPropertyType& type = mp.property->type();
            if (type.typeClass() && !type.fromFoundation() && v.isObject()) {
                v = kv_keyValues(v);
            } else if (v.isArray()) {
                // The root class only provides the place for the error; each element is converted
                // by its own class.
                auto array = kv_keyValuesArrayWithObjectArray(ClassInfo::root(), v);
                v = array ? Value(std::move(*array)) : Value();
            }
            if (v.isNil()) continue;
            // Reading tries all key paths, but writing uses the first alone: a property with the
            // keys id and ID is written under id. With the setting off, the property name is used
            // as a flat key.
            if (byKeyPath && !mp.keys.empty())
                storeAtPath(out, mp.keys.front(), std::move(v));
            else
                out.mutableDictionary()->set(name, std::move(v));
        } catch (const std::exception& e) {
            setError(c, e.what());
        }
    }
    if (auto hooks = c.extension<KVClassHooks>(KVClassHooks::key())) {
        // This hook receives the dictionary that is about to be returned, so its changes reach the
        // caller.
        if (hooks->kv_objectDidConvertToKeyValues)
            hooks->kv_objectDidConvertToKeyValues(record, *out.mutableDictionary());
        if (hooks->kv_objectDidFinishConvertingToKeyValues)
            hooks->kv_objectDidFinishConvertingToKeyValues(record);
    }
    return out;
}

std::optional<Array>
KVKeyValue::kv_keyValuesArrayWithObjectArray(Cls c, const Value& objectArray,
                                             const std::optional<std::vector<std::string>>& keys,
                                             const std::vector<std::string>& ignoredKeys) {
    setKv_error(c, std::nullopt);
    const Array* array = objectArray.array();
    if (!array) {
        setError(c, kObjectArrayNotAnArray);
        return std::nullopt;
    }
    Array out;
    out.reserve(array->size());
    for (const Value& element : *array) {
        // When `keys` is given, even as an empty list, `ignoredKeys` is not used.
        Value kv = keys ? kv_keyValuesWithKeys(element, *keys)
                        : kv_keyValuesWithIgnoredKeys(element, ignoredKeys);
        // Nil and null elements convert to nil and are dropped, so the result can be shorter than
        // the input.
        if (!kv.isNil()) out.push_back(std::move(kv));
    }
    return out;
}

Value KVKeyValue::kv_JSONObject(const Value& object) {
    if (auto s = object.string()) {
        auto parsed = Value::fromJSON(*s, nullptr, jsonLimits());
        return parsed ? std::move(*parsed) : Value();
    }
    if (auto d = object.data()) {
        auto parsed = Value::fromJSON(*d, nullptr, jsonLimits());
        return parsed ? std::move(*parsed) : Value();
    }
    // Dictionaries and arrays pass through `kv_keyValues` unchanged, while a record becomes a
    // dictionary.
    return kv_keyValues(object);
}

std::optional<qx::Data> KVKeyValue::kv_JSONData(const Value& object) {
    // Text and bytes are returned as they are, without checking that they hold JSON.
    if (auto s = object.string()) return qx::dataFromString(*s);
    if (auto d = object.data()) return *d;
    Value json = kv_JSONObject(object);
    // Only an array or dictionary is accepted at the top level, so a lone number gives no data.
    if (!json.isArray() && !json.isDictionary()) return std::nullopt;
    auto text = json.toJSON();
    if (!text) return std::nullopt;
    return qx::dataFromString(*text);
}

std::optional<std::string> KVKeyValue::kv_JSONString(const Value& object) {
    if (auto s = object.string()) return *s;
    if (auto d = object.data()) return qx::stringFromData(*d);
    auto data = kv_JSONData(object);
    if (!data) return std::nullopt;
    return qx::stringFromData(*data);
}

Value KVKeyValue::kv_standardValueWithTypeCode(double decimal, std::optional<std::int64_t> integer,
                                               const std::string& code) {
    // The exact integer is preferred because a double cannot hold every integer above 2^53:
    // 9007199254740993 would turn into 9007199254740992. Without one, the decimal is saturated to
    // the range.
    if (code == "q" || code == "l")
        return Value(qx::Number::int64(integer ? *integer : qx::numtext::saturatedInt64(decimal)));
    // A negative integer cannot be cast to unsigned without wrapping, so it takes the saturating
    // route instead. Codes not handled here keep the double.
    if (code == "Q" || code == "L") {
        if (integer && *integer >= 0)
            return Value(qx::Number::uint64(static_cast<std::uint64_t>(*integer)));
        return Value(qx::Number::uint64(qx::numtext::saturatedUInt64(decimal)));
    }
    return Value(decimal);
}
