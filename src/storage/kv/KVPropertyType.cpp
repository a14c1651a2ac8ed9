/*
 * Decodes a property's type code into flags the mapping can test, and shares one immutable result
 * per distinct code. The constructor first sorts out object types and codes that cannot be used by
 * key, then tests for the numeric codes.
 */
#include "storage/kv/KVPropertyType.h"

#include "platform/foundation/AsciiCase.h"
#include "storage/kv/KVFoundation.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

using qx::runtime::ClassInfo;

std::shared_ptr<const KVPropertyType>
KVPropertyType::cachedTypeWithCode(const std::optional<std::string>& code) {
    if (!code) return nullptr;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const KVPropertyType>> types;
    std::lock_guard lock(mutex);
    auto& slot = types[*code];
    if (!slot) slot = std::make_shared<KVPropertyType>(*code);
    return slot;
}

KVPropertyType::KVPropertyType(const std::string& code) : code_(code) {
    if (code_ == "@") {
        idType_ = true;
    } else if (code_.empty()) {
        KVCDisabled_ = true;
    } else if (code_.size() > 3 && code_[0] == '@' && code_[1] == '"') {
        // Drops the leading @" and the closing quote: @"NSString" has 11 characters, so 8 are kept
        // from position 2. The class lookup below needs this bare name.
        code_ = code_.substr(2, code_.size() - 3);
        typeClass_ = ClassInfo::classFromString(code_);
        fromFoundation_ = KVFoundation::isClassFromFoundation(typeClass_);
        const ClassInfo* number = ClassInfo::classFromString("NSNumber");
        numberType_ = typeClass_ && number && typeClass_->isSubclassOfClass(*number);
    } else if (code_ == ":" || code_ == "^{objc_ivar=}" || code_ == "^{objc_method=}") {
        KVCDisabled_ = true;
    }
    // Lower-casing lets one entry cover the signed and unsigned forms, such as "q" and "Q".
    std::string lower = qx::asciiLowercase(code_);
    static const char* numberCodes[] = {"i", "s", "c", "b", "f", "d", "l", "q"};
    for (const char* n : numberCodes)
        if (lower == n) numberType_ = true;
    // "c" counts as boolean along with "b", and both remain number types as well.
    if (lower == "c" || lower == "b") boolType_ = true;
}
