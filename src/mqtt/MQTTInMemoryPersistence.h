#pragma once
#include "mqtt/MQTTInMemoryFlow.h"
#include "mqtt/MQTTPersistence.h"

// A flow store in memory. All instances share one process-wide table (client, direction,
// message identifier), guarded by one re-entrant lock; the limits belong to each instance.
// Flows are listed by message identifier, ascending. Nothing survives the process.
class MQTTInMemoryPersistence : public MQTTPersistence {
public:
    MQTTInMemoryPersistence();

    MQTTFlowPtr storeMessageForClientId(const std::string& clientId, const std::string& topic,
                                        const qx::Data& data, bool retainFlag, std::uint8_t qos,
                                        std::uint16_t msgId, bool incomingFlag,
                                        std::uint8_t commandType, qx::Date deadline) override;
    void deleteFlow(const MQTTFlowPtr& flow) override;
    void deleteAllFlowsForClientId(const std::string& clientId) override;
    std::vector<MQTTFlowPtr> allFlowsforClientId(const std::string& clientId,
                                                 bool incomingFlag) override;
    MQTTFlowPtr flowforClientId(const std::string& clientId, bool incomingFlag,
                                std::uint16_t messageId) override;
    void sync() override {}

    // A new flow with the three key fields, entered in the table (replacing that key's flow).
    MQTTFlowPtr createFlowforClientId(const std::string& clientId, bool incomingFlag,
                                      std::uint16_t messageId);
};
