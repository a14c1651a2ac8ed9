#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Each write puts a random stamp first in the file, under a key of its own that readers drop:
// an atomic replacement may get the inode number of the file it replaced, and on a file system
// with coarse times the new file can match the old one in size and times as well. The stamp
// tells them apart for the price of reading the file's first bytes. (Files written before the
// stamp, or by a build without it, are told apart by their marks alone, as they were.)
constexpr std::string_view kStampKey = "QXUserDefaultsStamp";
constexpr std::size_t kStampSearchBytes = 128;
// A defaults file is small; one past this is not read (and not written over).
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// The file's content as last read, with what tells that version of the file apart: its path
// (tests move HOME), device, inode (an atomic write makes a new one), size, change times and
// the stamp of its writer.
struct Snapshot {
    std::string path;
    struct stat info {};
    std::string stamp;
    Dictionary values;
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The stamp at the start of a file's text, or empty.
std::string stampIn(std::string_view head) {
    const std::string quoted = "\"" + std::string(kStampKey) + "\"";
    auto at = head.find(quoted);
    if (at == std::string_view::npos) return {};
    at = head.find('"', head.find(':', at + quoted.size()));
    const auto close = at == std::string_view::npos ? at : head.find('"', at + 1);
    if (close == std::string_view::npos) return {};
    return std::string(head.substr(at + 1, close - at - 1));
}

class OpenFile {
public:
    explicit OpenFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // Up to `limit` bytes from `offset`; nullopt on a read error.
    std::optional<std::string> read(std::size_t offset, std::size_t limit) const {
        std::string out;
        char buffer[16 * 1024];
        while (out.size() < limit) {
            const ssize_t got = ::pread(fd_, buffer, std::min(sizeof buffer, limit - out.size()),
                                        static_cast<off_t>(offset + out.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

private:
    int fd_;
};

// The file's values, read again only when the file is not the version read last (an open and
// the first bytes instead of a read and a parse at every call). Called with the defaults' lock
// held. The marks and the text come from one open file, so a replacement between them cannot
// pair one version's marks with another's text.
const Dictionary& readAll() {
    static std::optional<Snapshot> last;
    static const Dictionary none;
    const std::string file = UserDefaults::path();
    OpenFile opened(file);
    struct stat info {};
    if (opened.fd() < 0 || ::fstat(opened.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        last.reset();
        return none;
    }
    const auto head = opened.read(0, kStampSearchBytes);
    const std::string stamp = head ? stampIn(*head) : std::string();
    if (last && last->path == file && sameVersion(last->info, info) && last->stamp == stamp)
        return last->values;
    auto text = static_cast<std::size_t>(info.st_size) <= kMaxFileBytes
                    ? opened.read(0, kMaxFileBytes)
                    : std::nullopt;
    auto value = text ? Value::fromJSON(*text) : std::nullopt;
    Dictionary values = value && value->dictionary() ? *value->dictionary() : Dictionary();
    values.remove(kStampKey);
    last = Snapshot{file, info, stamp, std::move(values)};
    return last->values;
}

std::string newStamp() {
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// The file's text: the values, with a new stamp first.
std::optional<std::string> stampedText(Dictionary values) {
    auto text = Value(std::move(values)).toJSON(true);
    if (!text || text->empty() || text->front() != '{') return std::nullopt;
    const bool empty = text->find('"') == std::string::npos;
    const std::string stamp =
        "{\n    \"" + std::string(kStampKey) + "\": \"" + newStamp() + "\"" + (empty ? "\n}" : ",");
    return empty ? stamp : stamp + text->substr(1);
}

// Writers of the defaults, in this process and others, one at a time: each reads the file as
// the last writer left it and changes only its own key (the read, the change and the atomic
// replacement under one lock). The lock lives on a file of its own beside the defaults, since
// each write replaces the defaults file itself. Without it (a folder that cannot hold it) the
// write goes on unlocked, as writes did before.
class WritersLock {
public:
    explicit WritersLock(const std::string& defaultsPath) {
        const auto slash = defaultsPath.rfind('/');
        const std::string lockPath =
            defaultsPath.substr(0, slash + 1) + "." + defaultsPath.substr(slash + 1) + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    ~WritersLock() {
        if (fd_ >= 0) ::close(fd_); // closing lets the lock go
    }
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;

private:
    int fd_ = -1;
};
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
    Paths::createDirectories(Paths::configDirectory());
    WritersLock writers(path());
    Dictionary all = readAll();
    if (value.isNil())
        all.remove(key);
    else
        all.set(key, value);
    auto text = stampedText(std::move(all));
    if (!text) return false;
    return Paths::writeFileAtomically(path(), *text, 0600);
}

} // namespace qx
