/*
 * Keeps the process-wide table of classes and answers questions about them. The table is built on
 * first use with the platform's entries, and registerClass() then adds declared classes under both
 * name and C++ type. An object is resolved by its dynamic type first and by its className()
 * second, while inheritance questions walk the superclass pointers. Plain values have no class of
 * their own, so isKindOfClass() matches them against fixed lists.
 */
#include "platform/runtime/ClassInfo.h"

#include "platform/foundation/Log.h"

#include <shared_mutex>

namespace qx::runtime {

namespace {

// The registry of classes by name and by C++ type. Written while classes load, read often.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<std::string, const ClassInfo*> byName;
    std::unordered_map<std::type_index, const ClassInfo*> byType;
    // These pointers are set only in the constructor, so root() and isKindOfClass() read them
    // without the mutex.
    const ClassInfo* root = nullptr;
    // Common base classes, looked up by isKindOfClass.
    const ClassInfo *string = nullptr, *mutableString = nullptr, *url = nullptr, *value = nullptr,
                    *number = nullptr, *decimal = nullptr, *data = nullptr, *mutableData = nullptr,
                    *date = nullptr, *array = nullptr, *mutableArray = nullptr,
                    *dictionary = nullptr, *mutableDictionary = nullptr, *null = nullptr;

    // Platform entries go into byName only, so an object reaches one through its className(), not
    // its C++ type. A superclass must be added before its subclasses, since operator[] on a
    // missing name would yield null.
    Registry() {
        auto add = [this](const char* name, const ClassInfo* super) {
            auto* c = new ClassInfo(name, super, true);
            byName.emplace(name, c);
            return c;
        };
        root = add("NSObject", nullptr);
        string = add("NSString", root);
        mutableString = add("NSMutableString", string);
        add("NSAttributedString", root);
        add("NSMutableAttributedString", byName["NSAttributedString"]);
        url = add("NSURL", root);
        value = add("NSValue", root);
        number = add("NSNumber", value);
        decimal = add("NSDecimalNumber", number);
        data = add("NSData", root);
        mutableData = add("NSMutableData", data);
        date = add("NSDate", root);
        array = add("NSArray", root);
        mutableArray = add("NSMutableArray", array);
        dictionary = add("NSDictionary", root);
        mutableDictionary = add("NSMutableDictionary", dictionary);
        add("NSSet", root);
        add("NSMutableSet", byName["NSSet"]);
        add("NSError", root);
        null = add("NSNull", root);
        add("NSManagedObject", root);
        // Classes of the colour and image values (column kinds of the mapping).
        add("NSColor", root);
        add("NSImage", root);
    }
};

// Created on first call, because classes register from static initialisers in other source files
// whose order is not fixed. It is never deleted, so look-ups during process exit still find it.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

} // namespace

ClassInfo::ClassInfo(std::string name, const ClassInfo* superclass, bool platformClass)
    : name_(std::move(name)), superclass_(superclass), platformClass_(platformClass) {}

// The result points into the declaring class's own vector; calling setProperties() on that class
// again would leave it dangling.
const PropertyInfo* ClassInfo::propertyNamed(std::string_view name) const {
    for (const ClassInfo* c = this; c; c = c->superclass_)
        for (const auto& p : c->properties_)
            if (p.name == name) return &p;
    return nullptr;
}

// Only the nearest declaration is asked, so a subclass redeclaring a property decides the answer
// for its instances.
bool ClassInfo::instancesRespondToSetter(std::string_view propertyName) const {
    const PropertyInfo* p = propertyNamed(propertyName);
    return p && p->respondsToSetter();
}

