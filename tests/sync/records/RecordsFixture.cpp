#include "RecordsFixture.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "server/notes/NotesServer.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerAddress.h"
#include "sync/QXShellHooks.h"
#include "support/TempHome.h"

#include <mutex>

namespace {

// Records what the library shows; an alert is answered at once with its first button.
class RecordingHooks : public QXShellHooks {
public:
    void showTipMessageInWindow(const std::string& message) override {
        std::lock_guard lock(mutex);
        toasts.push_back(message);
    }
    void hideHUD() override {}
    void showAlertSheet(const QXAlertSheet&, std::function<void(std::int64_t)> completion) override {
        if (completion) completion(QXAlertFirstButtonReturn);
    }
    void setPasteboardString(const std::string&) override {}
    void closeAllWindows() override {}
    void enterLoginWindowController() override {}

    mutable std::mutex mutex;
    std::vector<std::string> toasts;
};

constexpr const char* kUsername = "13800138000";
constexpr const char* kPassword = "secret-Passw0rd";

} // namespace

struct RecordsTest::World {
    qx::test::TempHome home;
    qx::server::NotesServer server;
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::shared_ptr<QXShellHooks> previousHooks;
    std::string userId;
    std::shared_ptr<QXAccountModel> account;
};

void RecordsTest::SetUp() {
    qx::dispatch::MainLoop::bindToCurrentThread();
    world_ = std::make_unique<World>();
    ASSERT_TRUE(world_->server.start()) << world_->server.error();
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(world_->server.baseURL()));
    world_->previousHooks = QXShellHooks::install(world_->hooks);
    world_->userId = world_->server.createAccount(kUsername, kPassword, "tester");
    ASSERT_FALSE(world_->userId.empty());

    auto cipher = QXString::encryptUseDES(QXString::MD5ForLower32Bate(kPassword));
    ASSERT_TRUE(cipher);
    qx::Dictionary body{{"username", kUsername}, {"kickout", "off"}, {"password", *cipher}};
    bool done = false;
    qx::Value reply;
    QXHttpsRequest::post(
        world_->server.baseURL() + "/password_login", qx::Value(std::move(body)), {}, false,
        [&](const qx::Value& r) {
            reply = r;
            done = true;
        },
        [&](const qx::Error&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(reply["code"].stringOr(), "OperationSuccess") << reply.description();
    world_->account = QXAccountModel::kv_objectWithKeyValues(reply);
    ASSERT_TRUE(world_->account);
    ASSERT_EQ(world_->account->user_id, world_->userId);
    ASSERT_TRUE(QXAccountTools::saveAccount(*world_->account));
}

void RecordsTest::TearDown() {
    if (!world_) return;
    world_->server.stop();
    settle();
    QXShellHooks::install(world_->previousHooks);
    world_.reset();
}

qx::server::NotesServer& RecordsTest::server() { return world_->server; }

const std::string& RecordsTest::userId() const { return world_->userId; }

std::vector<std::string> RecordsTest::toasts() const {
    std::lock_guard lock(world_->hooks->mutex);
    return world_->hooks->toasts;
}

bool RecordsTest::waitUntil(const std::function<bool()>& predicate) {
    return qx::dispatch::MainLoop::runUntil(predicate, std::chrono::seconds(30));
}

void RecordsTest::settle() {
    while (qx::dispatch::MainLoop::drain() > 0) {
    }
}

void RecordsTest::restoreAccount() { ASSERT_TRUE(QXAccountTools::saveAccount(*world_->account)); }

void RecordsTest::makeUnreachable(const std::string& path) {
    qx::server::PathFault fault;
    fault.httpStatus = 503;
    world_->server.setFault(path, fault);
}
