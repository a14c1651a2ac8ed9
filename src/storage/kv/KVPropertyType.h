#pragma once
#include "platform/runtime/ClassInfo.h"

#include <memory>
#include <optional>
#include <string>

// A decoded property type code, one shared object per distinct code.
class KVPropertyType {
public:
    // The shared type for a code (made on first use); none for none.
    static std::shared_ptr<const KVPropertyType>
    cachedTypeWithCode(const std::optional<std::string>& code);

    explicit KVPropertyType(const std::string& code);

    // The code unchanged, or the class name alone for an object type @"Name".
    const std::string& code() const { return code_; }
    bool idType() const { return idType_; }
    bool numberType() const { return numberType_; }
    bool boolType() const { return boolType_; }
    const qx::runtime::ClassInfo* typeClass() const { return typeClass_; }
    bool fromFoundation() const { return fromFoundation_; }
    bool KVCDisabled() const { return KVCDisabled_; }

private:
    std::string code_;
    bool idType_ = false;
    bool numberType_ = false;
    bool boolType_ = false;
    const qx::runtime::ClassInfo* typeClass_ = nullptr;
    bool fromFoundation_ = false;
    bool KVCDisabled_ = false;
};
