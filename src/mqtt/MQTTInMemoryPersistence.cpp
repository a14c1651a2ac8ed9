/*
 * Keeps unfinished exchanges in nested maps: client identifier, then direction, then message
 * identifier. Storing checks the limit, enters a keyed flow and fills in the rest; lookups return
 * the shared record, so a change made through the pointer is seen by later readers. Each operation
 * holds the table's lock from start to end. A deleted flow stays valid for whoever still holds its
 * pointer.
 */
#include "mqtt/MQTTInMemoryPersistence.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace {

using Direction = std::map<std::uint16_t, std::shared_ptr<MQTTInMemoryFlow>>;
// The two directions have separate maps because both peers number their messages independently, so
// the same identifier can be in use each way at once.
struct ClientFlows {
    Direction outgoing;
    Direction incoming;
    Direction& direction(bool incomingFlag) { return incomingFlag ? incoming : outgoing; }
};

struct Table {
    // Re-entrant because storeMessageForClientId calls createFlowforClientId with the lock already
    // held.
    std::recursive_mutex lock;
    std::unordered_map<std::string, ClientFlows> clients;
};

Table& table() {
    // Never deleted, so stores used during static destruction at exit still find a live table.
    static Table* t = new Table(); // shared by every store, for the life of the process
    return *t;
}

} // namespace

MQTTInMemoryPersistence::MQTTInMemoryPersistence() {
    maxMessages = 1024;
    maxWindowSize = 16;
    maxSize = 0;
    persistent = false;
    table();
}

MQTTFlowPtr MQTTInMemoryPersistence::createFlowforClientId(const std::string& clientId,
                                                           bool incomingFlag,
                                                           std::uint16_t messageId) {
    std::lock_guard guard(table().lock);
    auto flow = std::make_shared<MQTTInMemoryFlow>();
    flow->setClientId(clientId);
    flow->setIncomingFlag(incomingFlag);
    flow->setMessageId(messageId);
    // operator[] creates the client's entry on first use, and assigning drops the map's hold on an
    // earlier flow with this key.
    table().clients[clientId].direction(incomingFlag)[messageId] = flow;
    return flow;
}

MQTTFlowPtr MQTTInMemoryPersistence::storeMessageForClientId(
    const std::string& clientId, const std::string& topic, const qx::Data& data, bool retainFlag,
    std::uint8_t qos, std::uint16_t msgId, bool incomingFlag, std::uint8_t commandType,
    qx::Date deadline) {
    std::lock_guard guard(table().lock);
    // Checked under the same lock as the insertion, so no other thread can add a flow in between.
    // Null means nothing was stored.
    if (flowCount(clientId, incomingFlag) > maxMessages) return nullptr;
    auto flow = createFlowforClientId(clientId, incomingFlag, msgId);
    fillStoredMessage(flow, topic, data, retainFlag, qos, commandType, deadline);
    return flow;
}

void MQTTInMemoryPersistence::deleteFlow(const MQTTFlowPtr& flow) {
    if (!flow) return;
    std::lock_guard guard(table().lock);
    auto client = flow->clientId();
    auto incoming = flow->incomingFlag();
    auto mid = flow->messageId();
    // A flow lacking part of its key cannot be located, so the call leaves the table as it is.
    if (!client || !incoming || !mid) return;
    auto it = table().clients.find(*client);
    if (it == table().clients.end()) return;
    Direction& dir = it->second.direction(*incoming);
    dir.erase(*mid);
}

void MQTTInMemoryPersistence::deleteAllFlowsForClientId(const std::string& clientId) {
    std::lock_guard guard(table().lock);
    auto it = table().clients.find(clientId);
    if (it == table().clients.end()) return;
    it->second.incoming.clear();
    it->second.outgoing.clear();
}

std::vector<MQTTFlowPtr> MQTTInMemoryPersistence::allFlowsforClientId(const std::string& clientId,
                                                                      bool incomingFlag) {
    std::lock_guard guard(table().lock);
    std::vector<MQTTFlowPtr> out;
    auto it = table().clients.find(clientId);
    if (it == table().clients.end()) return out;
    for (const auto& [mid, flow] : it->second.direction(incomingFlag))
        out.push_back(flow);
    return out;
}

MQTTFlowPtr MQTTInMemoryPersistence::flowforClientId(const std::string& clientId, bool incomingFlag,
                                                     std::uint16_t messageId) {
    std::lock_guard guard(table().lock);
    auto it = table().clients.find(clientId);
    if (it == table().clients.end()) return nullptr;
    Direction& dir = it->second.direction(incomingFlag);
    auto f = dir.find(messageId);
    return f == dir.end() ? nullptr : f->second;
}
