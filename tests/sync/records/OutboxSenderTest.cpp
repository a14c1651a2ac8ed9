#include "sync/QXOutboxSender.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// One request of a record on its way at a time: the order the steps leave in, what the end of
// the one on its way does to those behind it, and the settles' turns that never wait.
namespace {

// Steps asked for through QXOutboxSender, recording what happened to each.
struct Updates {
    std::vector<std::string> events;
    std::vector<QXOutboxSender::Turn> onTheirWay;

    void ask(const std::string& key, const std::string& name,
             QXOutboxSender::Behind behind = QXOutboxSender::Behind::Answered) {
        QXOutboxSender::send(
            key,
            [this, name](QXOutboxSender::Turn finish) {
                events.push_back("sent " + name);
                onTheirWay.push_back(std::move(finish));
            },
            [this, name] { events.push_back("failed " + name); }, behind);
    }
    // An update whose sending throws before it hands its finish on.
    void askThrowing(const std::string& key, const std::string& name) {
        QXOutboxSender::send(
            key,
            [name](QXOutboxSender::Turn) -> void { throw std::runtime_error("no send " + name); },
            [this, name] { events.push_back("failed " + name); });
    }
};

TEST(OutboxSender, UpdatesOfOneRecordLeaveInTheOrderAskedOneAtATime) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.ask("t\n1", "b");
    updates.ask("t\n1", "c");
    updates.ask("t\n2", "other record");
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "sent other record"}));
    EXPECT_EQ(QXOutboxSender::waiting(), 2u);

    updates.onTheirWay[0](true);
    updates.onTheirWay[0](true); // a turn ends once
    EXPECT_EQ(updates.events.back(), "sent b");
    EXPECT_EQ(updates.events.size(), 3u);
    updates.onTheirWay[2](true);
    EXPECT_EQ(updates.events.back(), "sent c");
    updates.onTheirWay[3](true);
    updates.onTheirWay[1](true);
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);

    // The record is free again: the next update leaves at once.
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(true);
}

TEST(OutboxSender, AFailureFailsTheWaitingUpdatesUnsentAndFreesTheRecord) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.ask("t\n1", "b");
    updates.ask("t\n1", "c");
    updates.onTheirWay[0](false);
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "failed b", "failed c"}));
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
    updates.onTheirWay[0](true); // too late: changes nothing
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(false);
    EXPECT_EQ(updates.events.size(), 4u);
}

// A send that throws ends its turn as a failure: nothing waits on it for the rest of the run.
TEST(OutboxSender, ASendThatThrowsWhenAskedForFreesTheRecord) {
    Updates updates;
    EXPECT_THROW(updates.askThrowing("t\n1", "a"), std::runtime_error);
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
    updates.ask("t\n1", "b");
    ASSERT_EQ(updates.events, std::vector<std::string>{"sent b"});
    updates.onTheirWay.back()(true);
}

TEST(OutboxSender, ASendThatThrowsWhenItsTurnComesFailsItAndFreesTheRecord) {
    Updates updates;
    updates.ask("t\n1", "a");
    updates.askThrowing("t\n1", "b");
    updates.ask("t\n1", "c");
    // The throw stays inside the turns: the reply handler that ended "a" goes on.
    EXPECT_NO_THROW(updates.onTheirWay[0](true));
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent a", "failed b", "failed c"}));
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
    updates.ask("t\n1", "d");
    EXPECT_EQ(updates.events.back(), "sent d");
    updates.onTheirWay.back()(true);
}

// A settle's turn never waits: it is refused while anything of the record is out, and what is
// asked for while it holds the record waits for its end.
TEST(OutboxSender, AClaimIsRefusedWhileTheRecordIsOutAndHoldsWhatComesAfterIt) {
    Updates updates;
    updates.ask("t\n1", "update");
    EXPECT_FALSE(QXOutboxSender::claim("t\n1"));
    auto settle = QXOutboxSender::claim("t\n2");
    ASSERT_TRUE(settle);
    EXPECT_FALSE(QXOutboxSender::claim("t\n2")) << "one settle of a record at a time";
    updates.onTheirWay[0](true);
    EXPECT_FALSE(QXOutboxSender::isSending("t\n1"));

    updates.ask("t\n2", "after the settle");
    EXPECT_EQ(updates.events, std::vector<std::string>{"sent update"});
    (*settle)(true);
    EXPECT_EQ(updates.events.back(), "sent after the settle");
    updates.onTheirWay.back()(true);

    // A settle that got no answer fails what waited behind it, unsent.
    auto lost = QXOutboxSender::claim("t\n3");
    ASSERT_TRUE(lost);
    updates.ask("t\n3", "behind a lost settle");
    (*lost)(false);
    EXPECT_EQ(updates.events.back(), "failed behind a lost settle");
    EXPECT_FALSE(QXOutboxSender::isSending("t\n3"));
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
}

// What waits for another record's create joins it only while that create is out.
TEST(OutboxSender, SendAfterWaitsOnlyBehindARequestOnItsWay) {
    Updates updates;
    bool ran = false;
    auto after = [&] {
        return QXOutboxSender::sendAfter(
            "t\n4",
            [&](QXOutboxSender::Turn finish) {
                ran = true;
                finish(true);
            },
            [] {});
    };
    EXPECT_FALSE(after());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(QXOutboxSender::isSending("t\n4"));
    updates.ask("t\n4", "create");
    EXPECT_TRUE(after());
    EXPECT_FALSE(ran);
    updates.onTheirWay.back()(true);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(QXOutboxSender::isSending("t\n4"));
}

// A delete leaves even when the request before it went unanswered (it is safe whatever the
// server took); the other steps behind that request fail unsent, in their order.
TEST(OutboxSender, ADeleteLeavesBehindAnUnansweredRequestTheOthersFail) {
    Updates updates;
    updates.ask("t\n4", "update");
    updates.ask("t\n4", "second update");
    updates.ask("t\n4", "delete", QXOutboxSender::Behind::Anything);
    updates.ask("t\n4", "third update");
    updates.onTheirWay.back()(false);
    EXPECT_EQ(updates.events, (std::vector<std::string>{"sent update", "failed second update",
                                                        "failed third update", "sent delete"}));
    updates.onTheirWay.back()(true);
    EXPECT_FALSE(QXOutboxSender::isSending("t\n4"));
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
}

} // namespace
