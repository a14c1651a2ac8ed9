#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

#include <mutex>

namespace qx {

namespace {
std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

Dictionary& argumentDomain() {
    static Dictionary domain;
    return domain;
}

bool namesKey(const std::string& argument) {
    return argument.size() >= 2 && argument[0] == '-' &&
           ((argument[1] >= 'A' && argument[1] <= 'Z') ||
            (argument[1] >= 'a' && argument[1] <= 'z'));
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
    Value argument = argumentDomain().get(key);
    if (!argument.isNil()) return argument;
    return readAll().get(key);
}

void UserDefaults::setArgumentDomain(const std::vector<std::string>& arguments,
                                     std::vector<std::string>* rest) {
    Dictionary domain;
    std::vector<std::string> left;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (namesKey(arguments[i]) && i + 1 < arguments.size()) {
            domain.set(arguments[i].substr(1), Value(arguments[i + 1]));
            ++i;
        } else {
            left.push_back(arguments[i]);
        }
    }
    std::lock_guard lock(defaultsMutex());
    argumentDomain() = std::move(domain);
    if (rest) *rest = std::move(left);
}

void UserDefaults::clearArgumentDomain() {
    std::lock_guard lock(defaultsMutex());
    argumentDomain() = Dictionary();
}

Value UserDefaults::argumentForKey(const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    return argumentDomain().get(key);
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
