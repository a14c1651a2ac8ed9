#pragma once
#include "platform/foundation/Value.h"

#include <string>

namespace qx {

// A keyed coder as records archive themselves through it (property by property, by name).
// An archiver encodes; an unarchiver decodes. DictionaryCoder keeps the values in a Dictionary
// that a keyed archive or property list can then hold.
class Coder {
public:
    virtual ~Coder() = default;
    virtual void encodeObject(const Value& value, const std::string& key) = 0;
    // Nil when nothing is stored under key.
    virtual Value decodeObject(const std::string& key) const = 0;
};

class DictionaryCoder : public Coder {
public:
    DictionaryCoder() = default;
    explicit DictionaryCoder(Dictionary values) : values_(std::move(values)) {}
    void encodeObject(const Value& value, const std::string& key) override {
        if (!value.isNil()) values_.set(key, value);
    }
    Value decodeObject(const std::string& key) const override { return values_.get(key); }
    const Dictionary& values() const { return values_; }

private:
    Dictionary values_;
};

} // namespace qx
