/*
 * Moves values between a record and its properties by key, and keeps per class the key paths and
 * array element class set for a property. A key text or list enters through setOriginKey, is cut
 * into steps by propertyKeysWithStringKey and stored by setPropertyKeys, where
 * propertyKeysForClass finds it. Cached instances are shared by the whole process, so each map has
 * its own lock. Entries go by the exact class name, with no walk up to a superclass.
 */
#include "storage/kv/KVProperty.h"

#include "platform/foundation/Log.h"

using qx::Value;
using qx::runtime::ClassInfo;
using qx::runtime::PropertyInfo;

KVProperty* KVProperty::cachedPropertyWithProperty(const PropertyInfo* property) {
    if (!property) return nullptr;
    static std::mutex mutex;
    static std::unordered_map<const PropertyInfo*, std::unique_ptr<KVProperty>> properties;
    // Held through the construction, so two threads asking for the same property get one object.
    // The map may rehash later, but the unique_ptr keeps the returned address valid.
    std::lock_guard lock(mutex);
    auto& slot = properties[property];
    if (!slot) slot = std::make_unique<KVProperty>(property);
    return slot.get();
}

KVProperty::KVProperty(const PropertyInfo* property) : property_(property) {
    // Resolving the class first makes sure a nested record class is registered by name.
    property->objectClass();
    // The type looks its class up by name while it is built and is then cached for that code, so a
    // class registered later would stay unknown to it.
    type_ = KVPropertyType::cachedTypeWithCode(property->typeCode);
}

Value KVProperty::valueForObject(const qx::Object& object) const {
    if (type_->KVCDisabled()) return Value::null();
    return property_->get(object);
}

// A nil value leaves the property as it was, and a write that fails is only logged; the caller
// gets no sign of it.
void KVProperty::setValue(const Value& value, qx::Object& object) const {
    if (type_->KVCDisabled() || value.isNil()) return;
    if (!property_->set(object, value)) qx::Log::write("你有set方法没实现，key:" + name());
}

KVKeyPath KVProperty::propertyKeysWithStringKey(const std::string& key) {
    KVKeyPath path;
    if (key.empty()) return path;
    std::size_t start = 0;
    // The bound includes key.size() so that a trailing dot still yields a last, empty part: "a."
    // becomes key a and an empty key.
    while (start <= key.size()) {
        std::size_t dot = key.find('.', start);
        std::string part =
            key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::size_t bracket = part.find('[');
        if (bracket == std::string::npos) {
            path.emplace_back(part, KVPropertyKey::KVPropertyKeyTypeDictionary);
        } else {
            // A part that starts with the bracket, such as "[0]", adds index steps only, with no
            // empty key before them.
            if (bracket > 0)
                path.emplace_back(part.substr(0, bracket),
                                  KVPropertyKey::KVPropertyKeyTypeDictionary);
            std::string rest;
            for (char c : part.substr(bracket))
                if (c != '[') rest += c;
            // "0]2]" -> pieces "0", "2", "": every piece but the last is an index.
            std::vector<std::string> pieces;
            std::size_t s = 0;
            for (;;) {
                std::size_t e = rest.find(']', s);
                pieces.push_back(
                    rest.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            // Text after the last "]" is dropped, and so is an index that is never closed: "b[0]x"
            // gives b and 0, "b[0" gives b alone.
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                path.emplace_back(pieces[i], KVPropertyKey::KVPropertyKeyTypeArray);
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return path;
}

void KVProperty::setOriginKey(const Value& originKey, const ClassInfo& cls) {
    std::vector<KVKeyPath> keys;
    if (auto s = originKey.string()) {
        KVKeyPath path = propertyKeysWithStringKey(*s);
        if (!path.empty()) keys.push_back(std::move(path));
    } else if (auto a = originKey.array()) {
        for (const Value& k : *a) {
            if (!k.isString()) continue;
            KVKeyPath path = propertyKeysWithStringKey(*k.string());
            if (!path.empty()) keys.push_back(std::move(path));
        }
    } else {
        return;
    }
    setPropertyKeys(std::move(keys), cls);
}

std::vector<KVKeyPath> KVProperty::propertyKeysForClass(const ClassInfo& cls) const {
    // The paths are returned as a copy, so the caller can walk them after the lock is released
    // while another thread replaces the entry.
    std::lock_guard lock(propertyKeysLock_);
    auto it = propertyKeysDict_.find(cls.name());
    return it == propertyKeysDict_.end() ? std::vector<KVKeyPath>{} : it->second;
}

void KVProperty::setPropertyKeys(std::vector<KVKeyPath> keys, const ClassInfo& cls) {
    // An empty list does not clear anything: the paths stored earlier for the class stay in force.
    if (keys.empty()) return;
    std::lock_guard lock(propertyKeysLock_);
    propertyKeysDict_[cls.name()] = std::move(keys);
}

const ClassInfo* KVProperty::objectClassInArrayForClass(const ClassInfo& cls) const {
    std::lock_guard lock(objectClassInArrayLock_);
    auto it = objectClassInArrayDict_.find(cls.name());
    return it == objectClassInArrayDict_.end() ? nullptr : it->second;
}

void KVProperty::setObjectClassInArray(const ClassInfo* elementClass, const ClassInfo& cls) {
    if (!elementClass) return;
    std::lock_guard lock(objectClassInArrayLock_);
    objectClassInArrayDict_[cls.name()] = elementClass;
}
