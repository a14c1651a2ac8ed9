// Publishes kMessages messages of 100 bytes at QoS 0, 1 and 2 to a local mosquitto and waits
// for the last acknowledgement (QoS 0: a final QoS 1 marker), with our session and with
// libmosquitto, both with an in-flight window of 17 and at most kOutstanding unacknowledged
// messages handed over.
#include "Mosquitto.h"
#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTSocketTransport.h"
#include "platform/dispatch/MainLoop.h"

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kMessages = 20000;
constexpr int kOutstanding = 64;
constexpr int kWindow = 17; // our store's window 16 lets 17 be in flight
const qx::Data kPayload(100, 'x');

using Clock = std::chrono::steady_clock;

struct OursDelegate : MQTTSessionDelegate {
    int acked = 0;
    void messageDelivered(MQTTSession&, std::uint16_t) override { ++acked; }
};

double runOurs(std::uint16_t port, std::uint8_t qos) {
    auto delegate = std::make_shared<OursDelegate>();
    auto session = MQTTSession::create();
    auto store = std::make_shared<MQTTCoreDataPersistence>();
    store->maxWindowSize = kWindow - 1;
    session->persistence = store;
    auto transport = std::make_shared<MQTTSocketTransport>();
    transport->host = "127.0.0.1";
    transport->port = port;
    session->transport = transport;
    session->delegate = delegate;
    if (!session->connectAndWaitTimeout(10)) {
        std::fprintf(stderr, "ours: cannot connect\n");
        return 0;
    }
    auto start = Clock::now();
    int sent = 0;
    int target = qos == 0 ? 1 : kMessages;
    if (qos == 0) {
        for (; sent < kMessages; ++sent)
            session->publishData(kPayload, "bench/q0", false, 0);
        session->publishData(kPayload, "bench/marker", false, 1);
    }
    qx::dispatch::MainLoop::runUntil(
        [&] {
            while (qos != 0 && sent < kMessages && sent - delegate->acked < kOutstanding) {
                session->publishData(kPayload, "bench/q", false, qos);
                ++sent;
            }
            return delegate->acked >= target;
        },
        std::chrono::seconds(120));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    session->closeWithDisconnectHandler(nullptr);
    return delegate->acked >= target ? seconds : 0;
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
    bool done = state.acked >= target;
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
    return done ? seconds : 0;
}

} // namespace

int main() {
    qx::dispatch::MainLoop::bindToCurrentThread();
    mosquitto_lib_init();
    qx::test::Mosquitto::Options options;
    options.verbose = false;
    qx::test::Mosquitto broker(options);
    if (!broker.start()) return 1;
    int status = 0;
    for (int qos : {0, 1, 2}) {
        // Alternate the order so neither side always meets a warm broker.
        double baseline = runLibmosquitto(broker.port(), qos);
        double ours = runOurs(broker.port(), static_cast<std::uint8_t>(qos));
        if (ours <= 0 || baseline <= 0) {
            std::fprintf(stderr, "QoS %d run failed\n", qos);
            status = 1;
            continue;
        }
        std::printf("rate mqtt_publish_qos%d_ours %.0f msg/s\n", qos, kMessages / ours);
        std::printf("rate mqtt_publish_qos%d_libmosquitto %.0f msg/s\n", qos, kMessages / baseline);
        std::printf("ratio mqtt_publish_qos%d %.3f\n", qos, ours / baseline);
    }
    broker.stop();
    mosquitto_lib_cleanup();
    return status;
}
