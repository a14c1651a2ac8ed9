#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Command types of a flow: where its exchange stands.
enum MQTTFlowCommandType : std::uint8_t {
    MQTTFlowQueued = 0,      // outgoing, not yet sent
    MQTTFlowPublishSent = 3, // outgoing, waiting for PUBACK or PUBREC
    MQTTFlowPubrecSent = 5,  // incoming QoS 2, waiting for PUBREL
    MQTTFlowPubrelSent = 6,  // outgoing QoS 2, waiting for PUBCOMP
};

// A flow's fields read at one time (absent ones as 0, empty or false).
struct MQTTFlowMessage {
    std::uint64_t commandType = 0;
    std::uint8_t qosLevel = 0;
    std::uint16_t messageId = 0;
    bool retainedFlag = false;
    qx::Date deadline;
    std::string topic;
    qx::Data data;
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

    // Every field at once; without the topic and the data when `withBody` is false. A flow
    // with a lock reads them under one.
    virtual MQTTFlowMessage message(bool withBody) const {
        MQTTFlowMessage m;
        m.commandType = commandType().value_or(0);
        m.qosLevel = qosLevel().value_or(0);
        m.messageId = messageId().value_or(0);
        m.retainedFlag = retainedFlag().value_or(false);
        m.deadline = deadline().value_or(qx::Date());
        if (withBody) {
            m.topic = topic().value_or(std::string());
            m.data = data().value_or(qx::Data());
        }
        return m;
    }
    // Moves the exchange on: a new command type and deadline together.
    virtual void advance(std::uint64_t commandType, qx::Date deadline) {
        setCommandType(commandType);
        setDeadline(deadline);
    }
};

using MQTTFlowPtr = std::shared_ptr<MQTTFlow>;
