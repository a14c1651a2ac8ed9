// The user defaults file shared by several processes: writers take turns and keep each other's
// keys, and a reader sees a new version even when it has the old one's inode, size and times.
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

// A file system with coarse times, for this program: while `coarseTimes` is set, the times
// that stat and fstat report are cut to whole seconds (as on file systems that keep no finer
// times), so a rewrite within the same second keeps the times the reader saw before.
namespace {
std::atomic<bool> coarseTimes{false};

void coarsen(int result, struct stat* info) {
    if (result == 0 && coarseTimes) {
        info->st_mtim.tv_nsec = 0;
        info->st_ctim.tv_nsec = 0;
        info->st_atim.tv_nsec = 0;
    }
}
} // namespace

extern "C" int stat(const char* path, struct stat* info) noexcept {
    static auto real =
        reinterpret_cast<int (*)(const char*, struct stat*)>(::dlsym(RTLD_NEXT, "stat"));
    const int result = real(path, info);
    coarsen(result, info);
    return result;
}

extern "C" int fstat(int fd, struct stat* info) noexcept {
    static auto real = reinterpret_cast<int (*)(int, struct stat*)>(::dlsym(RTLD_NEXT, "fstat"));
    const int result = real(fd, info);
    coarsen(result, info);
    return result;
}

namespace {

class CoarseTimes {
public:
    CoarseTimes() { coarseTimes = true; }
    ~CoarseTimes() { coarseTimes = false; }
};

std::string keyOf(int writer, int i) {
    return "writer" + std::to_string(writer) + "-key" + std::to_string(i);
}

TEST(UserDefaultsSharing, TwoProcessesSettingKeysAtOnceKeepThemAll) {
    qx::test::TempHome home;
    constexpr int kWriters = 2, kKeys = 200;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[kWriters];
    for (int writer = 0; writer < kWriters; ++writer) {
        children[writer] = ::fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] == 0) {
            // Both begin when the parent closes the pipe, so their writes interleave.
            ::close(start[1]);
            char byte;
            (void)!::read(start[0], &byte, 1);
            for (int i = 0; i < kKeys; ++i)
                if (!qx::UserDefaults::setObject(qx::Value(static_cast<std::int64_t>(i)),
                                                 keyOf(writer, i)))
                    ::_exit(1);
            ::_exit(0);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int kept = 0;
    for (int writer = 0; writer < kWriters; ++writer)
        for (int i = 0; i < kKeys; ++i)
            kept += qx::UserDefaults::objectForKey(keyOf(writer, i)).isNil() ? 0 : 1;
    EXPECT_EQ(kept, kWriters * kKeys);
}

// What a write by another process can leave on a file system with coarse times: the atomic
// replacement got the inode number of the file it replaced, and size and times match too. Made
// here by rewriting the file in place with another value and stamp of the same length, then
// setting its times back.
void replaceKeepingMarks(const std::string& path, const std::string& from, const std::string& to,
                         int round) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto text = qx::Paths::readFile(path);
    ASSERT_TRUE(text);
    const auto value = text->find("\"" + from + "\"");
    ASSERT_NE(value, std::string::npos);
    text->replace(value + 1, from.size(), to);
    const std::string stampKey = "\"QXUserDefaultsStamp\": \"";
    if (const auto stamp = text->find(stampKey); stamp != std::string::npos) {
        char other[17];
        std::snprintf(other, sizeof other, "%016x", round + 1);
        text->replace(stamp + stampKey.size(), 16, other);
    }
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(text->data(), static_cast<std::streamsize>(text->size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
}

TEST(UserDefaultsSharing, AVersionWithTheSameInodeSizeAndTimesIsSeen) {
    qx::test::TempHome home;
    CoarseTimes coarse;
    int stale = 0;
    for (int round = 0; round < 200; ++round) {
        char mine[8], theirs[8];
        std::snprintf(mine, sizeof mine, "m%05d", round);
        std::snprintf(theirs, sizeof theirs, "t%05d", round);
        ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value(std::string(mine)), "key"));
        ASSERT_EQ(qx::UserDefaults::objectForKey("key").stringOr(), mine);
        replaceKeepingMarks(qx::UserDefaults::path(), mine, theirs, round);
        stale += qx::UserDefaults::objectForKey("key").stringOr() == theirs ? 0 : 1;
    }
    EXPECT_EQ(stale, 0) << "reads answered from the version read before";
}

TEST(UserDefaultsSharing, TheStampIsNoKeyAndTheFileStaysOneObject) {
    qx::test::TempHome home;
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("v"), "key"));
    EXPECT_TRUE(qx::UserDefaults::objectForKey("QXUserDefaultsStamp").isNil());
    // A build that knows nothing of the stamp reads the same object with one key more.
    auto text = qx::Paths::readFile(qx::UserDefaults::path());
    ASSERT_TRUE(text);
    auto value = qx::Value::fromJSON(*text);
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(value->dictionary()->get("key").stringOr(), "v");
    EXPECT_EQ(value->dictionary()->keys().size(), 2u);
    // Removing the last key leaves an object with the stamp alone.
    ASSERT_TRUE(qx::UserDefaults::removeObjectForKey("key"));
    EXPECT_TRUE(qx::UserDefaults::objectForKey("key").isNil());
    value = qx::Value::fromJSON(*qx::Paths::readFile(qx::UserDefaults::path()));
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(value->dictionary()->keys().size(), 1u);
}

} // namespace
