#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

#include <mutex>

namespace qx {

namespace {
std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

Dictionary readAll() {
    auto text = Paths::readFile(UserDefaults::path());
    if (!text) return {};
    auto value = Value::fromJSON(*text);
    return value && value->dictionary() ? *value->dictionary() : Dictionary();
}
} // namespace

std::string UserDefaults::path() {
    return Paths::configDirectory() + "/UserDefaults.json";
}

Value UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    return readAll().get(key);
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    Dictionary all = readAll();
    if (value.isNil())
        all.remove(key);
    else
        all.set(key, value);
    auto text = Value(std::move(all)).toJSON(true);
    if (!text) return false;
    Paths::createDirectories(Paths::configDirectory());
    return Paths::writeFileAtomically(path(), *text, 0600);
}

} // namespace qx
