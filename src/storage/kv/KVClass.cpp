/*
 * Works out for a class which properties are mapped, under which keys, with which element classes
 * and value filter. Settings come from hooks and from values attached to the class or its
 * superclasses. Property lists and name totals are cached by class name under one lock, finished
 * mappings by class pointer under a second. A setup call stores its setting under the first lock,
 * clears the cache it affects and then drops the mappings, so the next mapping() call rebuilds
 * from the new settings. The two locks are taken one after the other, not nested.
 */
#include "storage/kv/KVClass.h"

#include "storage/kv/KVClassHooks.h"
#include "storage/kv/KVFoundation.h"

#include <algorithm>
#include <any>
#include <mutex>
#include <unordered_map>

using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// Keys of the configuration attached to classes.
enum class ListKind { Allowed = 0, Ignored = 1, AllowedCoding = 2, IgnoredCoding = 3 };
// Only the addresses of these constants matter: each is a distinct key for a class's attached
// values. The list keys are indexed by ListKind.
const char kListKeys[4] = {};
const char kReplacedKeyMapKey = 0;
const char kReplacedKeyBlockKey = 0;
const char kObjectClassInArrayKey = 0;
const char kNewValueBlockKey = 0;

struct Caches {
    std::mutex lock; // the process-wide lock of the mapping's caches
    std::unordered_map<std::string, std::vector<KVProperty*>> properties;
    std::unordered_map<std::string, std::vector<std::string>> totals[4];
    // Guards mappings only; lock guards the other tables and the reading and writing of attached
    // settings.
    std::mutex mappingLock;
    // Shared ownership lets a caller go on using a mapping after dropMappings has emptied this
    // table.
    std::unordered_map<const ClassInfo*, std::shared_ptr<const KVClass::Mapping>> mappings;
};

// Created on first use and never deleted, so it still exists while other statics are being
// destroyed.
Caches& caches() {
    static Caches* c = new Caches();
    return *c;
}

void dropMappings() {
    std::lock_guard lock(caches().mappingLock);
    caches().mappings.clear();
}

