#pragma once
#include <memory>
#include <string>

namespace qx {

// Root of the objects a Value can refer to (records, archived objects). Subclasses that
// declare properties register with the runtime under their class name.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    // Text shown when the object is logged or bound as text.
    virtual std::string description() const;
    // Structural equality; the default is identity.
    virtual bool isEqual(const Object& other) const { return this == &other; }
};

} // namespace qx
