// A download task's file: locked by the session from its making until the delegate has taken
// it, so that another process's start (DownloadFiles::removeLeftByEndedProcesses) never
// removes it, whatever that process makes of the writer's pid.
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/net/URLSession.h"
#include "support/HostileServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

using namespace qx;
using qx::test::HostileServer;

namespace {

// Whether another holds the lock of the file at `path`: its lock cannot be taken on an open
// of its own (flock locks belong to the open file, so this process's other opens count too).
bool lockedByAnother(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

class FileWatcher : public URLSessionDelegate {
public:
    std::mutex mutex;
    std::string location;
    bool lockedWhenHandedOver = false;
    std::atomic<bool> completed{false};

    void didFinishDownloadingToURL(const std::shared_ptr<URLSession>&,
                                   const std::shared_ptr<URLSessionTask>&,
                                   const URL& url) override {
        std::lock_guard lock(mutex);
        location = url.decodedPath();
        lockedWhenHandedOver = lockedByAnother(location);
    }
    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>&,
                              const std::optional<Error>&) override {
        completed = true;
    }
};

TEST(URLSessionDownloadFile, TheFileIsLockedUntilTheDelegateHasTakenIt) {
    std::atomic<bool> release{false};
    HostileServer server([&](HostileServer::Connection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nnote")) return;
        while (!release.load() && c.pause(std::chrono::milliseconds(5))) {
        }
        c.write("text");
    });
    auto delegate = std::make_shared<FileWatcher>();
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, dispatch::OperationQueue::create("test.file", 1));
    auto task = session->downloadTaskWithRequest(URLRequest(URL::parse(server.url("/note"))));
    task->resume();
    // While the body is being written (its first bytes reported), the file (the only download
    // file in the folder whose name carries this process) is locked.
    namespace fs = std::filesystem;
    const std::string prefix = "qx-download-" + std::to_string(::getpid()) + "-";
    std::string writing;
    ASSERT_TRUE(dispatch::MainLoop::runUntil(
        [&] {
            if (task->countOfBytesReceived() < 4) return false;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(Paths::temporaryDirectory(), ec))
                if (e.path().filename().string().rfind(prefix, 0) == 0) writing = e.path().string();
            return !writing.empty();
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(lockedByAnother(writing));
    release = true;
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return delegate->completed.load(); },
                                             std::chrono::seconds(10)));
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->location, writing);
    EXPECT_TRUE(delegate->lockedWhenHandedOver);
    EXPECT_FALSE(fs::exists(writing));
    session->invalidateAndCancel();
}

} // namespace
