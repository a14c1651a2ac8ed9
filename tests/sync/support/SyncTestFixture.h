#pragma once
#include "support/TempHome.h"
#include "sync/support/RecordingShellHooks.h"

#include "platform/foundation/Value.h"
#include "sync/QXRecordRequest.h"

#include "NotesServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace qx::test {

// Collects the arguments of a completion callback's first call; `done` tells whether it ran
// and `calls` how often (a callback must run exactly once).
template <class... Args> struct Completion {
    int calls = 0;
    std::tuple<std::decay_t<Args>...> args;
    bool done() const { return calls > 0; }
    std::function<void(Args...)> block() {
        return [this](Args... values) {
            if (calls++ == 0) args = std::make_tuple(std::decay_t<Args>(values)...);
        };
    }
    template <std::size_t I> const auto& get() const { return std::get<I>(args); }
};

// The common set-up of the synchronisation tests: a temporary HOME, the notes server in-process
// on a free port (in memory), NotesServerBaseURL and the store lookup pointed at it, a device
// id of the test's own, and the recording shell hooks installed. signIn() makes an account on
// the server and stores the signed-in account as the sign-in screen would.
//
// Everything waits by spinning the main run loop (runUntil), never by sleeping.
class SyncTestFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Server options may be changed in a test's SetUp before calling SyncTestFixture::SetUp.
    server::NotesServerOptions serverOptions;

    TempHome home;
    std::unique_ptr<server::NotesServer> server;
    std::shared_ptr<RecordingShellHooks> hooks;

    // The account signIn() makes (a mobile number) and its password.
    std::string username = "13800138000";
    std::string password = "secret-Pass1";
    std::string userId;

    // The server's base address followed by path.
    std::string url(const std::string& path) const;
    // Makes the account on the server (once) and signs in with it through the password
    // sign-in; the account is then stored with its session. False when anything failed.
    bool signIn();
    // Signs in as another user: makes that account and stores its session.
    bool signInAs(const std::string& name, const std::string& pass);
    // The stored account's session id ("" when signed out).
    std::string sessionId() const;

    // A write of a record (a note, an item, a folder: its QXRecordKey) sent as the request
    // layer sends one, with the record's turn; the reply, or none when it failed.
    static std::optional<Value> writeInLane(const std::string& record, QXRecordRequest::Verb verb,
                                            const std::string& url,
                                            std::optional<Dictionary> body = std::nullopt);

    // Pumps the main run loop until predicate holds (10 s at most).
    static bool runUntil(const std::function<bool()>& predicate,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Pumps until no request of the signed layer is in flight.
    static bool runUntilIdle();

    // The device id this test's requests carry (QXNOTES_DEVICE_ID), and switching to another
    // one (a second device of the same machine).
    void setDeviceId(const std::string& deviceId);

private:
    std::optional<std::string> oldDeviceId_;
    std::shared_ptr<QXShellHooks> previousHooks_;
};

} // namespace qx::test
