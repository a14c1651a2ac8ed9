/*
 * Checks text indexing in UTF-16 units over UTF-8 strings, and the file writing that must never
 * show a half-written target. A write goes to a hidden temporary beside the target, named after
 * it, which then becomes the target; a lock on the temporary marks its writer as alive. Because
 * the name is fixed, a later write or removeStaleTemporaries can clear up after a writer that
 * died. Most file tests therefore list the whole folder as well as reading the target, since a
 * leftover shows only there.
 */
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "support/TempHome.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace utf16 = qx::utf16;

TEST(Utf16, CountsAndIndexesInUtf16Units) {
    EXPECT_EQ(utf16::length("便签"), 2u);
    // The emoji lies outside the basic plane and takes two units, so the count is 1 + 2 + 1 = 4,
    // and "b" sits at index 3.
    EXPECT_EQ(utf16::length("a😀b"), 4u);
    EXPECT_EQ(utf16::substring("a😀b", 1, 2), "😀");
    // A count that runs past the end is cut to what is there, and a start past the end, as in the
    // next check, gives an empty string.
    EXPECT_EQ(utf16::substring("便签abc", 1, 100), "签abc");
    EXPECT_EQ(utf16::substring("abc", 5, 1), "");
    // The search starts at unit 2, but the answer still counts from the start of the text.
    EXPECT_EQ(utf16::find("便签便签", "签", 2), 3u);
    EXPECT_FALSE(utf16::find("abc", "z"));
    EXPECT_TRUE(utf16::isValidUtf8("便签"));
    EXPECT_FALSE(utf16::isValidUtf8("\xff\xfe"));
    EXPECT_EQ(utf16::trimWhitespaceAndNewlines(" \n\u3000便签 \t"), "便签");
}

TEST(Paths, FollowHomeAndXdg) {
    qx::test::TempHome home;
    EXPECT_EQ(qx::Paths::documentsDirectory(), home.path() + "/Documents");
    EXPECT_EQ(qx::Paths::cachesDirectory(), home.path() + "/.cache/qxnotes");
    // The variable is set after a first call on purpose: the directory has to be worked out anew
    // each time, not remembered.
    setenv("XDG_CACHE_HOME", home.file("c").c_str(), 1);
    EXPECT_EQ(qx::Paths::cachesDirectory(), home.file("c") + "/qxnotes");
    EXPECT_TRUE(std::filesystem::exists(qx::Paths::resourcesDirectory()));
}

TEST(Paths, AtomicWriteReplacesWithMode) {
    qx::test::TempHome home;
    std::string path = home.file("secret.data");
    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "one", 0600));
    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "two", 0600));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry means that the second write left no temporary next to the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
    // Missing parent folders are not created; the write just fails.
    EXPECT_FALSE(qx::Paths::writeFileAtomically(home.file("missing/dir/x"), "y"));
}

TEST(Paths, AtomicCreateNeverReplaces) {
    qx::test::TempHome home;
    std::string path = home.file("img123");
    ASSERT_TRUE(qx::Paths::createFileAtomically(path, "first"));
    EXPECT_FALSE(qx::Paths::createFileAtomically(path, "second"));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "first");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1)
        << "no temporary file is left behind";
    EXPECT_FALSE(qx::Paths::createFileAtomically(home.file("missing/dir/x"), "y"));
}

namespace {
// Names come back sorted because directory iteration has no fixed order and the tests compare
// whole lists.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
} // namespace

TEST(Paths, AtomicWriteKilledMidWayLeavesNothingAfterTheNextWrite) {
    qx::test::TempHome home;
    const std::string path = home.file("big.data");
    // The child reports through this pipe that one full write is done, so the kill cannot come
    // before the target exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes 32 MB over and over; says so after the first one, then gets killed mid-write.
        const std::string big(32u << 20, 'x');
        bool told = false;
        for (;;) {
            // _exit ends the child without running the exit handlers and buffered output it
            // inherited from the test process.
            if (!qx::Paths::writeFileAtomically(path, big, 0600)) _exit(1);
            if (!told && write(ready[1], "1", 1) == 1) told = true;
        }
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Proves that the child was killed while still writing; a failed write would have ended it
    // with exit code 1 instead.
    ASSERT_TRUE(WIFSIGNALED(status));
    close(ready[0]);
    close(ready[1]);

    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "small", 0600));
    // The kill may have left a partial temporary of up to 32 MB. The new write uses the same name,
    // so it clears that away without a separate cleanup.
    EXPECT_EQ(folderEntries(home.path()), std::vector<std::string>{"big.data"});
    EXPECT_EQ(fileText(path), "small");
}

