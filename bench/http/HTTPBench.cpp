// 2,000 sequential small JSON GETs and 2,000 with 8 in flight against a loopback server,
// through the session manager and through a plain libcurl easy/multi loop, in the same run.
// Both sides do the same work: the same server, kept-alive connections opened before timing
// (8 for the concurrent runs), the same request headers, a status and content-type check and
// the JSON parsed for every response. The server runs in a child process, so the CPU time this
// process spends (user + system, all threads) is the client's alone. Seven rounds alternate
// which side goes first; each figure is the median of its rounds. Prints the wall-clock ratios
// and the ratio of CPU time per request (ours / plain), then the CPU time and context switches
// per request of each side and run.
#include "PlainCrossing.h"
#include "PlainCurl.h"
#include "http/NetHTTPSessionManager.h"
#include "http/NetJSONResponseSerializer.h"

#include "platform/dispatch/MainLoop.h"

#include <curl/curl.h>
#include <httplib.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace qx;
using Clock = std::chrono::steady_clock;

// Allocation counting: malloc, calloc and realloc of the whole process (ours, libcurl's and
// the C++ library's) pass through these and go on to glibc's own. Counting is switched on only
// for an untimed pass, so the timed rounds pay nothing but a flag test.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
inline void countAllocation() {
    if (gCountAllocations.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    countAllocation();
    return __libc_realloc(pointer, size);
}

namespace {

constexpr int kRequests = 2000;
constexpr int kInFlight = 8;
constexpr int kRounds = 7;

// `--rounds N` runs fewer (or more) timed rounds, e.g. one under an instruction counter.
int roundsFromArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) return std::max(1, std::atoi(argv[i + 1]));
    return kRounds;
}

using plain_curl::checkAndParse;
using plain_curl::collect;
using plain_curl::die;

// The same headers our requests carry (the request serializer's defaults).
curl_slist* headerList(const HTTPHeaders& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers.entries())
        list = curl_slist_append(list, (name + ": " + value).c_str());
    return list;
}

CURL* plainHandle(const std::string& url, curl_slist* headers, std::string* body) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    return easy;
}

// One easy handle reused for every request, so its connection is kept alive.
class PlainSequential {
public:
    PlainSequential(const std::string& url, curl_slist* headers)
        : easy_(plainHandle(url, headers, &body_)) {}
    ~PlainSequential() { curl_easy_cleanup(easy_); }

    double run(int requests) {
        auto start = Clock::now();
        for (int i = 0; i < requests; ++i) {
            body_.clear();
            if (curl_easy_perform(easy_) != CURLE_OK) die("plain request failed");
            checkAndParse(easy_, body_);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::string body_;
    CURL* easy_;
};

// One multi handle kept across runs (its connection cache holds the 8 connections); each
// finished handle is checked, parsed and added again at once.
class PlainConcurrent {
public:
    PlainConcurrent(const std::string& url, curl_slist* headers) : multi_(curl_multi_init()) {
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kInFlight));
        for (int i = 0; i < kInFlight; ++i) {
            handles_[i] = plainHandle(url, headers, &bodies_[i]);
            curl_easy_setopt(handles_[i], CURLOPT_PRIVATE, &bodies_[i]);
        }
    }
    ~PlainConcurrent() {
        for (CURL* h : handles_)
            curl_easy_cleanup(h);
        curl_multi_cleanup(multi_);
    }

    double run(int requests) {
        int started = 0, finished = 0;
        auto start = Clock::now();
        for (CURL* h : handles_) {
            if (started == requests) break;
            curl_multi_add_handle(multi_, h);
            ++started;
        }
        while (finished < requests) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                if (msg->data.result != CURLE_OK) die("plain request failed");
                CURL* easy = msg->easy_handle;
                std::string* body = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &body);
                curl_multi_remove_handle(multi_, easy);
                checkAndParse(easy, *body);
                body->clear();
                ++finished;
                if (started < requests) {
                    curl_multi_add_handle(multi_, easy);
                    ++started;
                }
            }
            if (finished < requests) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    CURLM* multi_;
    CURL* handles_[kInFlight];
    std::string bodies_[kInFlight];
};

