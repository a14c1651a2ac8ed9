// Download files left in the temporary folder by a process that ended mid-transfer go at the
// next start; those of running processes, other names and links stay.
#include "platform/net/DownloadFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

} // namespace
