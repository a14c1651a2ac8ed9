/*
 * Lets a receiver override only the reports it wants, since the bodies are empty.
 */
#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>

class MQTTSessionManager;

// Receiver of a manager's messages and state changes; every operation is optional.
class MQTTSessionManagerDelegate {
public:
    virtual ~MQTTSessionManagerDelegate() = default;
    virtual void sessionManagerDidReceiveMessage(MQTTSessionManager& manager, const qx::Data& data,
                                                 const std::string& topic, bool retained) {}
    // Called right after sessionManagerDidReceiveMessage for the same message, so overriding both
    // handles it twice.
    virtual void handleMessage(const qx::Data& data, const std::string& topic, bool retained) {}
    virtual void sessionManagerDidDeliverMessage(MQTTSessionManager& manager, std::uint16_t msgID) {
    }
    // Follows sessionManagerDidDeliverMessage with the same identifier, for receivers that need no
    // manager.
    virtual void messageDelivered(std::uint16_t msgID) {}
    virtual void sessionManagerDidChangeState(MQTTSessionManager& manager, std::int32_t newState) {}
};
