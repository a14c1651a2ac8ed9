#pragma once
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTSessionManagerDelegate.h"
#include "mqtt/ReconnectTimer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum MQTTSessionManagerState : std::int32_t {
    MQTTSessionManagerStateStarting = 0,
    MQTTSessionManagerStateConnecting = 1,
    MQTTSessionManagerStateError = 2,
    MQTTSessionManagerStateConnected = 3,
    MQTTSessionManagerStateClosing = 4,
    MQTTSessionManagerStateClosed = 5,
};

// Keeps one session connected to one broker: reconnects with exponential back-off after a
// failure or a close by the broker, and keeps a wanted set of subscriptions that it restores
// after each connection and reconciles, topic by topic, while connected. Runs on its queue
// (the main queue by default); call it there.
class MQTTSessionManager : public MQTTSessionDelegate,
                           public std::enable_shared_from_this<MQTTSessionManager> {
public:
    using StateObserver = std::function<void(std::int32_t state)>;

    // Not persistent, window 16, 1024 messages, 64 MiB, back-off up to 64 s, main queue.
    static std::shared_ptr<MQTTSessionManager> create();
    static std::shared_ptr<MQTTSessionManager>
    initWithPersistence(bool persistent, std::uint64_t maxWindowSize, std::uint64_t maxMessages,
                        std::uint64_t maxSize, double maxConnectionRetryInterval,
                        bool connectInForeground, std::string streamSSLLevel,
                        qx::dispatch::QueuePtr queue);
    ~MQTTSessionManager() override;

    std::int32_t state() const { return state_; }
    // Observers of the state, told at every change before the delegate; answers a token.
    std::uint64_t addStateObserver(StateObserver observer);
    void removeStateObserver(std::uint64_t token);
    bool requiresTearDown() const { return state_ != 0 && state_ != 5; }

    std::optional<qx::Error> lastErrorCode;
    std::weak_ptr<MQTTSessionManagerDelegate> delegate;
    std::shared_ptr<MQTTSession> session;

    std::string host;
    std::uint32_t port = 0;
    bool tls = false;
    std::int64_t keepalive = 60;
    bool clean = true;
    bool auth = false;
    std::optional<std::string> user;
    std::optional<std::string> pass;
    bool will = false;
    std::optional<std::string> willTopic;
    std::optional<qx::Data> willMsg;
    std::int64_t willQos = 0;
    bool willRetainFlag = false;
    std::optional<std::string> clientId;
    std::uint8_t protocolLevel = 4;
    std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy;
    MQTTCertificates certificates;
    qx::dispatch::QueuePtr queue;
    std::string streamSSLLevel;
    bool persistent = false;
    std::uint64_t maxWindowSize = 16;
    std::uint64_t maxMessages = 1024;
    std::uint64_t maxSize = 64ull * 1024 * 1024;
    std::shared_ptr<ReconnectTimer> reconnectTimer;
    bool reconnectFlag = false;

    // How long the broker keeps the session after a connection ends: sent at level 5 (levels 3
    // and 4 have no interval: there the broker keeps a session without clean start until the
    // client returns). None asks for kDefaultSessionExpiryInterval when `clean` is off and for
    // nothing (the session ends with the connection) when it is on. Read at every connect.
    std::optional<std::uint32_t> sessionExpiryInterval;
    // One week: a device closed over a long weekend finds its messages kept, while the broker
    // forgets a client id that never comes back.
    static constexpr std::uint32_t kDefaultSessionExpiryInterval = 7 * 24 * 60 * 60;
    // The largest packet taken from the broker, fixed header included; announced to the broker
    // at level 5. None: the protocol's maximum. Read at every connect. A larger packet is
    // never buffered: at level 5 it is refused when its length arrives (a protocol error that
    // closes the connection); levels 3 and 4 cannot announce the maximum, so there a larger
    // PUBLISH is read through, acknowledged as its QoS asks, logged and dropped, and the
    // connection goes on (any other packet past it is still an error).
    std::optional<std::uint32_t> maximumPacketSize;
    // The interval the next connection asks for (see sessionExpiryInterval).
    std::optional<std::uint32_t> effectiveSessionExpiryInterval() const;

    // Ports outside 1..65535 and keep-alives outside 0..65535 are refused: the handler gets an
    // error and nothing changes.
    void connectTo(const std::string& host, std::int64_t port, bool tls, std::int64_t keepalive,
                   bool clean, bool auth, const std::optional<std::string>& user,
                   const std::optional<std::string>& pass, bool will,
                   const std::optional<std::string>& willTopic,
                   const std::optional<qx::Data>& willMsg, std::uint8_t willQos,
                   bool willRetainFlag, const std::optional<std::string>& clientId,
                   std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy,
                   MQTTCertificates certificates, std::uint8_t protocolLevel,
                   MQTTConnectHandler connectHandler);
    // Reconnects (back-off reset) from the starting, error or closed state; otherwise nothing.
    void connectToLast(MQTTConnectHandler handler);
    void reconnect(MQTTConnectHandler handler);
    void disconnectWithDisconnectHandler(MQTTDisconnectHandler handler);
    std::uint16_t sendData(const qx::Data& data, const std::string& topic, std::uint8_t qos,
                           bool retain);

    const MQTTTopicLevels& subscriptions() const { return internalSubscriptions_; }
    void setSubscriptions(const std::optional<MQTTTopicLevels>& subscriptions);
    MQTTTopicLevels effectiveSubscriptions() const;

    // Session delegate.
    void handleEvent(MQTTSession& session, std::int64_t eventCode,
                     const std::optional<qx::Error>& error) override;
    void connectedSessionPresent(MQTTSession& session, bool sessionPresent) override;
    void newMessage(MQTTSession& session, const qx::Data& data, const std::string& topic,
                    std::uint8_t qos, bool retained, std::uint32_t mid) override;
    void messageDelivered(MQTTSession& session, std::uint16_t msgID) override;

private:
    MQTTSessionManager() = default;
    void updateState(std::int32_t state);
    void connectToInternal(MQTTConnectHandler handler);
    void triggerDelayedReconnect();
    void setEffective(const std::string& topic, std::optional<std::uint8_t> granted);
    void subscribeTopic(const std::string& topic, std::uint8_t qos);
    void unsubscribeTopic(const std::string& topic);
    // Resets the back-off once the connection has held for a keep-alive interval, so that a
    // connection taken over at once (another client with the same id) keeps the waits growing.
    void startStableTimer();

    std::int32_t state_ = 0;
    MQTTTopicLevels internalSubscriptions_;
    MQTTTopicLevels effectiveSubscriptions_;
    mutable std::mutex subscriptionLock_;
    // Requests sent and not yet answered, by topic: the number of the latest one. What is
    // wanted is compared with what is granted and with these, so no topic is requested twice.
    std::map<std::string, std::uint64_t> pendingSubscribes_;
    std::map<std::string, std::uint64_t> pendingUnsubscribes_;
    std::uint64_t lastRequest_ = 0;
    std::shared_ptr<DispatchTimer> stableTimer_;
    std::map<std::uint64_t, StateObserver> observers_;
    std::uint64_t nextObserver_ = 1;
};
