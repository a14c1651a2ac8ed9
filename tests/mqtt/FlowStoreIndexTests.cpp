// The default flow store finds flows through an index and counts them per direction; these
// tests change keys and counts through the flows themselves and check that the store follows.
#include "mqtt/MQTTCoreDataPersistence.h"
#include "support/TempHome.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using qx::Data;
using qx::Date;

namespace {

MQTTFlowPtr store(MQTTCoreDataPersistence& s, std::uint16_t mid, bool incoming,
                  std::uint8_t command, double deadline) {
    return s.storeMessageForClientId("c", "t", Data{1}, false, 1, mid, incoming, command,
                                     Date(deadline));
}

TEST(FlowStoreIndex, CountsFollowStoresDeletesAndCommandChanges) {
    MQTTCoreDataPersistence s;
    EXPECT_EQ(s.flowCount("c", false), 0u);
    store(s, 1, false, MQTTFlowPublishSent, 5);
    store(s, 2, false, MQTTFlowQueued, 1);
    store(s, 2, true, MQTTFlowPubrecSent, 1);
    store(s, 2, false, MQTTFlowQueued, 2); // same key: replaced, not added
    EXPECT_EQ(s.flowCount("c", false), 2u);
    EXPECT_EQ(s.flowCount("c", true), 1u);
    EXPECT_EQ(s.windowSize("c"), 1u);
    s.flowforClientId("c", false, 2)->setCommandType(MQTTFlowPublishSent);
    EXPECT_EQ(s.windowSize("c"), 2u);
    s.deleteFlow(s.flowforClientId("c", false, 1));
    s.deleteFlow(s.flowforClientId("c", false, 1)); // gone: nothing to delete
    EXPECT_EQ(s.flowCount("c", false), 1u);
    EXPECT_EQ(s.allFlowsforClientId("c", false).size(), 1u);
    EXPECT_EQ(s.flowCount("other", false), 0u);
}

TEST(FlowStoreIndex, KeyFieldsSetThroughAFlowMoveItInTheIndex) {
    MQTTCoreDataPersistence s;
    auto flow = store(s, 7, false, MQTTFlowPublishSent, 1);
    flow->setMessageId(8);
    EXPECT_FALSE(s.flowforClientId("c", false, 7));
    EXPECT_EQ(s.flowforClientId("c", false, 8), flow);
    flow->setIncomingFlag(true);
    EXPECT_FALSE(s.flowforClientId("c", false, 8));
    EXPECT_EQ(s.flowforClientId("c", true, 8), flow);
    EXPECT_EQ(s.flowCount("c", true), 1u);
    EXPECT_EQ(s.flowCount("c", false), 0u);

    // Two flows made to share a key: the later one is found, and after it is deleted the
    // earlier one still is.
    auto other = store(s, 9, true, MQTTFlowPubrecSent, 2);
    other->setMessageId(8);
    EXPECT_EQ(s.flowforClientId("c", true, 8), other);
    s.deleteFlow(other);
    EXPECT_EQ(s.flowforClientId("c", true, 8), flow);
    EXPECT_EQ(s.flowCount("c", true), 1u);
}

TEST(FlowStoreIndex, NextQueuedIsTheFirstQueuedOutgoingFlowInListingOrder) {
    MQTTCoreDataPersistence s;
    EXPECT_FALSE(s.nextQueuedFlowforClientId("c"));
    store(s, 1, false, MQTTFlowPublishSent, 1); // in flight
    store(s, 2, true, MQTTFlowQueued, 1);       // incoming
    store(s, 3, false, MQTTFlowQueued, 7);
    store(s, 4, false, MQTTFlowQueued, 5);
    store(s, 5, false, MQTTFlowQueued, 5); // same deadline, stored later
    for (int round = 0; round < 3; ++round) {
        MQTTFlowPtr first;
        for (const auto& f : s.allFlowsforClientId("c", false))
            if (f->commandType() == MQTTFlowQueued && !first) first = f;
        EXPECT_EQ(s.nextQueuedFlowforClientId("c"), first);
        first->setCommandType(MQTTFlowPublishSent);
    }
    EXPECT_FALSE(s.nextQueuedFlowforClientId("c"));
    EXPECT_EQ(s.windowSize("c"), 4u);
}

TEST(FlowStoreIndex, ListsByDeadlineAndFlowsOutliveTheStore) {
    MQTTFlowPtr kept;
    {
        MQTTCoreDataPersistence s;
        for (std::uint16_t mid = 1; mid <= 40; ++mid)
            store(s, mid, false, MQTTFlowPublishSent, 100 - mid);
        auto flows = s.allFlowsforClientId("c", false);
        ASSERT_EQ(flows.size(), 40u);
        for (std::size_t i = 1; i < flows.size(); ++i)
            EXPECT_LE(*flows[i - 1]->deadline(), *flows[i]->deadline());
        kept = flows.front();
        s.deleteAllFlowsForClientId("c");
        EXPECT_EQ(s.flowCount("c", false), 0u);
        EXPECT_FALSE(s.flowforClientId("c", false, 40));
    }
    kept->setTopic("still usable");
    EXPECT_EQ(kept->topic(), "still usable");
    kept->setCommandType(MQTTFlowQueued); // its store is gone: nothing counts it any more
    EXPECT_EQ(kept->commandType(), MQTTFlowQueued);
}

// The window in use is kept as a count: after every kind of change it equals the outgoing
// flows with a command type, counted one by one.
TEST(FlowStoreIndex, WindowCountFollowsEveryChange) {
    MQTTCoreDataPersistence s;
    auto counted = [&] {
        std::uint64_t n = 0;
        for (const auto& f : s.allFlowsforClientId("c", false))
            n += f->commandType().value_or(0) != 0;
        return n;
    };
    std::vector<MQTTFlowPtr> flows;
    for (std::uint16_t mid = 1; mid <= 12; ++mid)
        flows.push_back(store(s, mid, false, mid % 3 ? MQTTFlowQueued : MQTTFlowPublishSent, mid));
    const std::vector<std::function<void()>> changes = {
        [&] { flows[0]->setCommandType(MQTTFlowPublishSent); },
        [&] { flows[0]->setCommandType(MQTTFlowPubrelSent); }, // in flight either way
        [&] { flows[2]->setCommandType(MQTTFlowQueued); },
        [&] { flows[2]->setCommandType(std::nullopt); },
        [&] { s.deleteFlow(flows[5]); },          // in flight
        [&] { s.deleteFlow(flows[1]); },          // queued
        [&] { flows[8]->setIncomingFlag(true); }, // leaves the outgoing side
        [&] { flows[8]->setIncomingFlag(false); },
        [&] { store(s, 4, false, MQTTFlowPublishSent, 1); }, // replaces a queued one
        [&] { flows[4]->setMessageId(11); },                 // now shares a key
        [&] { s.deleteFlow(flows[10]); },
        [&] { s.deleteAllFlowsForClientId("c"); },
        [&] { store(s, 20, false, MQTTFlowPublishSent, 1); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        EXPECT_EQ(s.windowSize("c"), counted()) << "after change " << i;
        EXPECT_EQ(s.nextQueuedFlowforClientId("c") != nullptr,
                  s.flowCount("c", false) > s.windowSize("c"))
            << "after change " << i;
    }
    flows[3]->setCommandType(MQTTFlowPublishSent); // deleted with its client: not counted
    EXPECT_EQ(s.windowSize("c"), 1u);
}

TEST(FlowStoreIndex, FileStoreReloadsIntoTheIndex) {
    qx::test::TempHome home;
    {
        MQTTCoreDataPersistence s;
        s.persistent = true;
        store(s, 3, false, MQTTFlowPublishSent, 1);
        store(s, 4, true, MQTTFlowPubrecSent, 1);
        s.sync();
    }
    MQTTCoreDataPersistence reopened;
    reopened.persistent = true;
    EXPECT_TRUE(reopened.flowforClientId("c", false, 3));
    EXPECT_TRUE(reopened.flowforClientId("c", true, 4));
    EXPECT_EQ(reopened.flowCount("c", false), 1u);
    EXPECT_EQ(reopened.windowSize("c"), 1u);
}

} // namespace

namespace {

void execOnFile(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MQTTCoreDataPersistence::storePath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

} // namespace

TEST(FlowStoreIndex, AFailedSaveLeavesNoRowIdBehind) {
    qx::test::TempHome home;
    {
        MQTTCoreDataPersistence s;
        s.persistent = true;
        s.sync(); // opens the file
        // Another writer refuses the second insert: the save of both flows rolls back.
        execOnFile("CREATE TRIGGER refuse BEFORE INSERT ON MQTTFlow WHEN NEW.messageId = 2 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        auto first = store(s, 1, false, MQTTFlowPublishSent, 1);
        store(s, 2, false, MQTTFlowPublishSent, 2);
        s.sync();
        execOnFile("DROP TRIGGER refuse");
        s.sync(); // both written now
        first->setTopic("changed");
        s.sync(); // must update the first flow's own row
    }
    MQTTCoreDataPersistence reopened;
    reopened.persistent = true;
    auto first = reopened.flowforClientId("c", false, 1);
    auto second = reopened.flowforClientId("c", false, 2);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->topic(), "changed");
    EXPECT_EQ(second->topic(), "t");
}

TEST(FlowStoreIndex, AFlowWhoseRowWasRemovedIsWrittenAgain) {
    qx::test::TempHome home;
    {
        MQTTCoreDataPersistence s;
        s.persistent = true;
        auto flow = store(s, 1, false, MQTTFlowPublishSent, 1);
        s.sync();
        execOnFile("DELETE FROM MQTTFlow"); // another writer of the file
        flow->setTopic("changed");
        s.sync();
    }
    MQTTCoreDataPersistence reopened;
    reopened.persistent = true;
    auto flow = reopened.flowforClientId("c", false, 1);
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->topic(), "changed");
}
