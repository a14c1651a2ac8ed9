#include "support/SilentFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::test {

SilentFifo::SilentFifo(std::string path, Writer held, std::chrono::steady_clock::duration deadline)
    : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    // Read and write: a FIFO opened so never waits for the other end.
    const int writer =
        held == Writer::Held ? ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    if (held == Writer::Held && writer < 0) return;
    made_ = true;
    watcher_ =
        std::thread(&SilentFifo::watch, this, writer, std::chrono::steady_clock::now() + deadline);
}

SilentFifo::~SilentFifo() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    released_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

void SilentFifo::watch(int writer, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    released_.wait_until(lock, deadline, [&] { return done_; });
    // The deadline passed (or the test is over): a reader blocked in a read sees the end now.
    if (writer >= 0) ::close(writer);
    // A reader that comes later, or waits in its open, is let through by a writer that opens
    // and closes the FIFO (the open wakes it; with no writer left, its read ends at once). Only
    // a test whose code waited on the FIFO gets here before it ends.
    while (!released_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; })) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
        const int again = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (again >= 0) ::close(again);
    }
}

} // namespace qx::test
