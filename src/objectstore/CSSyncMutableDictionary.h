#pragma once
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Value.h"

#include <string>
#include <vector>

// A dictionary whose every access runs on its own serial queue, so any thread may use it. Do
// not call it from a block already running on that queue.
class CSSyncMutableDictionary {
public:
    CSSyncMutableDictionary();

    std::vector<std::string> allKeys() const;
    // The value, or nil.
    qx::Value objectForKey(const std::string& key) const;
    // A nil value is ignored (nothing stored, nothing removed).
    void setObject(const qx::Value& object, const std::string& key);
    void removeObjectForKey(const std::string& key);

    qx::Dictionary dictionary;
    qx::dispatch::QueuePtr dispatchQueue;
};
