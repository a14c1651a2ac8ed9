#pragma once
#include "platform/foundation/Value.h"

#include <string>

// Replaces the JSON null marker by the empty text in decoded server replies, so they can be
// read without null checks. Every operation returns a new value; the input is not changed.
class QXDictionary {
public:
    // One level: null values become "", nested containers are left as they are.
    static qx::Dictionary deleteNull(const qx::Dictionary& map);
    // Every depth, maps and arrays alike; positions and key order kept.
    static qx::Dictionary deleteEmpty(const qx::Dictionary& map);
    static qx::Array deleteEmptyArr(const qx::Array& array);
    // A map to nullDic, an array to nullArr, null to "", anything else unchanged.
    static qx::Value dictionaryReplaceNullByObj(const qx::Value& value);
    static qx::Dictionary nullDic(const qx::Dictionary& map);
    static qx::Array nullArr(const qx::Array& array);
    static std::string nullToString() { return {}; }
    static std::string stringToString(const std::string& text) { return text; }
};
