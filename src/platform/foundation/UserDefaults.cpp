#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

#include <mutex>
#include <optional>

#include <sys/stat.h>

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

// The file's content as last read, with what tells that version of the file apart: its path
// (tests move HOME), device, inode (an atomic write makes a new one), size and change times.
struct Snapshot {
    std::string path;
    struct stat info {};
    Dictionary values;
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's values, read again only when the file is not the version read last (a stat
// instead of a read and a parse at every call). Called with the defaults' lock held.
const Dictionary& readAll() {
    static std::optional<Snapshot> last;
    static const Dictionary none;
    const std::string file = UserDefaults::path();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        last.reset();
        return none;
    }
    if (last && last->path == file && sameVersion(last->info, info)) return last->values;
    // A file replaced between the stat and the read is kept under the older version's marks,
    // which the next call no longer finds: it reads again.
    auto text = Paths::readFile(file);
    auto value = text ? Value::fromJSON(*text) : std::nullopt;
    last = Snapshot{file, info, value && value->dictionary() ? *value->dictionary() : Dictionary()};
    return last->values;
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
