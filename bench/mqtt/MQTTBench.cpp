// Publishes kMessages messages of 100 bytes at QoS 0, 1 and 2 to a local mosquitto and waits
// for the last acknowledgement (QoS 0: a final QoS 1 marker), with our session and with
// libmosquitto, both with an in-flight window of 17 and at most kOutstanding unacknowledged
// messages handed over.
#include "Mosquitto.h"
#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTSocketTransport.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

#include <mosquitto.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 20000;
constexpr int kOutstanding = 64;
constexpr int kWindow = 17; // our store's window 16 lets 17 be in flight
const qx::Data kPayload(100, 'x');

using Clock = std::chrono::steady_clock;

// CPU time of this process so far (user + system, all threads; the broker is another
// process), and that of the last run of either side.
double cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
// Context switches of this process so far (voluntary and not), and those of the last run.
double switchesNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}
double gLastCpu = 0;
double gLastSwitches = 0;

// Both sides run alike: the client's network work on a thread of its own (libmosquitto's loop
// thread; our session's serial queue, whose socket events run on the poller thread), the main
// thread handing messages over and waiting on a condition variable for acknowledgements.
struct OursDelegate : MQTTSessionDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    int acked = 0;
    std::optional<bool> connected;
    void messageDelivered(MQTTSession&, std::uint16_t) override {
        std::lock_guard lock(mutex);
        ++acked;
        changed.notify_all();
    }
};

double runOurs(std::uint16_t port, std::uint8_t qos) {
    auto queue = qx::dispatch::Queue::serial("bench.mqtt.session");
    auto delegate = std::make_shared<OursDelegate>();
    auto session = MQTTSession::create();
    session->queue = queue;
    auto store = std::make_shared<MQTTCoreDataPersistence>();
    store->maxWindowSize = kWindow - 1;
    session->persistence = store;
    auto transport = std::make_shared<MQTTSocketTransport>();
    transport->setQueue(queue);
    transport->host = "127.0.0.1";
    transport->port = port;
    session->transport = transport;
    session->delegate = delegate;
    queue->sync([&] {
        session->connectWithConnectHandler([delegate](const std::optional<qx::Error>& error) {
            std::lock_guard lock(delegate->mutex);
            delegate->connected = !error;
            delegate->changed.notify_all();
        });
    });
    {
        std::unique_lock lock(delegate->mutex);
        delegate->changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return delegate->connected.has_value(); });
        if (!delegate->connected.value_or(false)) {
            std::fprintf(stderr, "ours: cannot connect\n");
            return 0;
        }
    }
    auto start = Clock::now();
    double cpuStart = cpuNow();
    double switchesStart = switchesNow();
    int target = qos == 0 ? 1 : kMessages;
    if (qos == 0) {
        queue->sync([&] {
            for (int i = 0; i < kMessages; ++i)
                session->publishData(kPayload, "bench/q0", false, 0);
            session->publishData(kPayload, "bench/marker", false, 1);
        });
    } else {
        int sent = 0;
        while (true) {
            std::unique_lock lock(delegate->mutex);
            delegate->changed.wait(lock, [&] {
                return delegate->acked >= target ||
                       (sent < kMessages && sent - delegate->acked < kOutstanding);
            });
            if (delegate->acked >= target) break;
            int room = std::min(kMessages - sent, kOutstanding - (sent - delegate->acked));
            lock.unlock();
            // Handed over without waiting, as mosquitto_publish does: run here when the
            // session's queue is idle, else queued behind the event it is handling.
            auto publish = [session, room, qos] {
                for (int i = 0; i < room; ++i)
                    session->publishData(kPayload, "bench/q", false, qos);
            };
            if (!queue->tryRunInline(publish)) queue->async(publish);
            sent += room;
        }
    }
    bool done;
    {
        std::unique_lock lock(delegate->mutex);
        done = delegate->changed.wait_for(lock, std::chrono::seconds(120),
                                          [&] { return delegate->acked >= target; });
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gLastCpu = cpuNow() - cpuStart;
    gLastSwitches = switchesNow() - switchesStart;
    queue->sync([&] { session->closeWithDisconnectHandler(nullptr); });
    return done ? seconds : 0;
}

struct Baseline {
    std::mutex mutex;
    std::condition_variable changed;
    int acked = 0;
    bool connected = false;
};

double runLibmosquitto(std::uint16_t port, int qos) {
    Baseline state;
    mosquitto* m = mosquitto_new(nullptr, true, &state);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(m, kWindow);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* obj, int rc) {
        auto* s = static_cast<Baseline*>(obj);
        std::lock_guard lock(s->mutex);
        s->connected = rc == 0;
        s->changed.notify_all();
    });
    mosquitto_publish_callback_set(m, [](mosquitto*, void* obj, int) {
        auto* s = static_cast<Baseline*>(obj);
        std::lock_guard lock(s->mutex);
        ++s->acked;
        s->changed.notify_all();
    });
    if (mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "libmosquitto: cannot connect\n");
        mosquitto_destroy(m);
        return 0;
    }
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.connected; });
    }
    auto start = Clock::now();
    double cpuStart = cpuNow();
    double switchesStart = switchesNow();
    int target = kMessages;
    if (qos == 0) {
        for (int i = 0; i < kMessages; ++i)
            mosquitto_publish(m, nullptr, "bench/q0", 100, kPayload.data(), 0, false);
        mosquitto_publish(m, nullptr, "bench/marker", 100, kPayload.data(), 1, false);
        target = kMessages + 1; // QoS 0 publishes are reported too, once written
    } else {
        int sent = 0;
        while (true) {
            std::unique_lock lock(state.mutex);
            state.changed.wait(lock, [&] {
                return state.acked >= target ||
                       (sent < kMessages && sent - state.acked < kOutstanding);
            });
            if (state.acked >= target) break;
            int room = std::min(kMessages - sent, kOutstanding - (sent - state.acked));
            lock.unlock();
            for (int i = 0; i < room; ++i, ++sent)
                mosquitto_publish(m, nullptr, "bench/q", 100, kPayload.data(), qos, false);
        }
    }
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait_for(lock, std::chrono::seconds(120),
                               [&] { return state.acked >= target; });
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    gLastCpu = cpuNow() - cpuStart;
    gLastSwitches = switchesNow() - switchesStart;
    bool done = state.acked >= target;
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
    return done ? seconds : 0;
}

