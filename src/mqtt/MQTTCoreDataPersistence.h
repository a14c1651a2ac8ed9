#pragma once
#include "mqtt/MQTTPersistence.h"

#include <memory>

// The flow store sessions get by default. With `persistent` the flows live in the SQLite file
// "MQTTLink" in the user's Documents directory and survive the process; otherwise in memory.
// Records are loaded per client (the client identifier is bound, never spliced into SQL),
// changed in memory at once, and written in one transaction by sync(); the file's size is
// measured after each such write and checked against maxSize by the store operation.
class MQTTCoreDataPersistence : public MQTTPersistence {
public:
    MQTTCoreDataPersistence();
    ~MQTTCoreDataPersistence() override;

    MQTTFlowPtr storeMessageForClientId(const std::string& clientId, const std::string& topic,
                                        const qx::Data& data, bool retainFlag, std::uint8_t qos,
                                        std::uint16_t msgId, bool incomingFlag,
                                        std::uint8_t commandType, qx::Date deadline) override;
    void deleteFlow(const MQTTFlowPtr& flow) override;
    void deleteAllFlowsForClientId(const std::string& clientId) override;
    // Ordered by deadline, earliest first.
    std::vector<MQTTFlowPtr> allFlowsforClientId(const std::string& clientId,
                                                 bool incomingFlag) override;
    MQTTFlowPtr flowforClientId(const std::string& clientId, bool incomingFlag,
                                std::uint16_t messageId) override;
    std::uint64_t windowSize(const std::string& clientId) override;
    std::uint64_t flowCount(const std::string& clientId, bool incomingFlag) override;
    MQTTFlowPtr nextQueuedFlowforClientId(const std::string& clientId) override;
    void sync() override;

    // The flow of that key, or a new one with the key fields (an existing flow is reused).
    MQTTFlowPtr createFlowforClientId(const std::string& clientId, bool incomingFlag,
                                      std::uint16_t messageId);
    // Size in bytes of the store file as last measured; 0 while not persistent.
    std::uint64_t fileSize() const;
    // The store file's path: Documents/MQTTLink.
    static std::string storePath();

    struct Context;

private:
    const std::shared_ptr<Context>& context();
    std::shared_ptr<Context> context_;
};