// Gives null when nothing is attached or the type differs. The result points into the any, so
// callers keep that any in a local variable for as long as they use it.
template <class T> const T* attached(const std::any& a) {
    return std::any_cast<T>(&a);
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The member table must stay in the order of ListKind, whose value is its index.
std::vector<std::string> namesFromHook(const ClassInfo& cls, ListKind kind) {
    KVClassHooks::Names KVClassHooks::*members[4] = {
        &KVClassHooks::kv_allowedPropertyNames, &KVClassHooks::kv_ignoredPropertyNames,
        &KVClassHooks::kv_allowedCodingPropertyNames, &KVClassHooks::kv_ignoredCodingPropertyNames};
    auto hook = KVClassHooks::find(&cls, members[static_cast<int>(kind)]);
    return hook ? hook() : std::vector<std::string>{};
}

// Caller holds caches().lock.
std::vector<std::string> totalLocked(const ClassInfo& cls, ListKind kind) {
    auto& table = caches().totals[static_cast<int>(kind)];
    auto it = table.find(cls.name());
    if (it != table.end()) return it->second;
    // Hook names come first, then the lists attached from cls upwards, skipping names already
    // present: hook {a, b}, class {b, c} and superclass {c, d} give a, b, c, d.
    std::vector<std::string> total = namesFromHook(cls, kind);
    for (const ClassInfo* c = &cls; c; c = c->superclass()) {
        std::any a = c->attachedValue(&kListKeys[static_cast<int>(kind)]);
        if (auto list = attached<std::vector<std::string>>(a))
            for (const auto& n : *list)
                if (!contains(total, n)) total.push_back(n);
    }
    table.emplace(cls.name(), total);
    return total;
}

std::vector<std::string> total(const ClassInfo& cls, ListKind kind) {
    std::lock_guard lock(caches().lock);
    return totalLocked(cls, kind);
}

void setupList(const ClassInfo& cls, ListKind kind, const KVClass::NamesBlock& block) {
    {
        std::lock_guard lock(caches().lock);
        const void* key = &kListKeys[static_cast<int>(kind)];
        // The block runs once, here, and its result is what gets stored. It runs under a lock that
        // is not recursive, so it must not call KVClass methods that take the lock.
        if (block)
            cls.setAttachedValue(key, block());
        else
            cls.removeAttachedValue(key);
        // The whole table for this kind goes, not just the entry of cls, because the totals of
        // subclasses include this list too.
        caches().totals[static_cast<int>(kind)].clear();
    }
    dropMappings();
}

// Caller holds caches().lock, and the hooks and blocks run under it. The per-name hook is asked
// first, then per-name blocks from cls upwards, then the dictionary hook, then attached
// dictionaries; without any answer the key is the property's own name.
Value keyLocked(const ClassInfo& cls, const std::string& name) {
    Value key;
    if (auto hook = KVClassHooks::find(&cls, &KVClassHooks::kv_replacedKeyFromPropertyName121))
        key = hook(name);
    if (key.isNilOrNull()) {
        for (const ClassInfo* c = &cls; c; c = c->superclass()) {
            std::any a = c->attachedValue(&kReplacedKeyBlockKey);
            if (auto block = attached<KVClass::ReplacedKeyBlock>(a)) {
                key = (*block)(name);
                if (!key.isNilOrNull()) break;
            }
        }
    }
    // An answer equal to the property's name counts as no replacement, so the dictionaries are
    // still asked: if the per-name hook returns "ident" for "ident" and a dictionary maps it to
    // "id", the key is "id".
    auto differs = [&](const Value& k) {
        return !k.isNilOrNull() && !(k.isString() && *k.string() == name);
    };
    if (!differs(key)) {
        if (auto hook = KVClassHooks::find(&cls, &KVClassHooks::kv_replacedKeyFromPropertyName)) {
            Value k = hook().get(name);
            if (!k.isNilOrNull()) key = k;
        }
    }
    if (!differs(key)) {
        for (const ClassInfo* c = &cls; c; c = c->superclass()) {
            std::any a = c->attachedValue(&kReplacedKeyMapKey);
            if (auto map = attached<qx::Dictionary>(a)) {
                Value k = map->get(name);
                if (differs(k)) {
                    key = k;
                    break;
                }
            }
        }
    }
    return key.isNilOrNull() ? Value(name) : key;
}

const ClassInfo* classFromEntry(const Value& v) {
    if (auto s = v.string()) return ClassInfo::classFromString(*s);
    return nullptr;
}

// Caller holds caches().lock. An entry that yields no class does not end the search; the next
// superclass is asked.
const ClassInfo* objectClassInArrayLocked(const ClassInfo& cls, const std::string& name) {
    if (auto hook = KVClassHooks::find(&cls, &KVClassHooks::kv_objectClassInArray)) {
        if (auto c = classFromEntry(hook().get(name))) return c;
    }
    for (const ClassInfo* c = &cls; c; c = c->superclass()) {
        std::any a = c->attachedValue(&kObjectClassInArrayKey);
        if (auto map = attached<qx::Dictionary>(a))
            if (auto found = classFromEntry(map->get(name))) return found;
    }
    return nullptr;
}

// Caller holds caches().lock. The list runs from the properties of cls up to those of its topmost
// class below the foundation classes.
std::vector<KVProperty*> propertiesLocked(const ClassInfo& cls) {
    auto& cache = caches().properties;
    if (auto it = cache.find(cls.name()); it != cache.end()) return it->second;
    std::vector<KVProperty*> list;
    KVClass::kv_enumerateClasses(cls, [&](const ClassInfo& c, bool&) {
        for (const auto& info : c.properties()) {
            KVProperty* p = KVProperty::cachedPropertyWithProperty(&info);
            if (KVFoundation::isClassFromFoundation(p->srcClass())) continue;
            if (KVFoundation::isFromNSObjectProtocolProperty(p->name())) continue;
            p->setSrcClass(&c);
            // Key and element class are looked up for cls, not for the declaring class c, and
            // stored under cls. So a subclass can rename an inherited property without changing
            // its superclass's mapping.
            p->setOriginKey(keyLocked(cls, p->name()), cls);
            const ClassInfo* element = objectClassInArrayLocked(cls, p->name());
            // A member typed as a list of records names its element class itself.
            if (!element) element = info.elementClass();
            p->setObjectClassInArray(element, cls);
            list.push_back(p);
        }
    });
    cache.emplace(cls.name(), list);
    return list;
}

} // namespace

