/*
 * Checks the two flow stores against one contract and then checks what sets each apart. A common
 * routine drives a store through its base interface: it fills the store past its message limit,
 * changes and replaces flows, then deletes them, and each step relies on the flows left by the one
 * before. The separate tests cover defaults, a table common to in-memory instances, and a file
 * that is written by sync and read back by a second store object.
 */
#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTInMemoryPersistence.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using qx::Data;
using qx::Date;

namespace {

// Keeps the store's order, so comparisons also test sorting; a flow without an id appears as 0,
// which MQTT does not allow as a packet id.
std::vector<std::uint16_t> ids(const std::vector<MQTTFlowPtr>& flows) {
    std::vector<std::uint16_t> out;
    for (const auto& f : flows)
        out.push_back(f->messageId().value_or(0));
    return out;
}

// Behaviour both stores share, run against each.
void sharedBehaviour(MQTTPersistence& store, const std::string& client) {
    // With a limit of 2, the third outgoing flow still gets in, as only two are held at that
    // point; id 4 is then refused because three are.
    store.maxMessages = 2;
    for (std::uint16_t mid : {10, 3, 65535})
        ASSERT_TRUE(store.storeMessageForClientId(client, "t", Data{1}, false, 1, mid, false,
                                                  MQTTFlowPublishSent, Date(100 + mid)));
    EXPECT_FALSE(store.storeMessageForClientId(client, "t", {}, false, 1, 4, false, 0, Date(1)));
    // The same id 4 is accepted as an incoming flow, so the full outgoing side does not block it.
    EXPECT_TRUE(store.storeMessageForClientId(client, "t", {}, false, 2, 4, true,
                                              MQTTFlowPubrecSent, Date(1)));
    // Deadlines are 110, 103 and 65635, so id 3 comes before 10 although it was stored later.
    EXPECT_EQ(ids(store.allFlowsforClientId(client, false)),
              (std::vector<std::uint16_t>{3, 10, 65535}));
    EXPECT_TRUE(store.allFlowsforClientId("never-seen", false).empty());

    auto flow = store.flowforClientId(client, false, 10);
    ASSERT_TRUE(flow);
    // Queued flows do not count towards the window: three outgoing less this one gives 2, and the
    // incoming flow is left out too.
    flow->setCommandType(MQTTFlowQueued);
    EXPECT_EQ(store.windowSize(client), 2u);
    store.sync();

    store.maxMessages = 1024;
    // Reusing outgoing id 3 replaces the old flow, so the count stays at 3 and the topic changes.
    auto again = store.storeMessageForClientId(client, "other", Data{9}, true, 2, 3, false,
                                               MQTTFlowPubrelSent, Date(103));
    ASSERT_TRUE(again);
    EXPECT_EQ(store.allFlowsforClientId(client, false).size(), 3u);
    EXPECT_EQ(store.flowforClientId(client, false, 3)->topic(), "other");

    store.deleteFlow(store.flowforClientId(client, false, 3));
    EXPECT_FALSE(store.flowforClientId(client, false, 3));
    store.storeMessageForClientId("someone-else", "t", {}, false, 1, 1, false, 0, Date(1));
    store.deleteAllFlowsForClientId(client);
    EXPECT_TRUE(store.allFlowsforClientId(client, false).empty());
    EXPECT_TRUE(store.allFlowsforClientId(client, true).empty());
    EXPECT_EQ(store.allFlowsforClientId("someone-else", false).size(), 1u);
    // Leaves nothing behind for later users of a shared table.
    store.deleteAllFlowsForClientId("someone-else");
}

} // namespace

TEST(MQTTInMemoryPersistence, DefaultsAndSharedTable) {
    MQTTInMemoryPersistence a;
    EXPECT_EQ(a.maxMessages, 1024u);
    EXPECT_EQ(a.maxWindowSize, 16u);
    EXPECT_EQ(a.maxSize, 0u);
    EXPECT_FALSE(a.persistent);
    sharedBehaviour(a, "mem-client");
    MQTTInMemoryPersistence b;
    a.storeMessageForClientId("shared", "t", {}, false, 1, 7, false, 3, Date(1));
    EXPECT_TRUE(b.flowforClientId("shared", false, 7));
    b.deleteAllFlowsForClientId("shared");
}

TEST(MQTTCoreDataPersistence, InMemoryByDefault) {
    qx::test::TempHome home;
    MQTTCoreDataPersistence store;
    EXPECT_FALSE(store.persistent);
    EXPECT_EQ(store.maxSize, 67108864u);
    sharedBehaviour(store, "core-client");
    EXPECT_EQ(store.fileSize(), 0u);
    EXPECT_FALSE(std::filesystem::exists(MQTTCoreDataPersistence::storePath()));
}

TEST(MQTTCoreDataPersistence, FileStoreSurvivesReopenAndBindsTheClientId) {
    qx::test::TempHome home;
    // Pasted into SQL text, the single quote would end the literal early; the flows must come back
    // under exactly this id.
    const std::string client = "it's \"quoted\"; DROP TABLE MQTTFlow; --";
    // The store file is "MQTTLink", no extension, in the user's Documents folder.
    EXPECT_EQ(MQTTCoreDataPersistence::storePath(), home.file("Documents/MQTTLink"));
    {
        MQTTCoreDataPersistence store;
        store.persistent = true;
        sharedBehaviour(store, client);
        store.storeMessageForClientId(client, "kept", Data{1, 2, 3}, true, 2, 42, false,
                                      MQTTFlowPublishSent, Date(50));
        store.storeMessageForClientId(client, "early", {}, false, 1, 43, false, 0, Date(10));
        auto unsaved =
            store.storeMessageForClientId("other", "t", {}, false, 1, 1, false, 0, Date(1));
        store.sync();
        EXPECT_EQ(store.fileSize(),
                  std::filesystem::file_size(MQTTCoreDataPersistence::storePath()));
        // The flow itself was stored before the sync, so it reopens with its old topic "t".
        unsaved->setTopic("changed-after-sync"); // not synced: lost on reopen
    }
    MQTTCoreDataPersistence reopened;
    reopened.persistent = true;
    auto flows = reopened.allFlowsforClientId(client, false);
    // Id 43 has deadline 10 and id 42 has 50, which rules out sorting by id or by insertion.
    ASSERT_EQ(ids(flows), (std::vector<std::uint16_t>{43, 42})); // by deadline
    EXPECT_EQ(flows[1]->data(), (Data{1, 2, 3}));
    EXPECT_EQ(flows[1]->retainedFlag(), true);
    EXPECT_EQ(flows[1]->qosLevel(), 2);
    EXPECT_EQ(flows[1]->deadline(), Date(50));
    EXPECT_EQ(reopened.flowforClientId("other", false, 1)->topic(), "t");

    // A file larger than maxSize refuses new flows; equal passes.
    reopened.sync();
    reopened.flowforClientId(client, false, 42)->setTopic("x");
    reopened.sync();
    reopened.maxSize = reopened.fileSize();
    EXPECT_TRUE(reopened.storeMessageForClientId(client, "t", {}, false, 1, 44, false, 0, Date(1)));
    // The size is read afresh, since storing 44 may have changed it; one byte less puts the file
    // over the limit.
    reopened.maxSize = reopened.fileSize() - 1;
    EXPECT_FALSE(
        reopened.storeMessageForClientId(client, "t", {}, false, 1, 45, false, 0, Date(1)));
}
