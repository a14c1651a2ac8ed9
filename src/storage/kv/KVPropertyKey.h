#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <vector>

// One step of a key path: a dictionary key, or an index into an array.
class KVPropertyKey {
public:
    enum Type { KVPropertyKeyTypeDictionary = 0, KVPropertyKeyTypeArray = 1 };

    KVPropertyKey() = default;
    KVPropertyKey(std::string name, Type type) : name(std::move(name)), type(type) {}

    std::string name;
    Type type = KVPropertyKeyTypeDictionary;

    // The value under this step of object; none (nullptr) when the object is of the wrong
    // kind, the key is missing or the index is out of range.
    const qx::Value* valueInObject(const qx::Value& object) const;
    // The array index this step names (the name's integer value, 0 when it is no number).
    std::size_t index() const;
};

using KVKeyPath = std::vector<KVPropertyKey>;
