// Download files left in the temporary folder by a process that ended mid-transfer go at the
// next start; those whose lock a writer holds (in any pid namespace), of running processes,
// other names and links stay.
#include "platform/net/DownloadFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "qx-downloads-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(dir.data()));
        folder_ = dir;
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(folder_);
    }
    // A pid no process has now: a child's, once it ended and was reaped.
    static pid_t endedPid() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    void make(const std::string& name) const { std::ofstream(folder_ + "/" + name) << "notes"; }
    bool exists(const std::string& name) const {
        return fs::exists(fs::symlink_status(folder_ + "/" + name));
    }

    std::string folder_;
    std::optional<std::string> old_;
};

TEST_F(DownloadFiles, OnlyFilesOfEndedProcessesGo) {
    const std::string ended = std::to_string(endedPid());
    const std::string running = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    make("qx-download-" + ended + "-abc123");
    make("qx-download-" + running + "-def456");
    make("qx-download-" + parent + "-ghi789");
    make("qx-download-xyz123");   // named before downloads carried their writer
    make("qx-download-" + ended); // no suffix: not a name the pattern makes
    make("other-" + ended + "-abc123");
    make("target");
    fs::create_symlink(folder_ + "/target", folder_ + "/qx-download-" + ended + "-link00");

    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 1u);
    EXPECT_FALSE(exists("qx-download-" + ended + "-abc123"));
    for (const std::string& kept :
         {"qx-download-" + running + "-def456", "qx-download-" + parent + "-ghi789",
          std::string("qx-download-xyz123"), "qx-download-" + ended, "other-" + ended + "-abc123",
          std::string("target"), "qx-download-" + ended + "-link00"})
        EXPECT_TRUE(exists(kept)) << kept;
}

TEST_F(DownloadFiles, ThePatternNamesThisProcessInTheTemporaryFolder) {
    std::string pattern = qx::DownloadFiles::pattern();
    EXPECT_EQ(pattern, folder_ + "/qx-download-" + std::to_string(::getpid()) + "-XXXXXX");
    const int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 0u) << "this process runs";
    EXPECT_TRUE(fs::exists(pattern));
}

// Whether the lock of the file at `path` is held elsewhere (another open of it, any process).
bool lockHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TEST_F(DownloadFiles, ALockedFileStaysWhateverThePidInItsNameSays) {
    const std::string name = "qx-download-" + std::to_string(endedPid()) + "-abc123";
    make(name);
    // The writer's lock, held on an open of its own (as a writer in another process holds it).
    const int writer = ::open(path(name).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 0u);
    EXPECT_TRUE(exists(name));
    ::close(writer);
    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 1u);
    EXPECT_FALSE(exists(name));
}

TEST_F(DownloadFiles, AMadeFileIsLockedUntilItsWriterLetsGo) {
    std::string made;
    const int fd = qx::DownloadFiles::create(made);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(made.rfind(folder_ + "/qx-download-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_TRUE(lockHeld(made));
    // A second writer of the same file (a resumed download's) does not get it.
    const int second = ::open(made.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(qx::DownloadFiles::lock(second));
    ::close(second);
    ::close(fd);
    EXPECT_FALSE(lockHeld(made));
}

// A writer in another pid namespace (a second instance in a container sharing the folder): its
// pid means nothing here, and the name may carry a pid that has ended here. Its lock keeps the
// file. Skipped where this user may not make namespaces.
TEST_F(DownloadFiles, AWriterInAnotherPidNamespaceKeepsItsFile) {
    const std::string name = "qx-download-" + std::to_string(endedPid()) + "-ns0001";
    make(name);
    const std::string file = path(name);
    // The writer holds the lock until its input ends; it says "locked" once it holds it.
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::execlp("unshare", "unshare", "--user", "--map-root-user", "--pid", "--fork",
                 "--kill-child", "flock", "--exclusive", file.c_str(), "sh", "-c",
                 "echo locked; exec cat", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(input[0]);
    ::close(output[1]);
    char said[16] = {};
    const ssize_t n = ::read(output[0], said, sizeof said - 1);
    ::close(output[0]);
    if (n <= 0 || std::string(said) != "locked\n") {
        ::close(input[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        GTEST_SKIP() << "no pid namespace for this user here (unshare exited "
                     << WEXITSTATUS(status) << ")";
    }
    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 0u);
    EXPECT_TRUE(exists(name));
    // The writer's input ends: it lets go of its lock and ends with its namespace.
    ::close(input[1]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(qx::DownloadFiles::removeLeftByEndedProcesses(), 1u);
    EXPECT_FALSE(exists(name));
}

} // namespace
