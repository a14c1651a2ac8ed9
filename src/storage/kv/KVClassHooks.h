/*
 * Builds, for a record class, a table of plain function pointers to the optional hooks it defines,
 * so the mapping can call them at run time without knowing the class's type. `detect` tests each
 * hook at compile time and fills the matching entry with a small wrapper. The table is then looked
 * up as a class extension under the address that `key` returns. `find` searches the superclass
 * chain for one entry, while callers that hold a table test each pointer for null before calling
 * it.
 */
#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"

#include <string>
#include <vector>

// A forward declaration is enough, because the property is only passed by reference here.
class KVProperty;

// The key-value mapping's optional hooks of a record class, found at compile time on the
// record class (static members for class hooks, members for instance hooks) and registered
// with the class by QX_DEFINE_RECORD. A null entry means the class does not implement it.
//
// Class hooks (static):
//   std::vector<std::string> kv_allowedPropertyNames(), kv_ignoredPropertyNames(),
//       kv_allowedCodingPropertyNames(), kv_ignoredCodingPropertyNames();
//   qx::Dictionary kv_replacedKeyFromPropertyName();    // property -> key or list of keys
//   qx::Value kv_replacedKeyFromPropertyName121(const std::string& propertyName);
//   qx::Dictionary kv_objectClassInArray();             // property -> element class name
//   std::string kv_numberLocale();                      // locale of number texts ("de_DE")
// Instance hooks:
//   qx::Value kv_newValueFromOldValue(const qx::Value& oldValue, const KVProperty& property);
//   void kv_didConvertToObjectWithKeyValues(const qx::Dictionary& keyValues);
//   void kv_keyValuesDidFinishConvertingToObject();
//   void kv_keyValuesDidFinishConvertingToObject(const qx::Dictionary& keyValues);
//   void kv_objectDidConvertToKeyValues(qx::Dictionary& keyValues);
//   void kv_objectDidFinishConvertingToKeyValues();
struct KVClassHooks {
    using Names = std::vector<std::string> (*)();
    // The wrappers stored in these fields capture nothing, which is what lets them convert to
    // plain function pointers. The table therefore owns nothing and can be copied freely.
    Names kv_allowedPropertyNames = nullptr;
    Names kv_ignoredPropertyNames = nullptr;
    Names kv_allowedCodingPropertyNames = nullptr;
    Names kv_ignoredCodingPropertyNames = nullptr;
    qx::Dictionary (*kv_replacedKeyFromPropertyName)() = nullptr;
    qx::Value (*kv_replacedKeyFromPropertyName121)(const std::string&) = nullptr;
    qx::Dictionary (*kv_objectClassInArray)() = nullptr;
    std::string (*kv_numberLocale)() = nullptr;

    qx::Value (*kv_newValueFromOldValue)(qx::Object&, const qx::Value&,
                                         const KVProperty&) = nullptr;
    void (*kv_didConvertToObjectWithKeyValues)(qx::Object&, const qx::Dictionary&) = nullptr;
    void (*kv_keyValuesDidFinishConvertingToObject)(qx::Object&) = nullptr;
    // Holds the overload that takes the dictionary. A field can point to one signature only, so
    // the two overloads need separate names here; a class that defines both gets both entries
    // filled.
    void (*kv_keyValuesDidFinishConvertingToObjectWith)(qx::Object&,
                                                        const qx::Dictionary&) = nullptr;
    void (*kv_objectDidConvertToKeyValues)(qx::Object&, qx::Dictionary&) = nullptr;
    void (*kv_objectDidFinishConvertingToKeyValues)(qx::Object&) = nullptr;

    static const void* key() {
        // The address identifies the extension and the value is never read. A static inside an
        // inline member function is one object across the whole program, so registration and
        // lookup agree on the key from any source file.
        static const char k = 0;
        return &k;
    }

    // The first non-null entry along the superclass chain.
    template <class F> static F find(const qx::runtime::ClassInfo* cls, F KVClassHooks::*member) {
        // Each class's own table is tested before its superclass's, so the nearest definition
        // wins. A table whose entry is null does not end the search: if a subclass registers only
        // `kv_numberLocale`, a search for `kv_objectClassInArray` goes on to its parent. A null
        // `cls` gives null.
        for (; cls; cls = cls->superclass())
            if (auto* h = cls->ownExtension<KVClassHooks>(key()); h && h->*member)
                return h->*member;
        return nullptr;
    }

