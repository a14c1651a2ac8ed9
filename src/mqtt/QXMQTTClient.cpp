/*
 * Keeps one session manager connected to a broker and mirrors a list of topics into it. The first
 * login creates the manager, gives it its delegate and subscriptions and connects; later logins
 * reuse it through connectToLast(). The add, delete and clear methods rebuild the whole wanted set
 * and hand it over, or just change the list while there is no manager. Received data comes in as a
 * delegate call and state changes through an observer, and both end in callbacks the application
 * sets.
 */
#include "mqtt/QXMQTTClient.h"

#include "platform/crypto/DeviceIdentifier.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

struct BrokerSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1883;
    std::function<std::string()> clientId = [] { return qx::crypto::deviceIdentifier(); };
    BrokerSettings() {
        if (const char* h = std::getenv("QX_MQTT_BROKER_HOST")) host = h;
        if (const char* p = std::getenv("QX_MQTT_BROKER_PORT")) {
            // Text without leading digits gives 0 and fails the range check, as does 70000, so the
            // default port stays. Trailing text is ignored: "1884x" gives 1884.
            long v = std::strtol(p, nullptr, 10);
            if (v > 0 && v < 65536) port = static_cast<std::uint16_t>(v);
        }
    }
};

// Built on first use, so the environment is read once, and a value given to a setter afterwards
// replaces what it supplied.
BrokerSettings& settings() {
    static BrokerSettings s;
    return s;
}

const MQTTTopicLevels kStandingTopics{{"global", 0}, {"client/iOS", 0}};

} // namespace

std::shared_ptr<QXMQTTClient> QXMQTTClient::mqttclient() {
    static std::shared_ptr<QXMQTTClient> shared = std::make_shared<QXMQTTClient>();
    return shared;
}

// Login reads these values only while there is no manager, so a call after that leaves the
// existing manager's address alone.
void QXMQTTClient::setBrokerAddress(std::string host, std::uint16_t port) {
    settings().host = std::move(host);
    settings().port = port;
}

void QXMQTTClient::setClientIdentifierSource(std::function<std::string()> source) {
    settings().clientId = std::move(source);
}

std::optional<std::string> QXMQTTClient::stateText(std::int32_t state) {
    switch (state) {
    case MQTTSessionManagerStateStarting:
        return "开始链接";
    case MQTTSessionManagerStateError:
        return "状态error";
    case MQTTSessionManagerStateConnected:
        return "已经连接";
    case MQTTSessionManagerStateClosing:
        return "关闭中";
    case MQTTSessionManagerStateClosed:
        return "已经关闭";
    default:
        return std::nullopt;
    }
}

MQTTTopicLevels QXMQTTClient::wantedTopics() const {
    MQTTTopicLevels wanted = kStandingTopics;
    for (const auto& topic : topicArray_)
        wanted.emplace(topic, 1);
    return wanted;
}

void QXMQTTClient::loginMQTTClient() {
    if (!manager) {
        manager = MQTTSessionManager::create();
        manager->maximumPacketSize = kMaximumPacketSize;
        manager->delegate =
            std::static_pointer_cast<MQTTSessionManagerDelegate>(shared_from_this());
        // Handed over before connecting, so topics added before the first login are part of the
        // wanted set from the start.
        manager->setSubscriptions(wantedTopics());
        manager->connectTo(settings().host, settings().port, false, 60, true, true,
                           std::string("test"), std::string("plum482"), false, std::nullopt,
                           std::nullopt, 1, false, settings().clientId(), nullptr, nullptr, 3,
                           [](const std::optional<qx::Error>&) {});
    } else {
        manager->connectToLast([](const std::optional<qx::Error>&) {});
    }
    // One observer for the life of the wrapper, told the current state at once.
    if (observed_.lock() != manager) {
        observed_ = manager;
        std::weak_ptr<QXMQTTClient> weak = weak_from_this();
        manager->addStateObserver([weak](std::int32_t state) {
            if (auto self = weak.lock()) self->observeState(state);
        });
    }
    observeState(manager->state());
}

// Ignores the argument and asks the manager for its present state, so the observer and the direct
// call at login share one path. A state without a text causes no callback.
void QXMQTTClient::observeState(std::int32_t) {
    if (!manager) return;
    auto text = stateText(manager->state());
    if (text && mqttPingStatusBlock) mqttPingStatusBlock(*text);
}

void QXMQTTClient::disconnectMQTTClient() {
    if (!manager) return;
    std::weak_ptr<QXMQTTClient> weak = weak_from_this();
    manager->disconnectWithDisconnectHandler([weak](const std::optional<qx::Error>&) {
        auto self = weak.lock();
        if (!self) return;
        // Runs in the disconnect handler: the added topics are forgotten and the wanted set
        // shrinks to the standing ones, so a later login starts without them.
        self->topicArray_.clear();
        if (self->manager) self->manager->setSubscriptions(self->wantedTopics());
    });
}

void QXMQTTClient::sendMessageWith(const std::optional<std::string>& message,
                                   const std::string& topic,
                                   const std::optional<std::string>& senderName) {
    // The sender's name goes in only beside a message. Without a message the object stays empty
    // but is still sent.
    qx::Dictionary object;
    if (message) {
        object.set("message", *message);
        if (senderName) object.set("senderName", *senderName);
    }
    auto json = qx::Value(object).toJSON(true);
    if (!json || !manager) return;
    manager->sendData(qx::dataFromString(*json), topic, 1, false);
}

void QXMQTTClient::addTopicWithName(const std::string& topic) {
    // Refusing duplicates here is what lets deleteTopicWithName() erase a single entry.
    if (std::find(topicArray_.begin(), topicArray_.end(), topic) != topicArray_.end()) return;
    topicArray_.push_back(topic);
    if (manager) manager->setSubscriptions(wantedTopics());
}

// Deleting a standing topic's name removes only the added entry; wantedTopics() still puts the
// standing one back.
void QXMQTTClient::deleteTopicWithName(const std::string& topic) {
    auto it = std::find(topicArray_.begin(), topicArray_.end(), topic);
    if (it == topicArray_.end()) return;
    topicArray_.erase(it);
    if (manager) manager->setSubscriptions(wantedTopics());
}

void QXMQTTClient::clearTopicArray() {
    if (topicArray_.empty()) return;
    topicArray_.clear();
    if (manager) manager->setSubscriptions(wantedTopics());
}

void QXMQTTClient::sessionManagerDidReceiveMessage(MQTTSessionManager&, const qx::Data& data,
                                                   const std::string& topic, bool) {
    // The parse result is passed on unchecked, so the callback has to handle an absent value.
    auto parsed = qx::Value::fromJSON(data);
    if (mqttMessageBlock && manager) mqttMessageBlock(parsed, topic, manager);
}
