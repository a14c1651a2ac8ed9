#pragma once
#include "platform/foundation/Value.h"

#include <exception>
#include <string>

inline constexpr const char* CSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* CSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* CSMultipleExceptionsException = "CSMultipleExceptionsException";

// An exception of the object-storage client: a name, a reason and user information. It is
// thrown where the client raises one (a misused completion source, a bad endpoint), and a task
// that failed with an exception keeps one. Anything else a continuation throws is turned into
// one (name "std::exception" or "unknown") so a task always holds this one type.
class CSException : public std::exception {
public:
    CSException(std::string name, std::string reason, qx::Dictionary userInfo = {})
        : name(std::move(name)), reason(std::move(reason)), userInfo(std::move(userInfo)) {}
    const char* what() const noexcept override { return reason.c_str(); }
    // The text an error built from this exception shows: its reason.
    std::string description() const { return reason; }

    // The exception in flight, as this type (call only inside a catch block).
    static CSException fromCurrentException();

    std::string name;
    std::string reason;
    qx::Dictionary userInfo;
};

// An exception held as an object, so a list of them can travel in a user-information map.
class CSExceptionObject : public qx::Object {
public:
    explicit CSExceptionObject(CSException e) : exception(std::move(e)) {}
    std::string className() const override { return "NSException"; }
    std::string description() const override { return exception.description(); }
    CSException exception;
};
