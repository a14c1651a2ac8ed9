#pragma once
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qx::runtime {

class ClassInfo;

// One declared property of a class: its name, its type code as the runtime spells it ("q",
// "c", "B", "d", "f", "i", "@", @"NSString", @"NSMutableArray", @"QXFolderModel", ...), whether
// it is read-only, and its accessors over Value. A property without a setter is one whose
// instances do not answer "set<Name>:".
struct PropertyInfo {
    using Getter = std::function<Value(const Object&)>;
    using Setter = std::function<void(Object&, const Value&)>;
    using ClassFn = const ClassInfo& (*)();
    // A member's value seen in place, without boxing it into a Value (text by reference), for
    // writers that bind many objects' values at once. None for other member types.
    struct View {
        enum class Kind { None, Text, Integer, Real };
        Kind kind = Kind::None;
        const std::string* text = nullptr;
        std::int64_t integer = 0;
        double real = 0;
    };
    using Viewer = std::function<View(const Object&)>;

    std::string name;
    std::string typeCode;
    bool readOnly = false;
    Getter getter;
    Setter setter;
    // Set for a text, signed integer or double data member whose getter is the member itself;
    // replacing the getter drops it.
    Viewer viewer;
    // For a property holding records (or an array of records): their class, asked lazily so
    // classes may refer to each other.
    ClassFn objectClassFn = nullptr;
    ClassFn elementClassFn = nullptr;

    // The runtime's attribute text: "T" + type code, ",R" when read-only, ",N,V_" + name.
    std::string attributes() const;
    bool respondsToSetter() const { return static_cast<bool>(setter); }
    // The class named by an object type code (@"Name"), or none.
    const ClassInfo* objectClass() const;
    // The element class of an array-of-records property, or none.
    const ClassInfo* elementClass() const;

    // Reads the value (nil without a getter).
    Value get(const Object& object) const { return getter ? getter(object) : Value(); }
    // Writes the value; false (nothing written) without a setter.
    bool set(Object& object, const Value& value) const {
        if (!setter) return false;
        setter(object, value);
        return true;
    }

    // Modifiers for declarations: QX_PROPERTY(flag).withCode("c").
    PropertyInfo withCode(std::string code) && {
        typeCode = std::move(code);
        return std::move(*this);
    }
    // Read-only and without a setter; chain withSetter() after it for a read-only property
    // whose instances still answer the setter.
    PropertyInfo asReadOnly() && {
        readOnly = true;
        setter = nullptr;
        return std::move(*this);
    }
    PropertyInfo withValueSetter(Setter s) && {
        setter = std::move(s);
        return std::move(*this);
    }
    PropertyInfo withValueGetter(Getter g) && {
        getter = std::move(g);
        viewer = nullptr;
        return std::move(*this);
    }
    PropertyInfo withElementClass(ClassFn fn) && {
        elementClassFn = fn;
        return std::move(*this);
    }
    // Typed accessors, converted through ValueTraits (Declare.h).
    template <class T, class Arg> PropertyInfo withSetter(void (T::*fn)(Arg)) &&;
    template <class T, class R> PropertyInfo withGetter(R (T::*fn)() const) &&;
};

} // namespace qx::runtime
