/*
 * Answers questions about a client's stored flows by listing them through allFlowsforClientId, so
 * a store works once it implements the pure virtual methods. It also supplies the time base for
 * flow deadlines.
 */
#include "mqtt/MQTTPersistence.h"

#include "platform/dispatch/Clock.h"

#include <chrono>

std::uint64_t MQTTPersistence::windowSize(const std::string& clientId) {
    // A flow without a command type counts as queued: types 0, 3 and none give a window of 1.
    std::uint64_t n = 0;
    for (const auto& flow : allFlowsforClientId(clientId, false))
        if (flow->commandType().value_or(0) != 0) ++n;
    return n;
}

std::uint64_t MQTTPersistence::flowCount(const std::string& clientId, bool incomingFlag) {
    return allFlowsforClientId(clientId, incomingFlag).size();
}

MQTTPersistence::Counts MQTTPersistence::counts(const std::string& clientId) {
    // Makes three separate listings, so a store that can change in between has to override this to
    // return matching figures.
    return {flowCount(clientId, true), flowCount(clientId, false), windowSize(clientId)};
}

MQTTFlowPtr MQTTPersistence::nextQueuedFlowforClientId(const std::string& clientId) {
    for (const auto& flow : allFlowsforClientId(clientId, false))
        if (flow->commandType().value_or(0) == 0) return flow;
    return nullptr;
}

void MQTTPersistence::fillStoredMessage(const MQTTFlowPtr& flow, const std::string& topic,
                                        const qx::Data& data, bool retainFlag, std::uint8_t qos,
                                        std::uint8_t commandType, qx::Date deadline) {
    flow->setTopic(topic);
    flow->setData(data);
    flow->setRetainedFlag(retainFlag);
    flow->setQosLevel(qos);
    flow->setCommandType(commandType);
    flow->setDeadline(deadline);
}

qx::Date MQTTFlowNow() {
    auto clock = qx::dispatch::Clock::current();
    // Deadlines set on one clock cannot be compared with times from the other.
    if (clock && clock->isManual())
        return qx::Date(std::chrono::duration<double>(clock->now().time_since_epoch()).count());
    return qx::Date::now();
}
