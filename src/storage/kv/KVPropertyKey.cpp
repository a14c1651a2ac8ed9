#include "storage/kv/KVPropertyKey.h"

#include "platform/foundation/NumberText.h"

#include <cstdint>

// Takes one step of a key path into a value, as a dictionary lookup or an array index.
const qx::Value* KVPropertyKey::valueInObject(const qx::Value& object) const {
    if (type == KVPropertyKeyTypeDictionary) {
        const qx::Dictionary* d = object.dictionary();
        return d ? d->find(name) : nullptr;
    }
    const qx::Array* a = object.array();
    if (!a) return nullptr;
    std::size_t i = index();
    return i < a->size() ? &(*a)[i] : nullptr;
}

std::size_t KVPropertyKey::index() const {
    std::int64_t i = qx::numtext::saturatedInt64(qx::numtext::scanInteger(name));
    // A negative index becomes the largest size_t, so the bounds check in valueInObject turns it
    // down.
    return i < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(i);
}