// Writers of one target take turns at its one temporary: every write succeeds, the target
// holds one whole write, and no temporary is left.
TEST(Paths, ConcurrentAtomicWritesOfOneTargetAllSucceed) {
    qx::test::TempHome home;
    const std::string path = home.file("shared.data");
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // Each thread fills its 64 KiB with its own letter, 'a' to 'd', so a mixture of two writes
    // would show in the bytes.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            const std::string text(64 * 1024, static_cast<char>('a' + w));
            for (int i = 0; i < 25; ++i)
                if (!qx::Paths::writeFileAtomically(path, text, 0600)) ++failures;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(folderEntries(home.path()), std::vector<std::string>{"shared.data"});
    const std::string text = fileText(path);
    ASSERT_EQ(text.size(), 64u * 1024u);
    // Any of the four may have written last, so the first byte tells which letter the rest must
    // match.
    EXPECT_EQ(text, std::string(text.size(), text[0]));
}

TEST(Paths, AtomicWriteTakesOverAStaleTemporary) {
    qx::test::TempHome home;
    const std::string path = home.file("secret.data");
    // The old content is longer than the new on purpose: if it were overwritten without being cut,
    // the target would read "twof of an old secret" and so on.
    std::ofstream(home.file(".secret.data.tmp")) << "half of an old secret, much longer than two";
    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "two", 0600));
    EXPECT_EQ(folderEntries(home.path()), std::vector<std::string>{"secret.data"});
    EXPECT_EQ(fileText(path), "two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The stale file was created without asking for 0600, so this guards against its mode passing
    // to the target.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Paths, StaleTemporariesGoButHeldOnesAndOthersStay) {
    qx::test::TempHome home;
    const std::string path = home.file("Note_Account.data");
    std::ofstream(path) << "archive";
    std::ofstream(home.file(".Note_Account.data.tmp")) << "stale";
    std::ofstream(home.file(".Note_Account.data.aZ09xY")) << "stale, earlier naming";
    std::ofstream(home.file(".Note_Account.data.old")) << "not a temporary";
    std::ofstream(home.file(".Other.data.tmp")) << "another target's";
    // Two name patterns go: the target's name with ".tmp", and with a six-character suffix such as
    // ".aZ09xY". The three-letter ".old" and the temporary of another target match neither, and
    // the target itself stays.
    qx::Paths::removeStaleTemporaries(path);
    EXPECT_EQ(folderEntries(home.path()),
              (std::vector<std::string>{".Note_Account.data.old", ".Other.data.tmp",
                                        "Note_Account.data"}));

    // A temporary whose writer is alive (holds the lock) is left alone.
    std::ofstream(home.file(".Note_Account.data.tmp")) << "being written";
    // flock belongs to the open file description, not to the process, so a lock taken through this
    // descriptor also holds off the removal called from this same test.
    int fd = open(home.file(".Note_Account.data.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    qx::Paths::removeStaleTemporaries(path);
    EXPECT_TRUE(std::filesystem::exists(home.file(".Note_Account.data.tmp")));
    // Closing the only descriptor drops the lock, which turns the same file into a stale one.
    close(fd);
    qx::Paths::removeStaleTemporaries(path);
    EXPECT_FALSE(std::filesystem::exists(home.file(".Note_Account.data.tmp")));
}

TEST(Paths, AtomicWriteRefusesWhatIsNotAFileAtTheTemporaryName) {
    qx::test::TempHome home;
    const std::string path = home.file("x.data");
    // A folder in the temporary's place cannot be opened for writing, and it must not be cleared
    // away to make room.
    std::filesystem::create_directory(home.file(".x.data.tmp"));
    EXPECT_FALSE(qx::Paths::writeFileAtomically(path, "y"));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove(home.file(".x.data.tmp"));
    // The link points to nothing yet. A write that followed it would create "elsewhere", which the
    // last check rules out.
    std::filesystem::create_symlink(home.file("elsewhere"), home.file(".x.data.tmp"));
    EXPECT_FALSE(qx::Paths::writeFileAtomically(path, "y"));
    EXPECT_FALSE(std::filesystem::exists(home.file("elsewhere")));
}
