/*
 * Guards a dictionary by running each method's access as a synchronous block on one serial queue.
 * Single calls are atomic, but a read followed by a write is two blocks, and another thread may
 * get in between.
 */
#include "objectstore/CSSyncMutableDictionary.h"

CSSyncMutableDictionary::CSSyncMutableDictionary()
    : dispatchQueue(qx::dispatch::Queue::serial("com.cloudstore.syncmutabledictionary")) {}

std::vector<std::string> CSSyncMutableDictionary::allKeys() const {
    std::vector<std::string> keys;
    // Capturing the local by reference works because sync returns only after the block has run.
    dispatchQueue->sync([&] { keys = dictionary.keys(); });
    return keys;
}

qx::Value CSSyncMutableDictionary::objectForKey(const std::string& key) const {
    qx::Value value;
    dispatchQueue->sync([&] { value = dictionary.get(key); });
    return value;
}

void CSSyncMutableDictionary::setObject(const qx::Value& object, const std::string& key) {
    if (object.isNil()) return;
    dispatchQueue->sync([&] { dictionary.set(key, object); });
}

void CSSyncMutableDictionary::removeObjectForKey(const std::string& key) {
    dispatchQueue->sync([&] { dictionary.remove(key); });
}
