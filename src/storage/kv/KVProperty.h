#pragma once
#include "platform/runtime/ClassInfo.h"
#include "storage/kv/KVPropertyKey.h"
#include "storage/kv/KVPropertyType.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// One declared property as the key-value mapping uses it: its name, its decoded type, the
// class that declares it, and per listing class the key paths under which its value is found
// and the class of its array elements (a subclass may configure them differently).
class KVProperty {
public:
    // The one KVProperty of a declared property, made on first use, kept for the process.
    static KVProperty* cachedPropertyWithProperty(const qx::runtime::PropertyInfo* property);

    explicit KVProperty(const qx::runtime::PropertyInfo* property);

    const qx::runtime::PropertyInfo* property() const { return property_; }
    const std::string& name() const { return property_->name; }
    const KVPropertyType& type() const { return *type_; }
    const qx::runtime::ClassInfo* srcClass() const { return srcClass_; }
    void setSrcClass(const qx::runtime::ClassInfo* cls) { srcClass_ = cls; }

    // The value read by key; the null marker when the type cannot be read by key.
    qx::Value valueForObject(const qx::Object& object) const;
    // Writes by key; nothing for a nil value or a type that cannot be written by key.
    void setValue(const qx::Value& value, qx::Object& object) const;

    // A key (string) becomes one key path, a list of keys their non-empty key paths; stored
    // for the class when non-empty. Other values are ignored.
    void setOriginKey(const qx::Value& originKey, const qx::runtime::ClassInfo& cls);
    std::vector<KVKeyPath> propertyKeysForClass(const qx::runtime::ClassInfo& cls) const;
    void setPropertyKeys(std::vector<KVKeyPath> keys, const qx::runtime::ClassInfo& cls);
    const qx::runtime::ClassInfo*
    objectClassInArrayForClass(const qx::runtime::ClassInfo& cls) const;
    void setObjectClassInArray(const qx::runtime::ClassInfo* elementClass,
                               const qx::runtime::ClassInfo& cls);

    // "a.b[0][2].c" -> key a, key b, index 0, index 2, key c; empty for an empty key.
    static KVKeyPath propertyKeysWithStringKey(const std::string& key);

private:
    const qx::runtime::PropertyInfo* property_;
    std::shared_ptr<const KVPropertyType> type_;
    const qx::runtime::ClassInfo* srcClass_ = nullptr;
    mutable std::mutex propertyKeysLock_;
    std::unordered_map<std::string, std::vector<KVKeyPath>> propertyKeysDict_;
    mutable std::mutex objectClassInArrayLock_;
    std::unordered_map<std::string, const qx::runtime::ClassInfo*> objectClassInArrayDict_;
};
