/*
 * Times a batch of HTTP requests issued by one thread and carried out by another over a libcurl
 * multi handle. run() queues transfers and wakes the loop, which performs them, parses the replies
 * and queues them back; run() then reuses each returned transfer for the next request. Both queues
 * and the stop flag share one mutex, while the transfers themselves are touched by one side at a
 * time.
 */
#include "PlainCrossing.h"
#include "PlainCurl.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

// One transfer: its handle and the body it collects.
struct Transfer {
    CURL* easy = nullptr;
    std::string body;
};

} // namespace

struct PlainCrossing::State {
    CURLM* multi = curl_multi_init();
    // Owns each transfer until destruction, even while in flight; the queues carry bare pointers.
    std::vector<std::unique_ptr<Transfer>> idle;

    std::mutex lock;
    std::deque<Transfer*> submitted; // caller -> transfer thread
    std::deque<Transfer*> done;      // transfer thread -> caller
    bool stopping = false;
    std::counting_semaphore<> doneSignal{0};
    std::thread thread;

    void loop() {
        int running = 0;
        for (;;) {
            std::deque<Transfer*> start;
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                start.swap(submitted);
            }
            for (Transfer* t : start)
                curl_multi_add_handle(multi, t->easy);
            curl_multi_perform(multi, &running);
            finishDone();
            // A wake-up sent before this call still ends it at once, so a request queued after the
            // swap above doesn't wait out the 1000 ms.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    // Parses each finished transfer's body here, as our session thread does, and hands it back.
    void finishDone() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            if (msg->data.result != CURLE_OK) plain_curl::die("plain request failed");
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            // Must leave the multi handle before going back, since the caller may resubmit it at
            // once; msg is invalid from here on.
            curl_multi_remove_handle(multi, t->easy);
            plain_curl::checkAndParse(t->easy, t->body);
            bool wasEmpty;
            {
                std::lock_guard guard(lock);
                wasEmpty = done.empty();
                done.push_back(t);
            }
            // One permit per batch: if a second reply lands before the caller swaps, it joins the
            // first and adds none.
            if (wasEmpty) doneSignal.release();
        }
    }
};

PlainCrossing::PlainCrossing(const std::string& url, curl_slist* headers, int connections)
    : state_(std::make_unique<State>()) {
    curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    for (int i = 0; i < connections; ++i) {
        auto t = std::make_unique<Transfer>();
        t->easy = curl_easy_init();
        curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
        // libcurl keeps only the pointer to this list, so the caller must keep it alive while
        // requests run.
        curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, plain_curl::collect);
        curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, &t->body);
        curl_easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
        state_->idle.push_back(std::move(t));
    }
    state_->thread = std::thread([state = state_.get()] { state->loop(); });
}

PlainCrossing::~PlainCrossing() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    curl_multi_wakeup(state_->multi);
    // Joined before cleanup, as the loop may still be using the handles.
    state_->thread.join();
    for (auto& t : state_->idle)
        curl_easy_cleanup(t->easy);
    curl_multi_cleanup(state_->multi);
}

double PlainCrossing::run(int requests, int window) {
    State& s = *state_;
    int started = 0, finished = 0;
    auto submit = [&](Transfer* t) {
        // Cleared before queueing, because afterwards the transfer thread may append to it.
        t->body.clear();
        {
            std::lock_guard guard(s.lock);
            s.submitted.push_back(t);
        }
        curl_multi_wakeup(s.multi);
        ++started;
    };
    auto start = std::chrono::steady_clock::now();
    // Each slot takes its own transfer, so window must not exceed the connection count.
    for (int i = 0; i < window && started < requests; ++i)
        submit(s.idle[static_cast<size_t>(i)].get());
    while (finished < requests) {
        s.doneSignal.acquire();
        std::deque<Transfer*> batch;
        {
            std::lock_guard guard(s.lock);
            batch.swap(s.done);
        }
        for (Transfer* t : batch) {
            ++finished;
            // With 5 requests and window 2, the first three completions each start another and the
            // last two only count.
            if (started < requests) submit(t);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
