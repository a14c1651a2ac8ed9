#pragma once
// The HTTP server's workers. A request holds a worker while its body is read and its reply
// made, so a fixed pool lets a few slow requests keep every other client waiting. This queue
// adds a worker whenever a request arrives and no idle one is left for it, up to a ceiling;
// idle workers wait for the next request and all are joined at shutdown. (Connections between
// requests and heads still arriving hold none: ConnectionHub.)
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::server {

class ElasticTaskQueue : public httplib::TaskQueue {
public:
    explicit ElasticTaskQueue(std::size_t maxWorkers) : maxWorkers_(maxWorkers ? maxWorkers : 1) {}
    ~ElasticTaskQueue() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
        // Idle workers already woken still count as idle until they take a job.
        if (jobs_.size() > idle_ && workers_.size() < maxWorkers_)
            workers_.emplace_back([this] { work(); });
        wake_.notify_one();
    }

    void shutdown() override {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        wake_.notify_all();
        for (auto& worker : workers)
            worker.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return; // stopping, nothing left to run
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t maxWorkers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace qx::server
