#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Command types of a flow: where its exchange stands.
enum MQTTFlowCommandType : std::uint8_t {
    MQTTFlowQueued = 0,      // outgoing, not yet sent
    MQTTFlowPublishSent = 3, // outgoing, waiting for PUBACK or PUBREC
    MQTTFlowPubrecSent = 5,  // incoming QoS 2, waiting for PUBREL
    MQTTFlowPubrelSent = 6,  // outgoing QoS 2, waiting for PUBCOMP
};

// One unfinished QoS 1/2 exchange, keyed by (clientId, incomingFlag, messageId). Every field
// may be absent; setters replace the value.
class MQTTFlow {
public:
    virtual ~MQTTFlow() = default;
    virtual std::optional<std::string> clientId() const = 0;
    virtual void setClientId(std::optional<std::string> v) = 0;
    virtual std::optional<bool> incomingFlag() const = 0;
    virtual void setIncomingFlag(std::optional<bool> v) = 0;
    virtual std::optional<bool> retainedFlag() const = 0;
    virtual void setRetainedFlag(std::optional<bool> v) = 0;
    virtual std::optional<std::uint64_t> commandType() const = 0;
    virtual void setCommandType(std::optional<std::uint64_t> v) = 0;
    virtual std::optional<std::uint8_t> qosLevel() const = 0;
    virtual void setQosLevel(std::optional<std::uint8_t> v) = 0;
    virtual std::optional<std::uint16_t> messageId() const = 0;
    virtual void setMessageId(std::optional<std::uint16_t> v) = 0;
    virtual std::optional<std::string> topic() const = 0;
    virtual void setTopic(std::optional<std::string> v) = 0;
    virtual std::optional<qx::Data> data() const = 0;
    virtual void setData(std::optional<qx::Data> v) = 0;
    virtual std::optional<qx::Date> deadline() const = 0;
    virtual void setDeadline(std::optional<qx::Date> v) = 0;
};

using MQTTFlowPtr = std::shared_ptr<MQTTFlow>;

// A store of flows, with the session's flow-control limits.
class MQTTPersistence {
public:
    virtual ~MQTTPersistence() = default;

    // In-flight outgoing messages: outgoing flows whose command type is not 0.
    virtual std::uint64_t windowSize(const std::string& clientId);
    // Flows of that client and direction (what allFlowsforClientId would list, without
    // listing them).
    virtual std::uint64_t flowCount(const std::string& clientId, bool incomingFlag);
    // The queued outgoing flow (command type 0) that goes next: the first one in
    // allFlowsforClientId's order; none when nothing is queued.
    virtual MQTTFlowPtr nextQueuedFlowforClientId(const std::string& clientId);
    // Stores (or replaces) the flow of that key; none when the store refuses (more than
    // maxMessages flows of that client and direction, or a store file above maxSize).
    virtual MQTTFlowPtr storeMessageForClientId(const std::string& clientId,
                                                const std::string& topic, const qx::Data& data,
                                                bool retainFlag, std::uint8_t qos,
                                                std::uint16_t msgId, bool incomingFlag,
                                                std::uint8_t commandType, qx::Date deadline) = 0;
    virtual void deleteFlow(const MQTTFlowPtr& flow) = 0;
    virtual void deleteAllFlowsForClientId(const std::string& clientId) = 0;
    virtual std::vector<MQTTFlowPtr> allFlowsforClientId(const std::string& clientId,
                                                         bool incomingFlag) = 0;
    virtual MQTTFlowPtr flowforClientId(const std::string& clientId, bool incomingFlag,
                                        std::uint16_t messageId) = 0;
    // Makes earlier changes durable.
    virtual void sync() = 0;

protected:
    // Gives a flow made for a stored message the message's fields (storeMessageForClientId).
    static void fillStoredMessage(const MQTTFlowPtr& flow, const std::string& topic,
                                  const qx::Data& data, bool retainFlag, std::uint8_t qos,
                                  std::uint8_t commandType, qx::Date deadline);

public:
    std::uint64_t maxWindowSize = 16;
    std::uint64_t maxMessages = 1024;
    std::uint64_t maxSize = 0;
    bool persistent = false;
};

// The time flows' deadlines are measured in: wall-clock seconds, or, while tests run on a
// manual clock, that clock's time (so retransmission is tested without waiting).
qx::Date MQTTFlowNow();
