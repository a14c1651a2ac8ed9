#include "sync/support/SyncTestFixture.h"

#include "model/QXCommonModel.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

// A record's request cannot leave outside its record's lane: the request layer sends only with
// a turn, and only the outbox's sender makes one. These hold when this file builds.
namespace {

template <class... Args>
concept Sends = requires(Args... args) {
    QXRecordRequest::send(args...);
};

using Verb = QXRecordRequest::Verb;
using Body = std::optional<qx::Dictionary>;
using Turn = QXOutboxSender::Turn;

// Without a turn no send exists, with either kind of failure callback.
static_assert(
    !Sends<Verb, std::string, Body, QXRecordRequest::OnReply, QXRecordRequest::OnFailure>);
static_assert(!Sends<Verb, std::string, Body, QXRecordRequest::OnReply, QXRecordRequest::OnError>);
// Nor with a turn that names no record the request is of.
static_assert(
    !Sends<Turn, Verb, std::string, Body, QXRecordRequest::OnReply, QXRecordRequest::OnFailure>);
// With a turn and its record it does.
static_assert(Sends<Turn, std::string, Verb, std::string, Body, QXRecordRequest::OnReply,
                    QXRecordRequest::OnFailure>);
// And nothing but the sender makes a turn: not from a record's name, not from nothing, not from
// the plain completion it once was.
static_assert(!std::is_constructible_v<Turn, std::string>);
static_assert(!std::is_default_constructible_v<Turn>);
static_assert(!std::is_constructible_v<Turn, std::function<void(bool)>>);
static_assert(!std::is_convertible_v<std::function<void(bool)>, Turn>);

TEST(RecordTurn, OnlyTheSenderHandsOutTheTurnARequestTakes) {
    // The turn of a free record is handed out once, and again only after it ended.
    auto first = QXOutboxSender::claim("turn-test\n1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->record(), "turn-test\n1");
    EXPECT_FALSE(QXOutboxSender::claim("turn-test\n1"));
    (*first)(true);
    auto again = QXOutboxSender::claim("turn-test\n1");
    ASSERT_TRUE(again);
    (*again)(true);
}

// A request given the turn of another record sends nothing: it fails as a wrong turn, that turn
// ends (its lane is free again) and the server never hears of the note.
class RecordTurnOfAnother : public qx::test::SyncTestFixture {};

TEST_F(RecordTurnOfAnother, SendsNothingAndEndsTheTurnItWasGiven) {
    ASSERT_TRUE(signIn());
    const std::string other = QXNoteKey<QXCommonModel>("n-other");
    auto turn = QXOutboxSender::claim(other);
    ASSERT_TRUE(turn);
    qx::test::Completion<qx::Value> replied;
    qx::test::Completion<qx::Error> failed;
    QXRecordRequest::send(*turn, QXNoteKey<QXCommonModel>("n-mine"), Verb::Post,
                          url("/common_note"), qx::Dictionary{{"title", "mine"}}, replied.block(),
                          failed.block());
    ASSERT_TRUE(runUntil([&] { return failed.done(); }));
    EXPECT_EQ(failed.get<0>().domain, QXRecordRequest::kErrorDomain);
    EXPECT_EQ(failed.get<0>().code, QXRecordRequest::WrongTurn);
    EXPECT_EQ(replied.calls, 0);
    EXPECT_FALSE(QXOutboxSender::isSending(other));
    EXPECT_TRUE(runUntilIdle());
    EXPECT_EQ(server->recordCount("common_note", userId), 0);
}

} // namespace
