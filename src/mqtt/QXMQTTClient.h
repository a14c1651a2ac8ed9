#pragma once
#include "mqtt/MQTTSessionManager.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The application's one connection to its message broker: connects a session manager with the
// fixed broker settings, keeps the standing topics "global" and "client/iOS" subscribed, adds
// and removes further topics, publishes small JSON messages and hands every received message,
// parsed as JSON, to a callback. Runs on the main queue.
class QXMQTTClient : public MQTTSessionManagerDelegate,
                     public std::enable_shared_from_this<QXMQTTClient> {
public:
    using PingStatusBlock = std::function<void(const std::string& status)>;
    using MessageBlock =
        std::function<void(const std::optional<qx::Value>& json, const std::string& topic,
                           const std::shared_ptr<MQTTSessionManager>& manager)>;

    static std::shared_ptr<QXMQTTClient> mqttclient();
    // The largest packet its manager takes from the broker. The messages are small JSON
    // objects; without a bound the framer would buffer any length a broker announces (up to
    // 256 MiB). A larger message is dropped (acknowledged and logged) and the connection stays.
    static constexpr std::uint32_t kMaximumPacketSize = 1 << 20;
    // The broker's address (an IPv4 literal) and port used by the first login; 127.0.0.1:1883
    // unless the environment gives QX_MQTT_BROKER_HOST / QX_MQTT_BROKER_PORT.
    static void setBrokerAddress(std::string host, std::uint16_t port);
    // The client identifier: the machine's device identifier (hashed machine id), or an
    // injected source where the embedding program needs another.
    static void setClientIdentifierSource(std::function<std::string()> source);

    std::shared_ptr<MQTTSessionManager> manager;
    PingStatusBlock mqttPingStatusBlock;
    MessageBlock mqttMessageBlock;
    std::vector<std::string>& topicArray() { return topicArray_; }

    void receiveMQTTClientPingStatus(PingStatusBlock block) {
        mqttPingStatusBlock = std::move(block);
    }
    void receiveMQTTClientMessage(MessageBlock block) { mqttMessageBlock = std::move(block); }

    void loginMQTTClient();
    void disconnectMQTTClient();
    void sendMessageWith(const std::optional<std::string>& message, const std::string& topic,
                         const std::optional<std::string>& senderName);
    // Added topics join the manager's wanted set (QoS 1): subscribed now when connected, at
    // login otherwise, and again after every reconnection.
    void addTopicWithName(const std::string& topic);
    void deleteTopicWithName(const std::string& topic);
    void clearTopicArray();

    // The state text for a manager state, none for "connecting".
    static std::optional<std::string> stateText(std::int32_t state);

    void sessionManagerDidReceiveMessage(MQTTSessionManager& manager, const qx::Data& data,
                                         const std::string& topic, bool retained) override;

private:
    void observeState(std::int32_t state);
    MQTTTopicLevels wantedTopics() const;

    std::vector<std::string> topicArray_;
    // The manager the state observer is on: added once per manager, not at every login.
    std::weak_ptr<MQTTSessionManager> observed_;
};
