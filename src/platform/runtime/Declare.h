#pragma once
// Declaring a class's properties for the run-time property list. See docs/runtime.md.
//
//   // Note.h
//   class Note : public qx::Object {
//       QX_OBJECT(Note, qx::Object)
//   public:
//       std::string note_id;
//       std::int64_t update_at = 0;
//       signed char isLocal = 0;            // "c", the platform's flag byte
//       std::vector<std::string> picture_array;
//   };
//
//   // Note.cpp
//   QX_DEFINE_CLASS(Note,
//       QX_PROPERTY(note_id),
//       QX_PROPERTY(update_at),
//       QX_PROPERTY(isLocal),
//       QX_PROPERTY(picture_array).withCode("@\"NSMutableArray\""))
#include "platform/runtime/ClassInfo.h"
#include "platform/runtime/ValueTraits.h"
#include "platform/runtime/ValueTraitsKinds.h"

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#define QX_RUNTIME_CONCAT_INNER(a, b) a##b
#define QX_RUNTIME_CONCAT(a, b) QX_RUNTIME_CONCAT_INNER(a, b)

// In the class body: names the class and its superclass (qx::Object or another declared
// class). Leaves the access at public.
#define QX_OBJECT(ClassName, SuperName)                                                            \
public:                                                                                            \
    using QxSuper = SuperName;                                                                     \
    static constexpr const char* qxClassName = #ClassName;                                         \
    static const ::qx::runtime::ClassInfo& staticClass();                                          \
    std::string className() const override;                                                        \
    mutable ::qx::runtime::ObjectAttachments qx_attachments_;

// In one source file: the declared properties, in order. The class registers by name at load.
#define QX_DEFINE_CLASS(ClassName, ...) QX_DEFINE_CLASS_WITH_SETUP(ClassName, nullptr, __VA_ARGS__)

// The same with a set-up function (void(ClassInfo&)) run before the class is published; the
// libraries above use it to attach their hook tables.
#define QX_DEFINE_CLASS_WITH_SETUP(ClassName, setupFn, ...)                                        \
    std::string ClassName::className() const {                                                     \
        return #ClassName;                                                                         \
    }                                                                                              \
    const ::qx::runtime::ClassInfo& ClassName::staticClass() {                                     \
        static const ::qx::runtime::ClassInfo& info =                                              \
            ::qx::runtime::detail::defineClass<ClassName>(                                         \
                #ClassName,                                                                        \
                [] {                                                                               \
                    using Self [[maybe_unused]] = ClassName;                                       \
                    return std::vector<::qx::runtime::PropertyInfo>{__VA_ARGS__};                  \
                },                                                                                 \
                setupFn);                                                                          \
        return info;                                                                               \
    }                                                                                              \
    [[maybe_unused]] static const bool QX_RUNTIME_CONCAT(qx_registered_class_, __LINE__) =         \
        (ClassName::staticClass(), true);