bool ClassInfo::isSubclassOfClass(const ClassInfo& other) const {
    for (const ClassInfo* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

// Returns a copy, usable after the lock is released, or an empty any when the key is absent.
// Superclasses are not consulted, unlike with extension().
std::any ClassInfo::attachedValue(const void* key) const {
    std::lock_guard lock(attachedMutex_);
    auto it = attached_.find(key);
    return it == attached_.end() ? std::any() : it->second;
}

void ClassInfo::setAttachedValue(const void* key, std::any value) const {
    std::lock_guard lock(attachedMutex_);
    attached_[key] = std::move(value);
}

void ClassInfo::removeAttachedValue(const void* key) const {
    std::lock_guard lock(attachedMutex_);
    attached_.erase(key);
}

const ClassInfo& ClassInfo::root() {
    return *registry().root;
}

const ClassInfo* ClassInfo::of(const Object& object) {
    // Objects of one class tend to come in runs (rows, batches): remember the last answer.
    thread_local const std::type_info* lastType = nullptr;
    thread_local const ClassInfo* lastClass = nullptr;
    const std::type_info& type = typeid(object);
    // Comparing addresses suffices: a second type_info for the same type would merely miss here
    // and go to the map. The remembered class stays valid because byType entries are never
    // replaced or erased.
    if (lastType == &type) return lastClass;
    Registry& r = registry();
    {
        // The inner scope releases this lock before classFromString() below takes the same mutex,
        // which a thread must not lock twice.
        std::shared_lock lock(r.mutex);
        auto it = r.byType.find(std::type_index(type));
        if (it != r.byType.end()) {
            lastType = &type;
            lastClass = it->second;
            return it->second;
        }
    }
    // A subclass that declared nothing itself answers its nearest declared class's name.
    return classFromString(object.className());
}

const ClassInfo* ClassInfo::classFromString(std::string_view name) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second;
}

// Only the address of info is kept, so it must live as long as the process.
void ClassInfo::registerClass(const ClassInfo& info, std::type_index type) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto [it, inserted] = r.byName.emplace(info.name(), &info);
    // Registering the same ClassInfo again passes. A different one under a taken name is left out
    // of byType too, so its objects are resolved through className().
    if (!inserted && it->second != &info) {
        Log::write("runtime: a second class named " + info.name() + " was not registered");
        return;
    }
    r.byType.emplace(type, &info);
}

bool isKindOfClass(const Value& value, const ClassInfo& cls) {
    Registry& r = registry();
    if (value.isNil()) return false;
    // Answered before the kinds are examined, so even an object of an undeclared class counts as
    // an NSObject.
    if (&cls == r.root) return true;
    auto any = [&](std::initializer_list<const ClassInfo*> classes) {
        for (auto* c : classes)
            if (c == &cls) return true;
        return false;
    };
    // The lists decide here, not the superclass chain: a string matches NSURL although that entry
    // descends directly from NSObject, but it does not match NSAttributedString.
    switch (value.kind()) {
    case Value::Kind::String:
        return any({r.string, r.mutableString, r.url});
    case Value::Kind::Number:
        return any({r.value, r.number, r.decimal});
    case Value::Kind::Data:
        return any({r.data, r.mutableData});
    case Value::Kind::Date:
        return any({r.date});
    case Value::Kind::Array:
        return any({r.array, r.mutableArray});
    case Value::Kind::Dictionary:
        return any({r.dictionary, r.mutableDictionary});
    case Value::Kind::Null:
        return any({r.null});
    case Value::Kind::Object: {
        const auto& o = *value.object();
        // A null object pointer or an undeclared class gives no ClassInfo, and the answer is
        // false.
        const ClassInfo* c = o ? ClassInfo::of(*o) : nullptr;
        return c && c->isSubclassOfClass(cls);
    }
    default:
        return false;
    }
}

// If className() led to a declared base class, that base's accessor still fits, as it casts the
// object to the base. Platform entries have no accessor and give null.
ObjectAttachments* attachmentsOf(const Object& object) {
    const ClassInfo* c = ClassInfo::of(object);
    return c ? c->attachments(object) : nullptr;
}

} // namespace qx::runtime
