#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qx::test {

// A FIFO made at a path that nobody writes to: with no writer a reader waits in its open for
// one, and with `Writer::Held` (the test holds the writing end open and sends nothing) in its
// read. So that such a reader fails its test instead of hanging the run, once the deadline has
// passed a held writing end is closed (the reader sees the end of an empty file) and from then
// on, until the object goes, the FIFO is opened and closed again now and then, which lets a
// reader waiting in its open go on too. Code that never waits on the FIFO never meets the
// deadline.
class SilentFifo {
public:
    enum class Writer { None, Held };
    explicit SilentFifo(std::string path, Writer writer = Writer::Held,
                        std::chrono::steady_clock::duration deadline = std::chrono::seconds(30));
    ~SilentFifo();
    SilentFifo(const SilentFifo&) = delete;
    SilentFifo& operator=(const SilentFifo&) = delete;
    // False when the FIFO could not be made or opened.
    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    void watch(int writer, std::chrono::steady_clock::time_point deadline);

    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::thread watcher_;
};

} // namespace qx::test
