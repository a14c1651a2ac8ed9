/*
 * Runs the client's request layer against a notes server in the same process, over loopback.
 * Set-up starts the server first, since the client's addresses need its port, and then installs
 * the recording hooks. The sign-in and write helpers send a request and pump the main loop until
 * one of its callbacks has run. Tear-down ends open alerts and requests while the server and the
 * hooks are still in place, then puts back the hooks and the device id it replaced.
 */
#include "sync/support/SyncTestFixture.h"

#include "sync/QXOutboxSender.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Date.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerAddress.h"

#include <cstdlib>

#include <httplib.h>
#undef DELETE

namespace qx::test {

void SyncTestFixture::SetUp() {
    // Stays empty when the variable was not set, which tells TearDown to unset it rather than
    // restore a value.
    if (const char* old = std::getenv(QXDeviceHeaders::kDeviceIdVariable)) oldDeviceId_ = old;
    setDeviceId("test-device-A");
    server = std::make_unique<server::NotesServer>(serverOptions);
    ASSERT_TRUE(server->start()) << server->error();
    // httplib's stop() does nothing before the server's listening loop runs (the loop would
    // then never end): one answered request means it runs.
    ASSERT_TRUE(httplib::Client("127.0.0.1", server->port()).Get("/lookup"));
    // Takes the probe above out of the counts, so a test counts from zero.
    server->resetRequestCounts();
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(server->baseURL()));
    ASSERT_TRUE(QXServerAddress::setStoreLookupBaseURL(server->baseURL()));
    hooks = std::make_shared<RecordingShellHooks>();
    previousHooks_ = QXShellHooks::install(hooks);
}

void SyncTestFixture::TearDown() {
    // Leave no forced logout, request or callback behind for the next test.
    dispatch::MainLoop::drain();
    // A completion may show another alert or queue main-loop work, so the loop drains after each
    // press and goes on until no alert is open. The hooks are null when an assertion ended SetUp
    // early.
    while (hooks && hooks->pressAlertButton())
        dispatch::MainLoop::drain();
    QXHttpsRequest::cancelAllRequest();
    // Runs what the cancelling queued while the recording hooks are still installed.
    dispatch::MainLoop::drain();
    // Idle keep-alive connections would hold the server's stop until they time out.
    QXHttpsRequest::resetConnections();
    if (server) server->stop();
    QXShellHooks::install(previousHooks_);
    Date::setWallClock(nullptr);
    if (oldDeviceId_)
        setenv(QXDeviceHeaders::kDeviceIdVariable, oldDeviceId_->c_str(), 1);
    else
        unsetenv(QXDeviceHeaders::kDeviceIdVariable);
}

std::string SyncTestFixture::url(const std::string& path) const {
    return server->baseURL() + path;
}

bool SyncTestFixture::signInAs(const std::string& name, const std::string& pass) {
    // A known name is not created again, so signing in twice works; that account keeps its first
    // password, and pass must match it.
    if (server->userIdForUsername(name).empty() && server->createAccount(name, pass).empty())
        return false;
    auto prepared = QXString::encryptUseDES(QXString::MD5ForLower32Bate(pass));
    if (!prepared) return false;
    Completion<Value> reply;
    Completion<Error> failure;
    QXHttpsRequest::post(url("/password_login"),
                         Value(Dictionary{{"username", Value(name)},
                                          {"kickout", Value("on")},
                                          {"password", Value(*prepared)}}),
                         Dictionary(), false, reply.block(), failure.block());
    // Either callback ends the wait, so a failed request returns at once instead of using up the
    // timeout.
    if (!runUntil([&] { return reply.done() || failure.done(); })) return false;
    // A reply alone is not a sign-in: its code must be OperationSuccess, and the account read from
    // it needs a session id before it is stored.
    if (!reply.done() || reply.get<0>()["code"].stringOr() != "OperationSuccess") return false;
    auto account = QXAccountModel::kv_objectWithKeyValues(reply.get<0>());
    return account && !account->session_id.empty() && QXAccountTools::saveAccount(*account);
}

bool SyncTestFixture::signIn() {
    if (!signInAs(username, password)) return false;
    // Set only here: signInAs() leaves userId alone, so after switching users it still names the
    // account of signIn().
    userId = server->userIdForUsername(username);
    return !userId.empty();
}

std::string SyncTestFixture::sessionId() const {
    auto account = QXAccountTools::account();
    return account ? account->session_id : std::string();
}

bool SyncTestFixture::runUntil(const std::function<bool()>& predicate,
                               std::chrono::milliseconds timeout) {
    return dispatch::MainLoop::runUntil(predicate, timeout);
}

bool SyncTestFixture::runUntilIdle() {
    return runUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
}

void SyncTestFixture::setDeviceId(const std::string& deviceId) {
    setenv(QXDeviceHeaders::kDeviceIdVariable, deviceId.c_str(), 1);
}

std::optional<Value> SyncTestFixture::writeInLane(const std::string& record,
                                                  QXRecordRequest::Verb verb,
                                                  const std::string& url,
                                                  std::optional<Dictionary> body) {
    std::optional<QXOutboxSender::Turn> turn;
    // The predicate itself makes the claim: each pass tries again until the record's turn is free,
    // and the turn it gets stays in the variable for the send below. None within the time limit
    // means nothing was sent.
    if (!runUntil([&] { return (turn = QXOutboxSender::claim(record)).has_value(); }))
        return std::nullopt;
    // Shared with the callbacks: one that comes after a failed wait finds it still alive.
    struct Outcome {
        std::optional<Value> reply;
        bool ended = false;
    };
    auto outcome = std::make_shared<Outcome>();
    // The reply callback holds its own copy of the turn and stores the answer before it calls
    // turn(true).
    QXRecordRequest::send(
        *turn, record, verb, url, std::move(body),
        [outcome, turn = *turn](const Value& answer) {
            outcome->reply = answer;
            outcome->ended = true;
            turn(true);
        },
        QXRecordRequest::OnFailure([outcome] { outcome->ended = true; }));
    if (!runUntil([&] { return outcome->ended; })) return std::nullopt;
    // Empty after a failure, because only the reply callback fills it.
    return outcome->reply;
}

} // namespace qx::test
