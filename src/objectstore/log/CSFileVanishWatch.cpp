/*
 * A thread sleeps in poll() on two descriptors: inotify for the file, and an eventfd that the
 * destructor writes to in order to end it. The callback runs on that thread, which then finishes.
 * If the watch cannot be set up, no thread starts.
 */
#include "objectstore/log/CSFileVanishWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

CSFileVanishWatch::CSFileVanishWatch(const std::string& path, std::function<void()> onVanish)
    : onVanish_(std::move(onVanish)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (inotify_ < 0 || stop_ < 0 ||
        ::inotify_add_watch(inotify_, path.c_str(), IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        if (inotify_ >= 0) ::close(inotify_);
        inotify_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

CSFileVanishWatch::~CSFileVanishWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
        // Joined before the descriptors close, because the thread still uses them. The callback
        // must not destroy the watch, as a thread cannot join itself.
        thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
}

void CSFileVanishWatch::run() {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                onVanish_();
                return;
            }
            // Records vary in length: len bytes of name follow the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
