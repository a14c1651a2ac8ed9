#include "platform/socket/SocketPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qx {

struct SocketPoller::State {
    int epfd = -1;
    std::mutex mutex;
    std::uint64_t nextToken = 1;
    struct Watch {
        int fd;
        dispatch::QueuePtr queue;
        std::shared_ptr<Handler> handler;
    };
    std::unordered_map<std::uint64_t, Watch> watches;
    // Poller threads now in epoll_wait. Several threads may wait on the one epoll set: each
    // one-shot event goes to exactly one of them.
    std::atomic<int> waiting{0};
};

SocketPoller& SocketPoller::shared() {
    static SocketPoller* poller = new SocketPoller(); // lives for the process
    return *poller;
}

SocketPoller::SocketPoller() : state_(new State) {
    // Writes to a socket the peer closed must fail with EPIPE, not end the process (the TLS
    // library writes with plain write()).
    std::signal(SIGPIPE, SIG_IGN);
    state_->epfd = epoll_create1(EPOLL_CLOEXEC);
    startThread();
}

void SocketPoller::startThread() {
    std::thread([this] {
        // A handler run in place that waits inside dispatch (a sync onto a busy queue, a
        // semaphore) must not hold up every other socket: another thread takes over the
        // waiting when none is left.
        dispatch::Queue::setThreadBlockingHook([this] {
            if (state_->waiting.load() == 0) startThread();
        });
        run();
    }).detach();
}

std::uint64_t SocketPoller::add(int fd, dispatch::QueuePtr queue, Handler handler) {
    std::lock_guard lock(state_->mutex);
    std::uint64_t token = state_->nextToken++;
    state_->watches[token] = {fd, std::move(queue), std::make_shared<Handler>(std::move(handler))};
    epoll_event ev{};
    ev.events = EPOLLONESHOT;
    ev.data.u64 = token;
    epoll_ctl(state_->epfd, EPOLL_CTL_ADD, fd, &ev);
    return token;
}

void SocketPoller::arm(std::uint64_t token, bool read, bool write) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->watches.find(token);
    if (it == state_->watches.end()) return;
    epoll_event ev{};
    ev.events = EPOLLONESHOT | EPOLLRDHUP | (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    ev.data.u64 = token;
    epoll_ctl(state_->epfd, EPOLL_CTL_MOD, it->second.fd, &ev);
}

void SocketPoller::remove(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->watches.find(token);
    if (it == state_->watches.end()) return;
    epoll_ctl(state_->epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    state_->watches.erase(it);
}

void SocketPoller::run() {
    epoll_event events[64];
    for (;;) {
        state_->waiting.fetch_add(1);
        int n = epoll_wait(state_->epfd, events, 64, -1);
        state_->waiting.fetch_sub(1);
        for (int i = 0; i < n; ++i) {
            std::uint64_t token = events[i].data.u64;
            std::uint32_t bits = events[i].events;
            dispatch::QueuePtr queue;
            std::weak_ptr<Handler> handler;
            {
                std::lock_guard lock(state_->mutex);
                auto it = state_->watches.find(token);
                if (it == state_->watches.end()) continue;
                queue = it->second.queue;
                handler = it->second.handler;
            }
            // On an idle queue the handler runs here, as a block of that queue, saving the
            // switch to a worker thread; a busy queue gets it posted behind its other work.
            auto block = [handler, bits] {
                if (auto h = handler.lock()) (*h)(bits);
            };
            if (!queue->tryRunInline(block)) queue->async(std::move(block));
        }
    }
}

} // namespace qx
