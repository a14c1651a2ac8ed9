#include "sync/QXOutboxSender.h"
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
// With one it does.
static_assert(
    Sends<Turn, Verb, std::string, Body, QXRecordRequest::OnReply, QXRecordRequest::OnFailure>);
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

} // namespace