std::vector<KVProperty*> KVClass::kv_properties(Cls cls) {
    std::lock_guard lock(caches().lock);
    return propertiesLocked(cls);
}

void KVClass::kv_enumerateProperties(Cls cls, const PropertyVisitor& visitor) {
    bool stop = false;
    // The loop walks a copy with the lock already released, so a visitor may call back into
    // KVClass.
    for (KVProperty* p : kv_properties(cls)) {
        visitor(p, stop);
        if (stop) break;
    }
}

// Starts with cls itself and ends before the first foundation class. It takes no lock, which lets
// propertiesLocked call it while holding one.
void KVClass::kv_enumerateClasses(Cls cls, const ClassVisitor& visitor) {
    bool stop = false;
    for (const ClassInfo* c = &cls; c && !stop; c = c->superclass()) {
        if (KVFoundation::isClassFromFoundation(c)) break;
        visitor(*c, stop);
    }
}

void KVClass::kv_enumerateAllClasses(Cls cls, const ClassVisitor& visitor) {
    bool stop = false;
    for (const ClassInfo* c = &cls; c && !stop; c = c->superclass())
        visitor(*c, stop);
}

Value KVClass::kv_propertyKey(Cls cls, const std::string& propertyName) {
    std::lock_guard lock(caches().lock);
    return keyLocked(cls, propertyName);
}

const ClassInfo* KVClass::kv_propertyObjectClassInArray(Cls cls, const std::string& propertyName) {
    std::lock_guard lock(caches().lock);
    return objectClassInArrayLocked(cls, propertyName);
}

// A hook decides alone, even if it returns nil. Otherwise the block of the nearest class that has
// one is used, and with neither the old value comes back unchanged.
Value KVClass::kv_getNewValueFromObject(qx::Object& object, const Value& oldValue,
                                        const KVProperty& property) {
    const ClassInfo* cls = ClassInfo::of(object);
    if (auto hook = KVClassHooks::find(cls, &KVClassHooks::kv_newValueFromOldValue))
        return hook(object, oldValue, property);
    NewValueBlock block;
    {
        std::lock_guard lock(caches().lock);
        for (const ClassInfo* c = cls; c && !block; c = c->superclass()) {
            std::any a = c->attachedValue(&kNewValueBlockKey);
            // The block is copied out and called after the lock is released, so unlike the key
            // blocks it may use KVClass methods that lock.
            if (auto b = attached<NewValueBlock>(a)) block = *b;
        }
    }
    return block ? block(object, oldValue, property) : oldValue;
}

std::vector<std::string> KVClass::kv_totalAllowedPropertyNames(Cls cls) {
    return total(cls, ListKind::Allowed);
}
std::vector<std::string> KVClass::kv_totalIgnoredPropertyNames(Cls cls) {
    return total(cls, ListKind::Ignored);
}
std::vector<std::string> KVClass::kv_totalAllowedCodingPropertyNames(Cls cls) {
    return total(cls, ListKind::AllowedCoding);
}
std::vector<std::string> KVClass::kv_totalIgnoredCodingPropertyNames(Cls cls) {
    return total(cls, ListKind::IgnoredCoding);
}

void KVClass::kv_setupAllowedPropertyNames(Cls cls, NamesBlock block) {
    setupList(cls, ListKind::Allowed, block);
}
void KVClass::kv_setupIgnoredPropertyNames(Cls cls, NamesBlock block) {
    setupList(cls, ListKind::Ignored, block);
}
void KVClass::kv_setupAllowedCodingPropertyNames(Cls cls, NamesBlock block) {
    setupList(cls, ListKind::AllowedCoding, block);
}
void KVClass::kv_setupIgnoredCodingPropertyNames(Cls cls, NamesBlock block) {
    setupList(cls, ListKind::IgnoredCoding, block);
}

void KVClass::kv_setupReplacedKeyFromPropertyName(Cls cls, DictionaryBlock block) {
    {
        std::lock_guard lock(caches().lock);
        if (block)
            cls.setAttachedValue(&kReplacedKeyMapKey, block());
        else
            cls.removeAttachedValue(&kReplacedKeyMapKey);
        // Property lists hold resolved keys, and those of subclasses may depend on this
        // dictionary, so all of them are cleared.
        caches().properties.clear();
    }
    dropMappings();
}

