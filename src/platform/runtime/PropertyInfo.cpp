/*
 * Builds a property's attribute text and finds the record classes behind it, from a class function
 * or the type code.
 */
#include "platform/runtime/PropertyInfo.h"

#include "platform/runtime/ClassInfo.h"

namespace qx::runtime {

std::string PropertyInfo::attributes() const {
    std::string text = "T" + typeCode;
    if (readOnly) text += ",R";
    text += ",N,V_" + name;
    return text;
}

const ClassInfo* PropertyInfo::objectClass() const {
    if (objectClassFn) return &objectClassFn();
    // @"Name" (possibly with protocol qualifiers @"Name<P>")
    if (typeCode.size() > 3 && typeCode[0] == '@' && typeCode[1] == '"' && typeCode.back() == '"') {
        // Drops the two leading characters and the closing quote: @"A<P>" has 7 characters, so 4
        // are kept, A<P>, then cut to A.
        std::string name = typeCode.substr(2, typeCode.size() - 3);
        if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
        return ClassInfo::classFromString(name);
    }
    return nullptr;
}

const ClassInfo* PropertyInfo::elementClass() const {
    return elementClassFn ? &elementClassFn() : nullptr;
}

} // namespace qx::runtime
