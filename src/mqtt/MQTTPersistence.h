#pragma once
#include "mqtt/MQTTFlow.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A store of flows, with the session's flow-control limits.
class MQTTPersistence {
public:
    virtual ~MQTTPersistence() = default;

    // In-flight outgoing messages: outgoing flows whose command type is not 0.
    virtual std::uint64_t windowSize(const std::string& clientId);
    // Flows of that client and direction (what allFlowsforClientId would list, without
    // listing them).
    virtual std::uint64_t flowCount(const std::string& clientId, bool incomingFlag);
    // The flows of a client by direction and its window in use, read together (a store
    // with a lock answers under one).
    struct Counts {
        std::uint64_t incoming = 0, outgoing = 0, inFlight = 0;
    };
    virtual Counts counts(const std::string& clientId);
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