    // A hook counts as present when the call in its `requires` test compiles for T. A misspelled,
    // inaccessible or incompatible hook thus leaves its entry null without a compile error. Normal
    // C++ name lookup applies, so T also picks up hooks inherited from a C++ base.
    template <class T> static KVClassHooks detect() {
        KVClassHooks h;
        if constexpr (requires { T::kv_allowedPropertyNames(); })
            h.kv_allowedPropertyNames = [] {
                // The explicit conversion lets a hook return another type from which the vector
                // can be built, while the pointer's signature stays fixed.
                return std::vector<std::string>(T::kv_allowedPropertyNames());
            };
        if constexpr (requires { T::kv_ignoredPropertyNames(); })
            h.kv_ignoredPropertyNames = [] {
                return std::vector<std::string>(T::kv_ignoredPropertyNames());
            };
        if constexpr (requires { T::kv_allowedCodingPropertyNames(); })
            h.kv_allowedCodingPropertyNames = [] {
                return std::vector<std::string>(T::kv_allowedCodingPropertyNames());
            };
        if constexpr (requires { T::kv_ignoredCodingPropertyNames(); })
            h.kv_ignoredCodingPropertyNames = [] {
                return std::vector<std::string>(T::kv_ignoredCodingPropertyNames());
            };
        if constexpr (requires { T::kv_replacedKeyFromPropertyName(); })
            h.kv_replacedKeyFromPropertyName = [] {
                return qx::Dictionary(T::kv_replacedKeyFromPropertyName());
            };
        if constexpr (requires(const std::string& n) { T::kv_replacedKeyFromPropertyName121(n); })
            h.kv_replacedKeyFromPropertyName121 = [](const std::string& n) {
                return qx::Value(T::kv_replacedKeyFromPropertyName121(n));
            };
        if constexpr (requires { T::kv_objectClassInArray(); })
            h.kv_objectClassInArray = [] { return qx::Dictionary(T::kv_objectClassInArray()); };
        if constexpr (requires { T::kv_numberLocale(); })
            h.kv_numberLocale = [] { return std::string(T::kv_numberLocale()); };
        if constexpr (requires(T & t, const qx::Value& v, const KVProperty& p) {
                          t.kv_newValueFromOldValue(v, p);
                      })
            h.kv_newValueFromOldValue = [](qx::Object& o, const qx::Value& v, const KVProperty& p) {
                // The cast is unchecked, so this wrapper and the other instance wrappers may be
                // called only with an object that really is a T or derives from it.
                return qx::Value(static_cast<T&>(o).kv_newValueFromOldValue(v, p));
            };
        if constexpr (requires(T & t, const qx::Dictionary& d) {
                          t.kv_didConvertToObjectWithKeyValues(d);
                      })
            h.kv_didConvertToObjectWithKeyValues = [](qx::Object& o, const qx::Dictionary& d) {
                static_cast<T&>(o).kv_didConvertToObjectWithKeyValues(d);
            };
        if constexpr (requires(T & t) { t.kv_keyValuesDidFinishConvertingToObject(); })
            h.kv_keyValuesDidFinishConvertingToObject = [](qx::Object& o) {
                static_cast<T&>(o).kv_keyValuesDidFinishConvertingToObject();
            };
        // Tested apart from the version without arguments. A subclass that declares just one of
        // the overloads hides the inherited other one, unless it brings that in with a using
        // declaration.
        if constexpr (requires(T & t, const qx::Dictionary& d) {
                          t.kv_keyValuesDidFinishConvertingToObject(d);
                      })
            h.kv_keyValuesDidFinishConvertingToObjectWith = [](qx::Object& o,
                                                               const qx::Dictionary& d) {
                static_cast<T&>(o).kv_keyValuesDidFinishConvertingToObject(d);
            };
        if constexpr (requires(T & t, qx::Dictionary & d) { t.kv_objectDidConvertToKeyValues(d); })
            h.kv_objectDidConvertToKeyValues = [](qx::Object& o, qx::Dictionary& d) {
                static_cast<T&>(o).kv_objectDidConvertToKeyValues(d);
            };
        if constexpr (requires(T & t) { t.kv_objectDidFinishConvertingToKeyValues(); })
            h.kv_objectDidFinishConvertingToKeyValues = [](qx::Object& o) {
                static_cast<T&>(o).kv_objectDidFinishConvertingToKeyValues();
            };
        return h;
    }
};
