// A user defaults file that cannot be read is kept: set aside under another name, never written
// over, and nothing waits on it.
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/SilentFifo.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Meant for regular files only: opening a FIFO this way would wait for a writer.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the defaults were set aside as.
std::vector<std::string> setAsideFiles() {
    std::vector<std::string> found;
    const fs::path defaults = qx::UserDefaults::path();
    // With an error code a missing folder gives an empty iteration instead of an exception, so the
    // list is simply empty.
    std::error_code ec;
    // rfind with position 0 can match only at the start, which makes this a prefix test on the
    // file name.
    for (const auto& entry : fs::directory_iterator(defaults.parent_path(), ec))
        if (entry.path().filename().string().rfind(defaults.filename().string() + ".set-aside-",
                                                   0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// Collects the log lines written while it lives.
class LogLines {
public:
    LogLines()
        : previous_(qx::Log::setSink([this](const std::string& line) { lines_.push_back(line); })) {
    }
    // The sink holds a pointer to this object, so the earlier one must be back before the lines
    // are destroyed.
    ~LogLines() { qx::Log::setSink(previous_); }
    bool any(const std::string& part) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

private:
    // Declared before previous_, whose initializer installs the sink: members are built in this
    // order, so the list exists before the first line can arrive.
    std::vector<std::string> lines_;
    qx::Log::Sink previous_;
};

// Nine MiB of settings: past the 8 MiB the defaults read.
std::string nineMebibytesOfSettings() {
    // Valid JSON, so size alone is the reason to refuse it: 9,437,184 letters and 12 bytes around
    // them, against a bound of 8,388,608.
    return "{\"kept\": \"" + std::string(9u << 20, 'k') + "\"}";
}

TEST(UserDefaultsKept, AFileThatCannotBeReadIsSetAsideAndNeverWrittenOver) {
    using Fifo = std::optional<qx::test::SilentFifo>;
    // Each case puts something else at the defaults path. The FIFO is handed out through the
    // optional, because it and its silent writer must outlive the call that makes them.
    const struct {
        const char* name;
        std::function<void(const std::string& path, Fifo& fifo)> make;
        // A file that cannot be read whole goes at the first read; one that only holds no
        // settings, before the next write.
        bool setAsideByARead;
    } cases[] = {
        {"a FIFO nobody opened",
         [](const std::string& path, Fifo& fifo) {
             fifo.emplace(path, qx::test::SilentFifo::Writer::None);
         },
         true},
        {"a FIFO whose writer sends nothing",
         [](const std::string& path, Fifo& fifo) { fifo.emplace(path); }, true},
        {"a file of 9 MiB",
         [](const std::string& path, Fifo&) {
             std::ofstream(path, std::ios::binary) << nineMebibytesOfSettings();
         },
         true},
        {"a folder", [](const std::string& path, Fifo&) { fs::create_directory(path); }, true},
        {"no JSON object",
         [](const std::string& path, Fifo&) {
             std::ofstream(path, std::ios::binary) << "{\"kept\": \"a hand-made typo\",";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qx::test::TempHome home;
        // The cases create their file directly, before any defaults call could have made the
        // folder.
        ASSERT_TRUE(qx::Paths::createDirectories(qx::Paths::configDirectory()));
        const std::string path = qx::UserDefaults::path();
        // Declared after home, so it is destroyed first, while the folder still exists.
        Fifo fifo;
        c.make(path, fifo);
        ASSERT_TRUE(!fifo || fifo->made());
        struct stat before {};
        // Taken before the first defaults call, since that call may already move the file. lstat
        // looks at the entry itself without opening it, so a FIFO cannot block here.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const std::string original = S_ISREG(before.st_mode) ? bytesOf(path) : std::string();
        LogLines log;

        // The read answers at once, and has nothing to answer.
        EXPECT_TRUE(qx::UserDefaults::objectForKey("kept").isNil());
        // The text with the typo is still in place at this point; it moves only when the write
        // below needs its name.
        EXPECT_EQ(setAsideFiles().size(), c.setAsideByARead ? 1u : 0u);

        EXPECT_TRUE(qx::UserDefaults::setObject(qx::Value("new"), "key"));
        const auto aside = setAsideFiles();
        // A plain check with continue, where an ASSERT would end the test and skip the remaining
        // cases. It also guards the front() calls below.
        if (aside.size() != 1u) {
            ADD_FAILURE() << "the file was not kept";
            continue;
        }
        EXPECT_TRUE(log.any("set aside as " + aside.front())) << "no log line";
        struct stat kept {};
        ASSERT_EQ(::lstat(aside.front().c_str(), &kept), 0);
        // The same inode means that the file was renamed, not copied, which is also the only way a
        // FIFO or a folder could be kept.
        EXPECT_EQ(kept.st_ino, before.st_ino) << "the very file is kept";
        EXPECT_EQ(kept.st_mode & S_IFMT, before.st_mode & S_IFMT);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 9 MiB of text.
        if (S_ISREG(before.st_mode)) EXPECT_TRUE(bytesOf(aside.front()) == original);
        // The new file starts from nothing: it has the key just set and none of the old settings.
        EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "new");
        EXPECT_TRUE(qx::UserDefaults::objectForKey("kept").isNil());
    }
}

TEST(UserDefaultsKept, AFileThatCannotBeSetAsideIsNotWrittenOver) {
    qx::test::TempHome home;
    ASSERT_TRUE(qx::Paths::createDirectories(qx::Paths::configDirectory()));
    const std::string path = qx::UserDefaults::path();
    const std::string original = nineMebibytesOfSettings();
    std::ofstream(path, std::ios::binary) << original;
    // Every name the file could be set aside as is taken (the clock is pinned).
    qx::Date::setWallClock([] { return qx::Date(1'700'000'000.0); });
    // The suffix is the pinned time in microseconds: 1,700,000,000 s times 1,000,000.
    const std::string base = path + ".set-aside-1700000000000000";
    // Takes the plain name and then "-2" to "-100", a hundred names in all, after which the search
    // for a free one gives up.
    for (int n = 1; n <= 100; ++n)
        std::ofstream(n == 1 ? base : base + "-" + std::to_string(n)) << "taken";
    LogLines log;
    EXPECT_TRUE(qx::UserDefaults::objectForKey("kept").isNil());
    // With the old file still in place the write has to fail, as succeeding would destroy the
    // settings.
    EXPECT_FALSE(qx::UserDefaults::setObject(qx::Value("new"), "key"));
    // The clock is shared by the whole program. No ASSERT stands between pinning and this line, so
    // a failed check cannot skip it.
    qx::Date::setWallClock(nullptr);
    EXPECT_TRUE(bytesOf(path) == original) << "the settings were written over";
    EXPECT_TRUE(log.any("could not be set aside")) << "no log line";
}

TEST(UserDefaultsKept, SettingsPastTheReadBoundAreNotWritten) {
    qx::test::TempHome home;
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("small"), "key"));
    // Stored, this value would make the file larger than a read accepts, and the next read would
    // set aside every setting with it. The write is refused instead, and the earlier file stays as
    // it was.
    EXPECT_FALSE(qx::UserDefaults::setObject(qx::Value(std::string(9u << 20, 'b')), "big"));
    EXPECT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), "small");
    EXPECT_TRUE(qx::UserDefaults::objectForKey("big").isNil());
    // The refusal concerns the new content only, so the good file on disk must not be moved away.
    EXPECT_TRUE(setAsideFiles().empty());
}

} // namespace