void KVClass::kv_setupReplacedKeyFromPropertyName121(Cls cls, ReplacedKeyBlock block) {
    {
        std::lock_guard lock(caches().lock);
        // The block itself is stored, not a result: it runs for each property name looked up,
        // under the lock.
        if (block)
            cls.setAttachedValue(&kReplacedKeyBlockKey, block);
        else
            cls.removeAttachedValue(&kReplacedKeyBlockKey);
        caches().properties.clear();
    }
    dropMappings();
}

void KVClass::kv_setupObjectClassInArray(Cls cls, DictionaryBlock block) {
    {
        std::lock_guard lock(caches().lock);
        if (block)
            cls.setAttachedValue(&kObjectClassInArrayKey, block());
        else
            cls.removeAttachedValue(&kObjectClassInArrayKey);
        caches().properties.clear();
    }
    dropMappings();
}

void KVClass::kv_setupNewValueFromOldValue(Cls cls, NewValueBlock block) {
    {
        std::lock_guard lock(caches().lock);
        if (block)
            cls.setAttachedValue(&kNewValueBlockKey, block);
        else
            cls.removeAttachedValue(&kNewValueBlockKey);
    }
    // The property lists hold nothing about value filters and stay; mappings record hasValueFilter
    // and must be rebuilt.
    dropMappings();
}

// Name totals are kept; only their setup calls clear them.
void KVClass::kv_removeCachedProperties() {
    {
        std::lock_guard lock(caches().lock);
        caches().properties.clear();
    }
    dropMappings();
}

// The mapping is built without holding mappingLock, as the calls below take the other lock
// themselves. Two threads may therefore build the same mapping at once; the later store replaces
// the earlier, and each caller keeps its own result.
std::shared_ptr<const KVClass::Mapping> KVClass::mapping(Cls cls) {
    {
        std::lock_guard lock(caches().mappingLock);
        auto it = caches().mappings.find(&cls);
        if (it != caches().mappings.end()) return it->second;
    }
    auto m = std::make_shared<Mapping>();
    for (KVProperty* p : kv_properties(cls))
        m->properties.push_back(
            {p, p->propertyKeysForClass(cls), p->objectClassInArrayForClass(cls)});
    m->allowed = kv_totalAllowedPropertyNames(cls);
    m->ignored = kv_totalIgnoredPropertyNames(cls);
    m->allowedCoding = kv_totalAllowedCodingPropertyNames(cls);
    m->ignoredCoding = kv_totalIgnoredCodingPropertyNames(cls);
    // An empty allowed list admits every property, and ignoring wins over allowing: allowed {a, b}
    // with ignored {b} maps only a. The coding lists play no part here.
    for (auto& mp : m->properties) {
        const std::string& name = mp.property->name();
        mp.mapped =
            (m->allowed.empty() || contains(m->allowed, name)) && !contains(m->ignored, name);
    }
    for (std::size_t i = 0; i < m->properties.size(); ++i) {
        MappedProperty& mp = m->properties[i];
        // Only a mapped property with a single key path of a single dictionary part can be found
        // directly by key. Alternative keys, longer paths and other part types are left out of
        // byPlainKey, whose values are indexes into properties, so that list must keep its order
        // from here on.
        if (!mp.mapped || mp.keys.size() != 1 || mp.keys[0].size() != 1 ||
            mp.keys[0][0].type != KVPropertyKey::KVPropertyKeyTypeDictionary)
            continue;
        // A key listed by two properties stays with the first; the others look it up.
        mp.plainKey = m->byPlainKey.emplace(mp.keys[0][0].name, i).second;
    }
    {
        std::lock_guard lock(caches().lock);
        if (KVClassHooks::find(&cls, &KVClassHooks::kv_newValueFromOldValue))
            m->hasValueFilter = true;
        // Only the presence of a filter is recorded, from cls or a superclass; the filter itself
        // is not run here.
        for (const ClassInfo* c = &cls; c && !m->hasValueFilter; c = c->superclass())
            if (c->attachedValue(&kNewValueBlockKey).has_value()) m->hasValueFilter = true;
    }
    std::lock_guard lock(caches().mappingLock);
    caches().mappings[&cls] = m;
    return m;
}
