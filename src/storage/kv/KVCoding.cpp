/*
 * Archives and restores a record by walking the property list that `KVClass::mapping` gives for
 * its class. Both directions apply the same name filter, so they agree on which properties take
 * part. An object without class information is left alone.
 */
#include "storage/kv/KVCoding.h"

#include "storage/kv/KVClass.h"

#include <algorithm>

using qx::Value;

namespace {
bool skip(const KVClass::Mapping& m, const std::string& name) {
    // An empty allowed list allows every name. The ignored list is checked afterwards, so a name
    // in both lists is skipped.
    if (!m.allowedCoding.empty() &&
        std::find(m.allowedCoding.begin(), m.allowedCoding.end(), name) == m.allowedCoding.end())
        return true;
    return std::find(m.ignoredCoding.begin(), m.ignoredCoding.end(), name) != m.ignoredCoding.end();
}
} // namespace

namespace KVCoding {

void kv_encode(const qx::Object& object, qx::Coder& coder) {
    const auto* cls = qx::runtime::ClassInfo::of(object);
    if (!cls) return;
    auto mapping = KVClass::mapping(*cls);
    for (const auto& mp : mapping->properties) {
        const std::string& name = mp.property->name();
        if (skip(*mapping, name)) continue;
        Value v = mp.property->valueForObject(object);
        if (!v.isNil()) coder.encodeObject(v, name);
    }
}

void kv_decode(qx::Object& object, const qx::Coder& coder) {
    const auto* cls = qx::runtime::ClassInfo::of(object);
    if (!cls) return;
    auto mapping = KVClass::mapping(*cls);
    for (const auto& mp : mapping->properties) {
        const std::string& name = mp.property->name();
        if (skip(*mapping, name)) continue;
        Value v = coder.decodeObject(name);
        if (v.isNil()) v = coder.decodeObject("_" + name);
        // Without this check, a property absent from the archive would have its current value
        // overwritten with nil.
        if (v.isNil()) continue;
        mp.property->setValue(v, object);
    }
}

} // namespace KVCoding