double ours(const std::shared_ptr<NetHTTPSessionManager>& manager, const std::string& url,
            int requests, int window) {
    int started = 0, finished = 0;
    bool failed = false;
    std::function<void()> next = [&] {
        ++started;
        manager->GET(
            url, Value(), {}, nullptr,
            [&](auto&, const Value& object) {
                if (!object.isDictionary()) die("unexpected response object");
                ++finished;
                if (started < requests) next();
            },
            [&](auto&, const Error& e) {
                std::fprintf(stderr, "request failed: %s\n", e.description().c_str());
                failed = true;
            });
    };
    auto start = Clock::now();
    for (int i = 0; i < window; ++i)
        next();
    dispatch::MainLoop::runUntil([&] { return finished == requests || failed; },
                                 std::chrono::minutes(5));
    if (failed || finished != requests) die("our requests did not finish");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// cpp-httplib listens with a backlog of 5: eight clients connecting at once overflow it, the
// kernel drops the extra SYNs and those clients retry only a second later. Listening again on
// the bound socket widens the backlog.
void widenBacklog(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting)
            continue;
        sockaddr_in address{};
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            listen(fd, SOMAXCONN);
            return;
        }
    }
}

// CPU time of this process so far (user + system, all threads), in seconds, and its context
// switches (voluntary and not).
struct Usage {
    double cpu = 0;
    double switches = 0;
    double involuntary = 0;   // of the switches, those where the thread was preempted
    double mainThreadCpu = 0; // of the CPU time, the calling (main) thread's
    double pageFaults = 0;    // minor faults: pages the process touched for the first time
};

Usage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    rusage thread{};
    getrusage(RUSAGE_THREAD, &thread);
    return {
        seconds(usage.ru_utime) + seconds(usage.ru_stime),
        static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw), static_cast<double>(usage.ru_nivcsw),
        seconds(thread.ru_utime) + seconds(thread.ru_stime), static_cast<double>(usage.ru_minflt)};
}

// Wall-clock and CPU seconds, and context switches, of one measured run.
struct Cost {
    double wall = 0, cpu = 0, switches = 0, involuntary = 0, mainThreadCpu = 0, pageFaults = 0;
};

