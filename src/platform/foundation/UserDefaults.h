#pragma once
#include "platform/foundation/Value.h"

#include <string>

namespace qx {

// The user defaults: a JSON object in the configuration directory ("UserDefaults.json"),
// read at every call and written atomically, so several parts of the program (and tests that
// move HOME) always see the file as it is. Thread-safe within the process.
class UserDefaults {
public:
    static std::string path();
    // Nil when the key is absent or the file is missing or unreadable.
    static Value objectForKey(const std::string& key);
    // Stores the value (nil removes the key); false when the file cannot be written.
    static bool setObject(const Value& value, const std::string& key);
    static bool removeObjectForKey(const std::string& key) { return setObject(Value(), key); }
};

} // namespace qx
