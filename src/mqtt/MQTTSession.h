#pragma once
#include "mqtt/DispatchTimer.h"
#include "mqtt/MQTTDecoder.h"
#include "mqtt/MQTTMessage.h"
#include "mqtt/MQTTPersistence.h"
#include "mqtt/MQTTSSLSecurityPolicy.h"
#include "mqtt/MQTTSessionDelegate.h"
#include "mqtt/MQTTSynchronWait.h"
#include "mqtt/MQTTTransport.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum MQTTSessionStatus : std::int64_t {
    MQTTSessionStatusCreated = 0,
    MQTTSessionStatusConnecting = 1,
    MQTTSessionStatusConnected = 2,
    MQTTSessionStatusDisconnecting = 3,
    MQTTSessionStatusClosed = 4,
    MQTTSessionStatusError = 5,
};

enum MQTTSessionEvent : std::int64_t {
    MQTTSessionEventConnected = 0,
    MQTTSessionEventConnectionRefused = 1,
    MQTTSessionEventConnectionClosed = 2,
    MQTTSessionEventConnectionError = 3,
    MQTTSessionEventProtocolError = 4,
    MQTTSessionEventConnectionClosedByBroker = 5,
};

// Codes of the errors a session makes (domain "MQTT"). CONNACK refusals use the return code
// (1 to 6) and a DISCONNECT from the broker its reason code; a publish the broker refuses
// (PUBACK or PUBREC reason code 0x80 or above) fails with that reason code.
enum MQTTSessionErrorCode : std::int64_t {
    MQTTSessionErrorNoConnack = -1,
    MQTTSessionErrorConnackExpected = -2,
    MQTTSessionErrorEncoderNotReady = -5,
    MQTTSessionErrorDroppingOutgoingMessage = -6,
    MQTTSessionErrorIllegalMessageReceived = -7,
    MQTTSessionErrorNoConnackReceived = -8,
    MQTTSessionErrorKeepAliveTimeout = -9,
    MQTTSessionErrorUnencodable = -10,
    MQTTSessionErrorQoSNotSupported = -13,
    MQTTSessionErrorRetainNotSupported = -14,
    MQTTSessionErrorPacketTooLarge = -15,
    MQTTSessionErrorInvalidParameter = -17,
};

inline constexpr const char* kMQTTErrorDomain = "MQTT";

using MQTTConnectHandler = std::function<void(const std::optional<qx::Error>& error)>;
using MQTTDisconnectHandler = std::function<void(const std::optional<qx::Error>& error)>;
using MQTTPublishHandler = std::function<void(const std::optional<qx::Error>& error)>;
using MQTTUnsubscribeHandler = std::function<void(const std::optional<qx::Error>& error)>;
using MQTTSubscribeHandler = std::function<void(
    const std::optional<qx::Error>& error, const std::optional<std::vector<std::uint8_t>>& gQoss)>;
using MQTTConnectionHandler = std::function<void(std::int64_t event)>;
using MQTTMessageHandler = std::function<void(const qx::Data& data, const std::string& topic)>;

