#include "sync/QXUpdateTurns.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// One update of a record on its way at a time: the order the updates leave in, and what the
// end of the one on its way does to those behind it.
namespace {

// Updates asked for through QXUpdateTurns, recording what happened to each.
struct Updates {
    std::vector<std::string> events;
    std::vector<QXUpdateTurns::Finish> onTheirWay;

    void ask(const std::string& key, const std::string& name) {
        QXUpdateTurns::take(
            key,
            [this, name](QXUpdateTurns::Finish finish) {
                events.push_back("sent " + name);
                onTheirWay.push_back(std::move(finish));
            },
            [this, name] { events.push_back("failed " + name); });
    }
    // An update whose sending throws before it hands its finish on.
    void askThrowing(const std::string& key, const std::string& name) {
        QXUpdateTurns::take(
            key,
            [name](QXUpdateTurns::Finish) -> void { throw std::runtime_error("no send " + name); },
            [this, name] { events.push_back("failed " + name); });
    }
};

TEST(UpdateTurns, UpdatesOfOneRecordLeaveInTheOrderAskedOneAtATime) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.ask("t\n1", "b");
    updates.ask("t\n1", "c");
    updates.ask("t\n2", "other record");
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "sent other record"}));
    EXPECT_EQ(QXUpdateTurns::waiting(), 2u);

    updates.onTheirWay[0](true);
    updates.onTheirWay[0](true); // a turn ends once
    EXPECT_EQ(updates.events.back(), "sent b");
    EXPECT_EQ(updates.events.size(), 3u);
    updates.onTheirWay[2](true);
    EXPECT_EQ(updates.events.back(), "sent c");
    updates.onTheirWay[3](true);
    updates.onTheirWay[1](true);
    EXPECT_EQ(QXUpdateTurns::waiting(), 0u);

    // The record is free again: the next update leaves at once.
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(true);
}

TEST(UpdateTurns, AFailureFailsTheWaitingUpdatesUnsentAndFreesTheRecord) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.ask("t\n1", "b");
    updates.ask("t\n1", "c");
    updates.onTheirWay[0](false);
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "failed b", "failed c"}));
    EXPECT_EQ(QXUpdateTurns::waiting(), 0u);
    updates.onTheirWay[0](true); // too late: changes nothing
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(false);
    EXPECT_EQ(updates.events.size(), 4u);
}

// A send that throws ends its turn as a failure: nothing waits on it for the rest of the run.
TEST(UpdateTurns, ASendThatThrowsWhenAskedForFreesTheRecord) {
    Updates updates;
    EXPECT_THROW(updates.askThrowing("t\n1", "a"), std::runtime_error);
    EXPECT_EQ(QXUpdateTurns::waiting(), 0u);
    updates.ask("t\n1", "b");
    ASSERT_EQ(updates.events, std::vector<std::string>{"sent b"});
    updates.onTheirWay.back()(true);
}

TEST(UpdateTurns, ASendThatThrowsWhenItsTurnComesFailsItAndFreesTheRecord) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.askThrowing("t\n1", "b");
    updates.ask("t\n1", "c");
    // The throw stays inside the turns: the reply handler that ended "a" goes on.
    EXPECT_NO_THROW(updates.onTheirWay[0](true));
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "failed b", "failed c"}));
    EXPECT_EQ(QXUpdateTurns::waiting(), 0u);
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(true);
}

} // namespace
