#pragma once
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/PropertyInfo.h"

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qx::runtime {

// Values the layers above keep on every record object (the object-relational mapping's row id,
// the table the object was read from, and whether it is being inserted right now). A copied
// object is a new object: it starts bound to no row, as a fresh object does.
struct ObjectAttachments {
    std::int64_t rowid = 0;
    std::string db_tableName;
    bool db_inserting = false;

    ObjectAttachments() = default;
    ObjectAttachments(const ObjectAttachments&) {}
    ObjectAttachments& operator=(const ObjectAttachments&) { return *this; }
};

// What the program knows about one class at run time: its name, its superclass, its declared
// properties in declaration order, how to make an instance, and values attached to the class.
// Record classes get theirs from QX_OBJECT/QX_DEFINE_CLASS (Declare.h); the platform's base
// classes (NSObject, NSString, NSArray, ...) exist as property-less entries so type codes such
// as @"NSMutableArray" name a class with a superclass chain.
class ClassInfo {
public:
    using Factory = std::shared_ptr<Object> (*)();
    using AttachmentsAccessor = ObjectAttachments* (*)(const Object&);

    ClassInfo(std::string name, const ClassInfo* superclass, bool platformClass);
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& name() const { return name_; }
    // None for the root class.
    const ClassInfo* superclass() const { return superclass_; }
    bool isRoot() const { return superclass_ == nullptr; }
    // One of the platform's base classes (no declared properties of its own).
    bool isPlatformClass() const { return platformClass_; }

    // The properties this class declares itself (not inherited), in declaration order.
    const std::vector<PropertyInfo>& properties() const { return properties_; }
    // A declared property of this class or of a superclass (the nearest wins).
    const PropertyInfo* propertyNamed(std::string_view name) const;
    // True when instances answer the setter of the named property ("setNote_id:").
    bool instancesRespondToSetter(std::string_view propertyName) const;

    // True when other is this class or one of its superclasses.
    bool isSubclassOfClass(const ClassInfo& other) const;

    // A new instance made with the parameterless constructor; none for abstract classes.
    std::shared_ptr<Object> create() const { return factory_ ? factory_() : nullptr; }
    bool canCreate() const { return factory_ != nullptr; }

    // The per-object values of an instance of this class; none when the class keeps none.
    ObjectAttachments* attachments(const Object& object) const {
        return attachments_ ? attachments_(object) : nullptr;
    }

    // Values attached to the class (configuration set at run time). Thread-safe.
    std::any attachedValue(const void* key) const;
    void setAttachedValue(const void* key, std::any value) const;
    void removeAttachedValue(const void* key) const;

    // Extensions: tables the libraries above register for a class while it is set up (hook
    // tables). Set only during set-up, read without a lock afterwards. The nearest class of
    // the superclass chain that has one answers.
    template <class T> const T* extension(const void* key) const {
        for (const ClassInfo* c = this; c; c = c->superclass_) {
            auto it = c->extensions_.find(key);
            if (it != c->extensions_.end()) return std::any_cast<T>(&it->second);
        }
        return nullptr;
    }
    template <class T> const T* ownExtension(const void* key) const {
        auto it = extensions_.find(key);
        return it == extensions_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    void setExtension(const void* key, std::any value) { extensions_[key] = std::move(value); }

    // Set-up, used by the declaration macros before the class is published.
    void setProperties(std::vector<PropertyInfo> properties) {
        properties_ = std::move(properties);
    }
    void setFactory(Factory factory) { factory_ = factory; }
    void setAttachmentsAccessor(AttachmentsAccessor accessor) { attachments_ = accessor; }

    // The root class ("NSObject"), which qx::Object stands for.
    static const ClassInfo& root();
    // The class of an object: by its dynamic type, else by its className(); none when the
    // object's class was never declared.
    static const ClassInfo* of(const Object& object);
    // A class by name (declared classes and the platform's base classes); none when unknown.
    static const ClassInfo* classFromString(std::string_view name);
    // Publishes a class under its name and C++ type. A second class of the same name is
    // refused (logged) and the first one stays.
    static void registerClass(const ClassInfo& info, std::type_index type);

private:
    std::string name_;
    const ClassInfo* superclass_;
    bool platformClass_;
    std::vector<PropertyInfo> properties_;
    Factory factory_ = nullptr;
    AttachmentsAccessor attachments_ = nullptr;
    std::unordered_map<const void*, std::any> extensions_;
    mutable std::mutex attachedMutex_;
    mutable std::unordered_map<const void*, std::any> attached_;
};

// Free-function spellings of the class look-ups.
inline const ClassInfo* classFromString(std::string_view name) {
    return ClassInfo::classFromString(name);
}
inline const ClassInfo* classOf(const Object& object) {
    return ClassInfo::of(object);
}

// True when the value is an instance of cls or of a subclass: strings are NSString (and
// NSMutableString, NSURL), numbers NSNumber (NSValue, NSDecimalNumber), bytes NSData, dates
// NSDate, arrays NSArray, dictionaries NSDictionary, the null marker NSNull, objects their
// declared class; everything is an NSObject except nil.
bool isKindOfClass(const Value& value, const ClassInfo& cls);

// The per-object values of an object (none for objects of undeclared classes).
ObjectAttachments* attachmentsOf(const Object& object);

} // namespace qx::runtime