// The protocol engine of one MQTT connection at level 3, 4 or 5. All its work runs on `queue`
// (the main queue unless changed); call it there.
class MQTTSession : public MQTTDecoderDelegate,
                    public MQTTTransportDelegate,
                    public std::enable_shared_from_this<MQTTSession> {
public:
    static std::shared_ptr<MQTTSession> create();
    // The long initialiser: create() and then every value as passed (clientId none: generated).
    static std::shared_ptr<MQTTSession> initWithClientId(
        const std::optional<std::string>& clientId, const std::optional<std::string>& userName,
        const std::optional<std::string>& password, std::uint16_t keepAlive,
        std::shared_ptr<MQTTMessage> connectMessage, bool cleanSession, bool will,
        const std::optional<std::string>& willTopic, const std::optional<qx::Data>& willMsg,
        std::uint8_t willQoS, bool willRetainFlag, std::uint8_t protocolLevel,
        qx::dispatch::QueuePtr queue, std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy,
        MQTTCertificates certificates);
    ~MQTTSession() override;

    // --- properties
    std::weak_ptr<MQTTSessionDelegate> delegate;
    std::shared_ptr<MQTTPersistence> persistence;
    MQTTConnectHandler connectHandler;
    MQTTConnectionHandler connectionHandler;
    MQTTMessageHandler messageHandler;
    std::optional<std::string> userName;
    std::optional<std::string> password;
    std::uint16_t keepAliveInterval = 60;
    double dupTimeout = 20.0;
    bool cleanSessionFlag = true;
    bool willFlag = false;
    std::optional<std::string> willTopic;
    std::optional<qx::Data> willMsg;
    std::uint8_t willQoS = 0;
    bool willRetainFlag = false;
    std::uint8_t protocolLevel = 4;
    std::optional<std::uint32_t> sessionExpiryInterval;
    std::optional<std::uint8_t> requestProblemInformation;
    std::optional<std::uint32_t> willDelayInterval;
    std::optional<std::uint8_t> requestResponseInformation;
    std::optional<std::uint16_t> receiveMaximum;
    std::optional<std::uint16_t> topicAliasMaximum;
    std::optional<std::uint32_t> maximumPacketSize;
    std::optional<std::string> authMethod;
    std::optional<qx::Data> authData;
    std::optional<MQTTUserProperty> userProperty;
    qx::dispatch::QueuePtr queue = qx::dispatch::Queue::main();
    std::shared_ptr<MQTTMessage> connectMessage;
    std::shared_ptr<MQTTTransport> transport;
    std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy;
    bool voip = false;

    // --- state the session keeps (changed by connecting, the CONNACK and closing)
    MQTTSessionStatus status() const { return status_; }
    // Bit 0 of the last accepted CONNACK's acknowledge flags.
    bool sessionPresent() const { return sessionPresent_; }
    // Server Keep Alive of a level 5 CONNACK; the period of the keep-alive timer.
    std::optional<std::uint16_t> serverKeepAlive() const { return serverKeepAlive_; }
    std::uint16_t effectiveKeepAlive() const { return effectiveKeepAlive_; }

    const std::string& clientId() const { return clientId_; }
    // None generates "MQTTLink" followed by the current time's microseconds.
    void setClientId(const std::optional<std::string>& clientId);
    const std::string& streamSSLLevel() const { return streamSSLLevel_; }
    void setStreamSSLLevel(std::string level);
    const MQTTCertificates& certificates() const { return certificates_; }
    void setCertificates(MQTTCertificates certificates);
    std::string host() const;
    std::uint32_t port() const;

    // --- connection
    void connect();
    void connectWithConnectHandler(MQTTConnectHandler handler);
    void disconnect();
    void disconnectWithReturnCode(std::uint64_t returnCode,
                                  std::optional<std::uint32_t> sessionExpiryInterval = {},
                                  const std::optional<std::string>& reasonString = {},
                                  const std::optional<MQTTUserProperty>& userProperty = {});
    void closeWithDisconnectHandler(MQTTDisconnectHandler handler);
    void closeWithReturnCode(std::uint64_t returnCode,
                             std::optional<std::uint32_t> sessionExpiryInterval,
                             const std::optional<std::string>& reasonString,
                             const std::optional<MQTTUserProperty>& userProperty,
                             MQTTDisconnectHandler handler);
    // Hands one packet to the transport.
    bool encode(const std::shared_ptr<MQTTMessage>& message);

    // --- messages
    std::uint16_t nextMsgId();
    std::uint16_t subscribeToTopic(const std::string& topic, std::uint8_t qosLevel,
                                   MQTTSubscribeHandler handler = {});
    std::uint16_t subscribeToTopics(const MQTTTopicLevels& topics,
                                    MQTTSubscribeHandler handler = {});
    std::uint16_t unsubscribeTopic(const std::string& topic, MQTTUnsubscribeHandler handler = {});
    std::uint16_t unsubscribeTopics(const std::vector<std::string>& topics,
                                    MQTTUnsubscribeHandler handler = {});
    // The packet identifier of a QoS 1/2 message (also when only queued); 0 for QoS 0 and for
    // a message that was refused (the handler then gets the error at once).
    std::uint16_t publishData(const qx::Data& data, const std::string& topic, bool retain,
                              std::uint8_t qos, MQTTPublishHandler handler = {});
    // Compact JSON of the value, QoS 1, no retain; nothing when it does not serialise.
    void publishJson(const qx::Value& value, const std::string& topic);
    void checkTopicFilters(const std::vector<std::string>& topicFilters);
    // The once-a-second flow check: retransmissions and queued messages.
    void checkDup();

    // --- blocking calls (timeouts in seconds on the process clock, 0: no limit). They run
    // the request on the session's queue and wait on the calling thread; on the main thread
    // the main loop runs meanwhile. Called from a block of the session's own (non-main) queue
    // they can only end by their timeout.
    bool connectAndWaitTimeout(double timeout);
    bool subscribeAndWaitToTopic(const std::string& topic, std::uint8_t qosLevel, double timeout);
    bool subscribeAndWaitToTopics(const MQTTTopicLevels& topics, double timeout);
    bool unsubscribeAndWaitTopic(const std::string& topic, double timeout);
    bool unsubscribeAndWaitTopics(const std::vector<std::string>& topics, double timeout);
    bool publishAndWaitData(const qx::Data& data, const std::string& topic, bool retain,
                            std::uint8_t qos, double timeout);
    void closeAndWait(double timeout);

    // The last packet identifier handed out (the next is one more, skipping 0 and held ones).
    std::uint16_t txMsgId() const { return txMsgId_; }
    void setTxMsgId(std::uint16_t id) { txMsgId_ = id; }

private:
    MQTTSession();

    // What the transport and the framer report (on queue).
    void mqttTransportDidOpen(MQTTTransport& transport) override;
    void mqttTransportDidReceiveMessage(MQTTTransport& transport, const qx::Data& data) override;
    void mqttTransportDidFailWithError(MQTTTransport& transport, const qx::Error& error) override;
    void mqttTransportDidClose(MQTTTransport& transport) override;
    void decoderDidReceiveMessage(MQTTDecoder& decoder, const qx::Data& message) override;
    void decoderHandleEvent(MQTTDecoder& decoder, MQTTDecoderEvent event,
                            const std::optional<qx::Error>& error) override;
    void decoderDidDiscardMessage(MQTTDecoder& decoder, std::uint8_t header,
                                  const qx::Data& variableHeader, std::size_t packetSize) override;
    std::shared_ptr<MQTTSessionDelegate> delegateRef() const { return delegate.lock(); }
    void checkConnectParameters() const;
    void handleConnack(const std::shared_ptr<MQTTMessage>& message);
    void keepAlive();
    void pingTimedOut();
    void connectionErrorPath(const qx::Error& error);
    void protocolErrorPath(const qx::Error& error);
    void errorPath(std::int64_t event, const std::optional<qx::Error>& error);
    void closeInternal();
    void tell();
    void callConnectHandler(const std::optional<qx::Error>& error);

    void handlePublish(const std::shared_ptr<MQTTMessage>& message);
    // Gives an aliased PUBLISH its topic (and learns new aliases); false for an invalid alias.
    bool resolveTopicAlias(std::string& topic, const MQTTProperties& properties);
    void handlePuback(const std::shared_ptr<MQTTMessage>& message);
    void handlePubrec(const std::shared_ptr<MQTTMessage>& message);
    void handlePubrel(const std::shared_ptr<MQTTMessage>& message);
    void handlePubcomp(const std::shared_ptr<MQTTMessage>& message);
    void handleSuback(const std::shared_ptr<MQTTMessage>& message);
    void handleUnsuback(const std::shared_ptr<MQTTMessage>& message);
    bool deliver(const qx::Data& data, const std::string& topic, std::uint8_t qos, bool retained,
                 std::uint32_t mid);
    void completeFlow(const MQTTFlowPtr& flow, std::uint16_t mid);
    void sendQueued();
    void failFlow(const MQTTFlowPtr& flow, std::uint16_t mid, const qx::Error& error);
    std::optional<qx::Error> checkServerLimits(std::size_t payloadSize, std::size_t topicSize,
                                               bool retain, std::uint8_t qos) const;
    std::uint64_t sendWindow() const;
    std::shared_ptr<MQTTMessage> publishFromFlow(const MQTTFlowPtr& flow, bool dup) const;
    using SynchronKind = MQTTSynchronWait::Kind;
    // Runs start on the session's queue, registers the wait it returns, waits for its end.
    bool runAndWait(SynchronKind kind, double timeout,
                    std::function<bool(MQTTSynchronWait& wait)> start);
    // Finishes the registered waits of that kind (and identifier, when given).
    void finishSynchron(SynchronKind kind, std::optional<std::uint16_t> mid, bool success);

    MQTTSessionStatus status_ = MQTTSessionStatusCreated;
    bool sessionPresent_ = false;
    std::optional<std::uint16_t> serverKeepAlive_;
    std::uint16_t effectiveKeepAlive_ = 0;
    // Limits a level 5 broker announced in its CONNACK (none: no limit).
    std::optional<std::uint16_t> serverReceiveMaximum_;
    std::optional<std::uint8_t> serverMaximumQoS_;
    std::optional<bool> serverRetainAvailable_;
    std::optional<std::uint32_t> serverMaximumPacketSize_;
    std::string clientId_;
    std::string streamSSLLevel_;
    MQTTCertificates certificates_;
    std::shared_ptr<DispatchTimer> keepAliveTimer_;
    std::shared_ptr<DispatchTimer> checkDupTimer_;
    std::shared_ptr<DispatchTimer> pingTimer_; // armed while a PINGREQ waits for its PINGRESP
    std::shared_ptr<MQTTDecoder> decoder_;
    MQTTDisconnectHandler disconnectHandler_;
    std::map<std::uint16_t, MQTTSubscribeHandler> subscribeHandlers_;
    std::map<std::uint16_t, MQTTUnsubscribeHandler> unsubscribeHandlers_;
    std::map<std::uint16_t, MQTTPublishHandler> publishHandlers_;
    // Topic aliases the broker set on this connection (level 5).
    std::map<std::uint16_t, std::string> topicAliases_;
    std::recursive_mutex msgIdLock_;
    std::uint16_t txMsgId_ = 1;

    // Blocking calls waiting for an acknowledgement, a CONNACK or a close (on queue only).
    std::vector<std::shared_ptr<MQTTSynchronWait>> synchronWaits_;
};
