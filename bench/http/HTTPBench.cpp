// 2,000 sequential small JSON GETs and 2,000 with 8 in flight against a loopback server,
// through the session manager and through a plain libcurl easy/multi loop that also parses
// the JSON, in the same run. Prints the ratios (ours / plain).
#include "NetHTTPSessionManager.h"
#include "NetJSONResponseSerializer.h"

#include "platform/dispatch/MainLoop.h"

#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace qx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRequests = 2000;
constexpr int kInFlight = 8;

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void parseOrDie(const std::string& body) {
    if (!Value::fromJSON(body)) {
        std::fprintf(stderr, "bad JSON\n");
        std::exit(1);
    }
}

double plainSequential(const std::string& url) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) std::exit(1);
        parseOrDie(body);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    return seconds;
}

double plainConcurrent(const std::string& url) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles(kInFlight);
    std::vector<std::string> bodies(kInFlight);
    int started = 0, finished = 0;
    auto start = Clock::now();
    for (int i = 0; i < kInFlight; ++i) {
        handles[i] = curl_easy_init();
        curl_easy_setopt(handles[i], CURLOPT_URL, url.c_str());
        curl_easy_setopt(handles[i], CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handles[i], CURLOPT_WRITEDATA, &bodies[i]);
        curl_easy_setopt(handles[i], CURLOPT_PRIVATE,
                         reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        curl_easy_setopt(handles[i], CURLOPT_TCP_NODELAY, 1L);
        curl_multi_add_handle(multi, handles[i]);
        ++started;
    }
    while (finished < kRequests) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* p = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
            auto i = static_cast<int>(reinterpret_cast<intptr_t>(p));
            curl_multi_remove_handle(multi, msg->easy_handle);
            parseOrDie(bodies[i]);
            bodies[i].clear();
            ++finished;
            if (started < kRequests) {
                curl_multi_add_handle(multi, msg->easy_handle);
                ++started;
            }
        }
        if (finished < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (CURL* h : handles)
        curl_easy_cleanup(h);
    curl_multi_cleanup(multi);
    return seconds;
}

double ours(const std::shared_ptr<NetHTTPSessionManager>& manager, const std::string& url,
            int window) {
    int started = 0, finished = 0;
    bool failed = false;
    std::function<void()> next = [&] {
        ++started;
        manager->GET(
            url, Value(), {}, nullptr,
            [&](auto&, const Value&) {
                ++finished;
                if (started < kRequests) next();
            },
            [&](auto&, const Error& e) {
                std::fprintf(stderr, "request failed: %s\n", e.description().c_str());
                failed = true;
            });
    };
    auto start = Clock::now();
    for (int i = 0; i < window; ++i)
        next();
    dispatch::MainLoop::runUntil([&] { return finished == kRequests || failed; },
                                 std::chrono::minutes(5));
    if (failed || finished != kRequests) std::exit(1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    dispatch::MainLoop::bindToCurrentThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    httplib::Server server;
    server.Get("/note", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"id":42,"title":"groceries","done":false,"tags":["a","b"]})",
                        "application/json");
    });
    server.set_tcp_nodelay(true);
    // Idle keep-alive connections hold a worker each; leave room for both clients' connections.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(1000000);
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/note";

    auto manager = NetHTTPSessionManager::manager();
    manager->setResponseSerializer(NetJSONResponseSerializer::serializer());
    ours(manager, url, 1); // warm up: connection, threads, allocations
    plainSequential(url);

    double oursSequential = ours(manager, url, 1);
    double plainSeq = plainSequential(url);
    double oursConcurrent = ours(manager, url, kInFlight);
    double plainConc = plainConcurrent(url);

    std::printf("rate http_get_sequential_ours %.0f requests/s\n", kRequests / oursSequential);
    std::printf("rate http_get_sequential_plain %.0f requests/s\n", kRequests / plainSeq);
    std::printf("rate http_get_8_in_flight_ours %.0f requests/s\n", kRequests / oursConcurrent);
    std::printf("rate http_get_8_in_flight_plain %.0f requests/s\n", kRequests / plainConc);
    std::printf("ratio http_get_sequential %.3f\n", oursSequential / plainSeq);
    std::printf("ratio http_get_8_in_flight %.3f\n", oursConcurrent / plainConc);

    manager.reset();
    server.stop();
    thread.join();
    return 0;
}
