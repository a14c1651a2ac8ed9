#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <memory>

namespace qx {

// An Error held as an object, so it can travel inside a Value (user information of another
// error under kUnderlyingErrorKey, notification user information).
class ErrorObject : public Object {
public:
    explicit ErrorObject(Error e) : error(std::move(e)) {}
    std::string className() const override { return "NSError"; }
    std::string description() const override { return error.description(); }
    Error error;
};

inline Value errorValue(Error e) {
    return Value(std::make_shared<ErrorObject>(std::move(e)));
}

// The error a value holds, or nullptr.
inline const Error* errorFromValue(const Value& v) {
    auto o = v.objectAs<ErrorObject>();
    return o ? &o->error : nullptr;
}

// The error stored under kUnderlyingErrorKey, or nullptr.
inline const Error* underlyingError(const Error& e) {
    return errorFromValue(e.userInfo.get(kUnderlyingErrorKey));
}

} // namespace qx
