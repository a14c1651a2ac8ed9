#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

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
// A defaults file is small; one past this is not read, and not written either.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// The file's content as last read, with what tells that version of the file apart: its path
// (tests move HOME), device, inode (an atomic write makes a new one), size, change times and
// the stamp of its writer.
struct Snapshot {
    std::string path;
    struct stat info {};
    std::string stamp;
    Dictionary values;
    // Why the file's values cannot be used (no JSON object): empty when they can.
    std::string problem;
};

// What a look at the file found: its values, or why a file there cannot be used. A file that
// opened but cannot be read whole (no regular file, past the bound, a failed read) is
// `unreadable`; one that cannot be opened, or holds no JSON object, is not.
struct Found {
    const Dictionary& values;
    std::string problem;
    bool unreadable = false;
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
    // Opened without waiting: a FIFO at the path must not hold the caller until a writer comes.
    explicit OpenFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), error_(errno) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // The open's error when fd() is negative.
    int error() const { return error_; }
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
    int error_;
};

// The file's values, read again only when the file is not the version read last (an open and
// the first bytes instead of a read and a parse at every call). Called with the defaults' lock
// held. The marks and the text come from one open file, so a replacement between them cannot
// pair one version's marks with another's text.
Found readAll() {
    static std::optional<Snapshot> last;
    static const Dictionary none;
    const auto refused = [&](int code, bool opened) {
        last.reset();
        return Found{
            none, Paths::readProblem(std::error_code(code, std::generic_category()), kMaxFileBytes),
            opened};
    };
    const auto unreadable = [&](int code) { return refused(code, true); };
    const std::string file = UserDefaults::path();
    OpenFile opened(file);
    if (opened.fd() < 0) {
        if (opened.error() == ENOENT) {
            last.reset();
            return Found{none, {}};
        }
        return refused(opened.error(), false);
    }
    struct stat info {};
    if (::fstat(opened.fd(), &info) != 0) return unreadable(errno);
    if (!S_ISREG(info.st_mode)) return unreadable(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return unreadable(EFBIG);
    const auto head = opened.read(0, kStampSearchBytes);
    if (!head) return unreadable(errno);
    const std::string stamp = stampIn(*head);
    if (last && last->path == file && sameVersion(last->info, info) && last->stamp == stamp)
        return Found{last->values, last->problem};
    // One byte past the bound tells a file that grew past it since the look at its size.
    auto text = opened.read(0, kMaxFileBytes + 1);
    if (!text) return unreadable(errno);
    if (text->size() > kMaxFileBytes) return unreadable(EFBIG);
    auto value = Value::fromJSON(*text);
    Snapshot read{file, info, stamp, {}, {}};
    if (value && value->dictionary())
        read.values = *value->dictionary();
    else if (!text->empty())
        read.problem = "holds no JSON object";
    read.values.remove(kStampKey);
    last = std::move(read);
    return Found{last->values, last->problem};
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

// Moves a defaults file whose values cannot be used out of the way, kept, with a log line.
// Called with the writers' lock held, so no writer's new file is moved in its place. False when
// it is still there.
bool setAside(const Found& found) {
    return !Paths::setAside(UserDefaults::path(), "the user defaults", found.problem).empty();
}

} // namespace

std::string UserDefaults::path() {
    return Paths::configDirectory() + "/UserDefaults.json";
}

Value UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    Value argument = argumentDomain().get(key);
    if (!argument.isNil()) return argument;
    const Found found = readAll();
    if (!found.unreadable) return found.values.get(key);
    // A file that cannot be read whole goes at once (a FIFO, a folder, one past the bound): it
    // is looked at again under the writers' lock. One that holds no JSON object stays until a
    // write (a reader could be looking at a file another program is writing in place), and so
    // does one that cannot be opened (its folder may refuse a rename as well: no read tries).
    WritersLock writers(path());
    const Found again = readAll();
    if (again.unreadable) setAside(again);
    return again.values.get(key);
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
    // A file whose values cannot be read is never written over: the write starts afresh once
    // it is set aside, and is refused while it cannot be.
    const Found found = readAll();
    if (!found.problem.empty() && !setAside(found)) return false;
    Dictionary all = found.problem.empty() ? found.values : Dictionary();
    if (value.isNil())
        all.remove(key);
    else
        all.set(key, value);
    auto text = stampedText(std::move(all));
    // Nothing is written that the next read would refuse.
    if (!text || text->size() > kMaxFileBytes) return false;
    return Paths::writeFileAtomically(path(), *text, 0600);
}

} // namespace qx