template <class Run> Cost measure(Run&& run) {
    Usage before = usageNow();
    Cost cost;
    cost.wall = run();
    Usage after = usageNow();
    cost.cpu = after.cpu - before.cpu;
    cost.switches = after.switches - before.switches;
    cost.involuntary = after.involuntary - before.involuntary;
    cost.mainThreadCpu = after.mainThreadCpu - before.mainThreadCpu;
    cost.pageFaults = after.pageFaults - before.pageFaults;
    return cost;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The loopback JSON server, in a child process forked before this process has threads. It
// writes its port to `portOut` and serves until killed.
[[noreturn]] void serve(int portOut) {
    httplib::Server server;
    server.Get("/note", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"id":42,"title":"groceries","done":false,"tags":["a","b"]})",
                        "application/json");
    });
    server.set_tcp_nodelay(true);
    // Each kept-alive connection holds a worker; leave room for both clients' connections.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(1000000);
    int port = server.bind_to_any_port("127.0.0.1");
    widenBacklog(port);
    if (write(portOut, &port, sizeof port) != sizeof port) _exit(1);
    close(portOut);
    server.listen_after_bind();
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = roundsFromArguments(argc, argv);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) die("pipe");
    pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        close(pipeFds[0]);
        serve(pipeFds[1]);
    }
    close(pipeFds[1]);
    int port = 0;
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) die("server did not start");
    close(pipeFds[0]);

    dispatch::MainLoop::bindToCurrentThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/note";

    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.HTTPMaximumConnectionsPerHost = kInFlight;
    auto manager = NetHTTPSessionManager::initWithBaseURL(std::nullopt, configuration);
    manager->setResponseSerializer(NetJSONResponseSerializer::serializer());
    curl_slist* headers = headerList(manager->requestSerializer()->HTTPRequestHeaders());
    PlainSequential plainSequential(url, headers);
    PlainConcurrent plainConcurrent(url, headers);
    PlainCrossing plainCrossing(url, headers, kInFlight);

    // Warm up: connections, threads, allocations.
    ours(manager, url, 200, kInFlight);
    plainSequential.run(200);
    plainConcurrent.run(200);
    plainCrossing.run(200, kInFlight);

    std::vector<double> crossingSeq, crossingConc, cpuCrossingSeq, cpuCrossingConc,
        switchesCrossingSeq, switchesCrossingConc;
    std::vector<double> oursSeq, plainSeq, oursConc, plainConc, cpuRatio, oursSwitches,
        plainSwitches, crossingCpuRatio, oursOverCrossing;
    // CPU microseconds and context switches per request of each run, for telling where the
    // difference lies (sequential or concurrent).
    std::vector<double> cpuOursSeq, cpuPlainSeq, cpuOursConc, cpuPlainConc;
    std::vector<double> switchesOursSeq, switchesPlainSeq, switchesOursConc, switchesPlainConc;
    std::vector<double> preemptedOurs, preemptedPlain, mainCpuOursSeq, mainCpuOursConc, faultsOurs,
        faultsPlain;
    for (int round = 0; round < rounds; ++round) {
        Cost o1, p1, o8, p8, c1, c8;
        auto oursSide = [&] {
            o1 = measure([&] { return ours(manager, url, kRequests, 1); });
            o8 = measure([&] { return ours(manager, url, kRequests, kInFlight); });
        };
        auto plainSide = [&] {
            p1 = measure([&] { return plainSequential.run(kRequests); });
            p8 = measure([&] { return plainConcurrent.run(kRequests); });
        };
        auto crossingSide = [&] {
            c1 = measure([&] { return plainCrossing.run(kRequests, 1); });
            c8 = measure([&] { return plainCrossing.run(kRequests, kInFlight); });
        };
        if (round % 2 == 0) {
            oursSide();
            plainSide();
            crossingSide();
        } else {
            crossingSide();
            plainSide();
            oursSide();
        }
        crossingSeq.push_back(c1.wall);
        crossingConc.push_back(c8.wall);
        oursSeq.push_back(o1.wall);
        plainSeq.push_back(p1.wall);
        oursConc.push_back(o8.wall);
        plainConc.push_back(p8.wall);
        cpuRatio.push_back((o1.cpu + o8.cpu) / (p1.cpu + p8.cpu));
        crossingCpuRatio.push_back((c1.cpu + c8.cpu) / (p1.cpu + p8.cpu));
        oursOverCrossing.push_back((o1.cpu + o8.cpu) / (c1.cpu + c8.cpu));
        auto perRequest = [](double total) { return total / kRequests; };
        cpuOursSeq.push_back(perRequest(o1.cpu) * 1e6);
        cpuPlainSeq.push_back(perRequest(p1.cpu) * 1e6);
        cpuOursConc.push_back(perRequest(o8.cpu) * 1e6);
        cpuPlainConc.push_back(perRequest(p8.cpu) * 1e6);
        cpuCrossingSeq.push_back(perRequest(c1.cpu) * 1e6);
        cpuCrossingConc.push_back(perRequest(c8.cpu) * 1e6);
        switchesCrossingSeq.push_back(perRequest(c1.switches));
        switchesCrossingConc.push_back(perRequest(c8.switches));
        switchesOursSeq.push_back(perRequest(o1.switches));
        switchesPlainSeq.push_back(perRequest(p1.switches));
        switchesOursConc.push_back(perRequest(o8.switches));
        switchesPlainConc.push_back(perRequest(p8.switches));
        oursSwitches.push_back((o1.switches + o8.switches) / (2 * kRequests));
        faultsOurs.push_back((o1.pageFaults + o8.pageFaults) / (2 * kRequests));
        faultsPlain.push_back((p1.pageFaults + p8.pageFaults) / (2 * kRequests));
        mainCpuOursSeq.push_back(perRequest(o1.mainThreadCpu) * 1e6);
        mainCpuOursConc.push_back(perRequest(o8.mainThreadCpu) * 1e6);
        preemptedOurs.push_back((o1.involuntary + o8.involuntary) / (2 * kRequests));
        preemptedPlain.push_back((p1.involuntary + p8.involuntary) / (2 * kRequests));
        plainSwitches.push_back((p1.switches + p8.switches) / (2 * kRequests));
    }

    // Allocations per request, in an untimed pass of each side (sequential and 8 in flight).
    auto allocationsPerRequest = [](auto&& run) {
        gAllocations = 0;
        gCountAllocations = true;
        run();
        gCountAllocations = false;
        return static_cast<double>(gAllocations.load()) / (2 * kRequests);
    };
    double allocationsOurs = allocationsPerRequest([&] {
        ours(manager, url, kRequests, 1);
        ours(manager, url, kRequests, kInFlight);
    });
    double allocationsPlain = allocationsPerRequest([&] {
        plainSequential.run(kRequests);
        plainConcurrent.run(kRequests);
    });

    std::printf("rate http_get_sequential_ours %.0f requests/s\n", kRequests / median(oursSeq));
    std::printf("rate http_get_sequential_plain %.0f requests/s\n", kRequests / median(plainSeq));
    std::printf("rate http_get_8_in_flight_ours %.0f requests/s\n", kRequests / median(oursConc));
    std::printf("rate http_get_8_in_flight_plain %.0f requests/s\n", kRequests / median(plainConc));
    std::printf("ratio http_get_sequential %.3f\n", median(oursSeq) / median(plainSeq));
    std::printf("ratio http_get_8_in_flight %.3f\n", median(oursConc) / median(plainConc));
    std::printf("ratio http_cpu_per_request %.3f\n", median(cpuRatio));
    // The plain loop behind the same two thread crossings: what the crossings alone cost here,
    // and what our code costs beyond them.
    std::printf("ratio http_cpu_per_request_plain_with_crossings %.3f\n", median(crossingCpuRatio));
    std::printf("ratio http_cpu_per_request_against_crossings %.3f\n", median(oursOverCrossing));
    std::printf("ratio http_get_sequential_plain_with_crossings %.3f\n",
                median(crossingSeq) / median(plainSeq));
    std::printf("ratio http_get_8_in_flight_plain_with_crossings %.3f\n",
                median(crossingConc) / median(plainConc));
    std::printf("rate http_cpu_sequential_plain_with_crossings %.1f us/request\n",
                median(cpuCrossingSeq));
    std::printf("rate http_cpu_8_in_flight_plain_with_crossings %.1f us/request\n",
                median(cpuCrossingConc));
    std::printf("rate http_context_switches_sequential_plain_with_crossings %.2f\n",
                median(switchesCrossingSeq));
    std::printf("rate http_context_switches_8_in_flight_plain_with_crossings %.2f\n",
                median(switchesCrossingConc));
    std::printf("rate http_context_switches_per_request_ours %.2f\n", median(oursSwitches));
    std::printf("rate http_context_switches_per_request_plain %.2f\n", median(plainSwitches));
    std::printf("rate http_cpu_sequential_ours %.1f us/request\n", median(cpuOursSeq));
    std::printf("rate http_cpu_sequential_plain %.1f us/request\n", median(cpuPlainSeq));
    std::printf("rate http_cpu_8_in_flight_ours %.1f us/request\n", median(cpuOursConc));
    std::printf("rate http_cpu_8_in_flight_plain %.1f us/request\n", median(cpuPlainConc));
    std::printf("rate http_context_switches_sequential_ours %.2f\n", median(switchesOursSeq));
    std::printf("rate http_context_switches_sequential_plain %.2f\n", median(switchesPlainSeq));
    std::printf("rate http_context_switches_8_in_flight_ours %.2f\n", median(switchesOursConc));
    std::printf("rate http_context_switches_8_in_flight_plain %.2f\n", median(switchesPlainConc));
    // Of our CPU time, the main thread's (the rest is the session's thread).
    std::printf("rate http_cpu_sequential_ours_main_thread %.1f us/request\n",
                median(mainCpuOursSeq));
    std::printf("rate http_cpu_8_in_flight_ours_main_thread %.1f us/request\n",
                median(mainCpuOursConc));
    std::printf("rate http_page_faults_per_request_ours %.2f\n", median(faultsOurs));
    std::printf("rate http_page_faults_per_request_plain %.2f\n", median(faultsPlain));
    std::printf("rate http_preemptions_per_request_ours %.2f\n", median(preemptedOurs));
    std::printf("rate http_preemptions_per_request_plain %.2f\n", median(preemptedPlain));
    std::printf("rate http_allocations_per_request %.1f allocations\n", allocationsOurs);
    std::printf("rate http_allocations_per_request_plain %.1f allocations\n", allocationsPlain);

    curl_slist_free_all(headers);
    manager.reset();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 0;
}
