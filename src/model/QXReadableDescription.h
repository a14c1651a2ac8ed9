#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>

// Diagnostic text forms in which non-ASCII characters appear as themselves.
class QXReadableDescription {
public:
    // "\U" becomes "\u", then every "\u" + 4 hex digits becomes the character it names.
    static std::string stringByReplaceUnicode(std::string_view text);
    // The value's text form, passed through stringByReplaceUnicode.
    static std::string description(const qx::Value& value);
};