// The median of a side's round times; 0 when any round failed.
double median(std::vector<double> times) {
    for (double t : times)
        if (t <= 0) return 0;
    std::sort(times.begin(), times.end());
    std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// The value at fraction q of the sorted values (0: the least, 1: the most).
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Each round's ratio (ours / baseline) of the two runs made back to back in it.
std::vector<double> pairedRatios(const std::vector<double>& ours,
                                 const std::vector<double>& baseline) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < baseline.size(); ++i)
        if (baseline[i] > 0) ratios.push_back(ours[i] / baseline[i]);
    return ratios;
}

} // namespace

// Options, for profiling one level: --qos N (that level only), --rounds N (default 15).
int main(int argc, char** argv) {
    int onlyQos = -1;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--qos") onlyQos = std::atoi(argv[i + 1]);
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    qx::dispatch::MainLoop::bindToCurrentThread();
    mosquitto_lib_init();
    qx::test::Mosquitto::Options options;
    options.verbose = false;
    int status = 0;
    // Several rounds per QoS level, the sides taking turns at going first so neither always
    // meets a warm broker. The two runs of a round are made back to back, so they share the
    // machine's load of the moment: the figure is the median of the rounds' own ratios, which
    // a busy moment moves far less than it moves either side's times. Each level has a broker
    // of its own (no level runs after another's messages) and an untimed warm-up round of each
    // side (connections, the broker's first allocations, the client's code and data caches).
    for (int qos : {0, 1, 2}) {
        if (onlyQos >= 0 && qos != onlyQos) continue;
        qx::test::Mosquitto broker(options);
        if (!broker.start()) return 1;
        std::vector<double> oursTimes, baselineTimes, oursCpu, baselineCpu, oursSwitches,
            baselineSwitches;
        auto runBaseline = [&] {
            baselineTimes.push_back(runLibmosquitto(broker.port(), qos));
            baselineCpu.push_back(gLastCpu);
            baselineSwitches.push_back(gLastSwitches / kMessages);
        };
        auto runOursSide = [&] {
            oursTimes.push_back(runOurs(broker.port(), static_cast<std::uint8_t>(qos)));
            oursCpu.push_back(gLastCpu);
            oursSwitches.push_back(gLastSwitches / kMessages);
        };
        runBaseline();
        runOursSide();
        bool warmedUp = median(oursTimes) > 0 && median(baselineTimes) > 0;
        oursTimes.clear();
        baselineTimes.clear();
        oursCpu.clear();
        baselineCpu.clear();
        oursSwitches.clear();
        baselineSwitches.clear();
        for (int round = 0; round < rounds && warmedUp; ++round) {
            if (round % 2 == 0) {
                runBaseline();
                runOursSide();
            } else {
                runOursSide();
                runBaseline();
            }
        }
        broker.stop();
        double ours = median(oursTimes);
        double baseline = median(baselineTimes);
        if (!warmedUp || ours <= 0 || baseline <= 0) {
            std::fprintf(stderr, "QoS %d run failed\n", qos);
            status = 1;
            continue;
        }
        std::vector<double> ratios = pairedRatios(oursTimes, baselineTimes);
        std::vector<double> cpuRatios = pairedRatios(oursCpu, baselineCpu);
        std::printf("rate mqtt_publish_qos%d_ours %.0f msg/s\n", qos, kMessages / ours);
        std::printf("rate mqtt_publish_qos%d_libmosquitto %.0f msg/s\n", qos, kMessages / baseline);
        std::printf("ratio mqtt_publish_qos%d %.3f\n", qos, median(ratios));
        // CPU time of the client process per side (less disturbed by other work on the machine
        // than the wall clock, which waits for the scheduler as much as for the broker).
        std::printf("ratio mqtt_publish_qos%d_cpu %.3f\n", qos, median(cpuRatios));
        std::printf("rate mqtt_publish_qos%d_switches_ours %.2f per message\n", qos,
                    median(oursSwitches));
        std::printf("rate mqtt_publish_qos%d_switches_libmosquitto %.2f per message\n", qos,
                    median(baselineSwitches));
        // How far the rounds spread, and the ratio of the sides' median times as a check.
        std::printf("# mqtt_publish_qos%d: %d rounds, round ratios %.3f (least) %.3f (quarter) "
                    "%.3f (three quarters) %.3f (most); ratio of medians %.3f\n",
                    qos, rounds, quantile(ratios, 0), quantile(ratios, 0.25),
                    quantile(ratios, 0.75), quantile(ratios, 1), ours / baseline);
        std::fflush(stdout);
    }
    mosquitto_lib_cleanup();
    return status;
}
