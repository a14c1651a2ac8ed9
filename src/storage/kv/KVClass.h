#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/kv/KVProperty.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The key-value mapping's class operations available on every class: the list of mapped
// properties (own first, then inherited, up to the first platform base class), each
// property's key paths and array element class, and the per-class configuration (allowed and
// ignored names, key replacement, element classes, a value filter), all cached per class.
//
// One process-wide lock guards the caches and the set-up operations; it is not re-entrant, so
// a class's configuration hooks must not call the set-up operations.
class KVClass {
public:
    using Cls = const qx::runtime::ClassInfo&;
    using ClassVisitor = std::function<void(Cls, bool& stop)>;
    using PropertyVisitor = std::function<void(KVProperty*, bool& stop)>;
    using NamesBlock = std::function<std::vector<std::string>()>;
    using DictionaryBlock = std::function<qx::Dictionary()>;
    using ReplacedKeyBlock = std::function<qx::Value(const std::string& propertyName)>;
    using NewValueBlock =
        std::function<qx::Value(qx::Object& object, const qx::Value& oldValue, const KVProperty&)>;

    static std::vector<KVProperty*> kv_properties(Cls cls);
    static void kv_enumerateProperties(Cls cls, const PropertyVisitor& visitor);
    // The class, then each superclass, ending before the first platform base class.
    static void kv_enumerateClasses(Cls cls, const ClassVisitor& visitor);
    // The class and every superclass up to and including the root class.
    static void kv_enumerateAllClasses(Cls cls, const ClassVisitor& visitor);

    // The key (a string or a list of strings) of a property for this class.
    static qx::Value kv_propertyKey(Cls cls, const std::string& propertyName);
    static const qx::runtime::ClassInfo*
    kv_propertyObjectClassInArray(Cls cls, const std::string& propertyName);
    // The value filter's answer for a value about to be written (the value itself without one).
    static qx::Value kv_getNewValueFromObject(qx::Object& object, const qx::Value& oldValue,
                                              const KVProperty& property);

    static std::vector<std::string> kv_totalAllowedPropertyNames(Cls cls);
    static std::vector<std::string> kv_totalIgnoredPropertyNames(Cls cls);
    static std::vector<std::string> kv_totalAllowedCodingPropertyNames(Cls cls);
    static std::vector<std::string> kv_totalIgnoredCodingPropertyNames(Cls cls);

    // Set-up: a null block removes the stored configuration.
    static void kv_setupAllowedPropertyNames(Cls cls, NamesBlock block);
    static void kv_setupIgnoredPropertyNames(Cls cls, NamesBlock block);
    static void kv_setupAllowedCodingPropertyNames(Cls cls, NamesBlock block);
    static void kv_setupIgnoredCodingPropertyNames(Cls cls, NamesBlock block);
    static void kv_setupReplacedKeyFromPropertyName(Cls cls, DictionaryBlock block);
    static void kv_setupReplacedKeyFromPropertyName121(Cls cls, ReplacedKeyBlock block);
    static void kv_setupObjectClassInArray(Cls cls, DictionaryBlock block);
    static void kv_setupNewValueFromOldValue(Cls cls, NewValueBlock block);
    static void kv_removeCachedProperties();

    // What one conversion needs of a class, gathered once (rebuilt after any set-up).
    struct MappedProperty {
        KVProperty* property;
        std::vector<KVKeyPath> keys;
        const qx::runtime::ClassInfo* elementClass;
        // Whether the allowed and ignored names let the property be read and written.
        bool mapped = true;
        // Whether the property is read by one plain dictionary key listed in `byPlainKey`.
        bool plainKey = false;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };
    struct Mapping {
        std::vector<MappedProperty> properties;
        std::vector<std::string> allowed, ignored, allowedCoding, ignoredCoding;
        bool hasValueFilter = false;
        // The mapped properties read by one plain key (no path, no alternatives), by that key
        // (the first property listing it): a conversion walks the dictionary's entries once
        // against this table instead of looking each property up in the dictionary.
        std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> byPlainKey;
    };
    static std::shared_ptr<const Mapping> mapping(Cls cls);
};