// A property stored in a data member of the same name; the type code follows the member type.
#define QX_PROPERTY(member) ::qx::runtime::memberProperty(#member, &Self::member)
// A read-only property computed by a const member function.
#define QX_COMPUTED(name, getterFn) ::qx::runtime::computedProperty(#name, &Self::getterFn)
// A read-write property with its own accessors (e.g. a setter that derives other fields).
#define QX_ACCESSOR_PROPERTY(name, getterFn, setterFn)                                             \
    ::qx::runtime::accessorProperty(#name, &Self::getterFn, &Self::setterFn)

namespace qx::runtime {

namespace detail {
// Declared classes (QX_OBJECT) have a class name; the platform's own objects do not.
template <class R, class = void> struct Declared : std::false_type {};
template <class R> struct Declared<R, std::void_t<decltype(R::qxClassName)>> : std::true_type {};
template <class M> struct RecordPointer : std::false_type {};
template <class R>
struct RecordPointer<std::shared_ptr<R>>
    : std::bool_constant<std::is_base_of_v<Object, R> && Declared<R>::value> {
    using Record = R;
};
template <class M> struct RecordVector : std::false_type {};
template <class R>
struct RecordVector<std::vector<std::shared_ptr<R>>>
    : std::bool_constant<std::is_base_of_v<Object, R>> {
    using Record = R;
};

template <class M> void addClassLinks(PropertyInfo& p) {
    if constexpr (RecordPointer<M>::value) p.objectClassFn = &RecordPointer<M>::Record::staticClass;
    if constexpr (RecordVector<M>::value) p.elementClassFn = &RecordVector<M>::Record::staticClass;
}

// The in-place view of a text, signed integer (not bool) or double member; none for the others.
template <class T, class M> PropertyInfo::Viewer memberViewer(M T::*member) {
    using View = PropertyInfo::View;
    if constexpr (std::is_same_v<M, std::string>) {
        return [member](const Object& o) {
            View v;
            v.kind = View::Kind::Text;
            v.text = &(static_cast<const T&>(o).*member);
            return v;
        };
    } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M> && !std::is_same_v<M, bool>) {
        return [member](const Object& o) {
            View v;
            v.kind = View::Kind::Integer;
            v.integer = static_cast<std::int64_t>(static_cast<const T&>(o).*member);
            return v;
        };
    } else if constexpr (std::is_same_v<M, double>) {
        return [member](const Object& o) {
            View v;
            v.kind = View::Kind::Real;
            v.real = static_cast<const T&>(o).*member;
            return v;
        };
    } else {
        return nullptr;
    }
}

template <class T, class PropsFn>
const ClassInfo& defineClass(const char* name, PropsFn props, void (*setup)(ClassInfo&)) {
    using Super = typename T::QxSuper;
    const ClassInfo* super = nullptr;
    if constexpr (std::is_same_v<Super, Object>)
        super = &ClassInfo::root();
    else
        super = &Super::staticClass();
    // Classes live for the whole process, as the platform's classes do.
    auto* info = new ClassInfo(name, super, false);
    info->setProperties(props());
    if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
        info->setFactory([]() -> std::shared_ptr<Object> { return std::make_shared<T>(); });
    info->setAttachmentsAccessor([](const Object& o) -> ObjectAttachments* {
        return &static_cast<const T&>(o).qx_attachments_;
    });
    if (setup) setup(*info);
    ClassInfo::registerClass(*info, typeid(T));
    return *info;
}
} // namespace detail

template <class T, class M> PropertyInfo memberProperty(const char* name, M T::*member) {
    PropertyInfo p;
    p.name = name;
    p.typeCode = ValueTraits<M>::code();
    p.getter = [member](const Object& o) {
        return ValueTraits<M>::toValue(static_cast<const T&>(o).*member);
    };
    p.setter = [member](Object& o, const Value& v) {
        ValueTraits<M>::fromValue(v, static_cast<T&>(o).*member);
    };
    p.viewer = detail::memberViewer<T, M>(member);
    detail::addClassLinks<M>(p);
    return p;
}

template <class T, class R>
PropertyInfo computedProperty(const char* name, R (T::*getter)() const) {
    using M = std::decay_t<R>;
    PropertyInfo p;
    p.name = name;
    p.typeCode = ValueTraits<M>::code();
    p.readOnly = true;
    p.getter = [getter](const Object& o) {
        return ValueTraits<M>::toValue((static_cast<const T&>(o).*getter)());
    };
    detail::addClassLinks<M>(p);
    return p;
}

template <class T, class R, class Arg>
PropertyInfo accessorProperty(const char* name, R (T::*getter)() const, void (T::*setter)(Arg)) {
    PropertyInfo p = computedProperty(name, getter);
    p.readOnly = false;
    return std::move(p).withSetter(setter);
}

template <class T, class Arg> PropertyInfo PropertyInfo::withSetter(void (T::*fn)(Arg)) && {
    using M = std::decay_t<Arg>;
    setter = [fn](Object& o, const Value& v) {
        M m{};
        if (ValueTraits<M>::fromValue(v, m)) (static_cast<T&>(o).*fn)(std::move(m));
    };
    return std::move(*this);
}

template <class T, class R> PropertyInfo PropertyInfo::withGetter(R (T::*fn)() const) && {
    using M = std::decay_t<R>;
    viewer = nullptr;
    getter = [fn](const Object& o) {
        return ValueTraits<M>::toValue((static_cast<const T&>(o).*fn)());
    };
    return std::move(*this);
}

} // namespace qx::runtime
