#pragma once
#include "platform/runtime/ClassInfo.h"

#include <string_view>

// The platform's base classes as the key-value mapping sees them: values of these classes are
// taken as they are, never mapped property by property.
class KVFoundation {
public:
    // True for the root class, the managed-object base class, and the URL, date, value
    // (numbers), byte-data, error, array, dictionary, string and attributed-string classes and
    // their subclasses; false for none.
    static bool isClassFromFoundation(const qx::runtime::ClassInfo* cls);
    // True for the root protocol's property names: hash, superclass, description,
    // debugDescription.
    static bool isFromNSObjectProtocolProperty(std::string_view name);
};
