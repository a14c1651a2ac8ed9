/*
 * Sets up and takes down a signed-in user for the account window tests, and offers helpers that
 * find toasts and menus among the live widgets. Time zone, clock, hooks and delegate are put in
 * place before the sign-in, which goes through the real request code. The waiting helpers pump the
 * event loop until their condition holds or pumpUntil gives up.
 */
#include "AccountScreenFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/QXToastView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <cstdlib>
#include <ctime>

namespace qx::test {

void AccountScreenTest::SetUp() {
    // hadTZ_ tells an unset variable from an empty one, so TearDown can restore either state.
    if (const char* tz = std::getenv("TZ")) {
        hadTZ_ = true;
        previousTZ_ = tz;
    }
    setenv("TZ", "Asia/Shanghai", 1);
    // The C library takes up the changed TZ here, before the base fixture starts anything.
    tzset();
    AppTestFixture::SetUp();
    if (useFixedTime) {
        // Microseconds become seconds for Date, while the server takes them as they are. Both
        // lambdas read the member at each call.
        Date::setWallClock([this] { return Date(double(nowMicroseconds) / 1e6); });
        server->setClock([this] { return nowMicroseconds; });
    }
    hooks = std::make_shared<RecordingShellHooks>();
    previousHooks_ = QXShellHooks::install(hooks);
    delegate = std::make_shared<RecordingAppDelegate>();
    ui::Application::setDelegate(delegate);
    // A failed sign-in stops here, before the account is dereferenced below.
    ASSERT_TRUE(signInAs(username, password));
    userId = QXAccountTools::account()->user_id;
}

void AccountScreenTest::TearDown() {
    settle();
    AppTestFixture::TearDown();
    QXShellHooks::install(previousHooks_);
    if (hadTZ_)
        setenv("TZ", previousTZ_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool AccountScreenTest::signInAs(const std::string& name, const std::string& secret) {
    // An existing user name is reused; an account is created only when the server does not know
    // it.
    if (server->userIdForUsername(name).empty() && server->createAccount(name, secret).empty())
        return false;
    bool done = false, ok = false;
    QXLoginRequestModel::loadLoginPassword(secret, name, "off", [&](const Value&, bool success) {
        done = true;
        ok = success;
    });
    // Success needs the callback to have run, its flag to be true and an account to be stored.
    return pumpUntil([&] { return done; }) && ok && QXAccountTools::account() != nullptr;
}

void AccountScreenTest::forgetAccount() {
    QXAccountTools::removeAccount();
    UserDefaults::removeObjectForKey(QXLoginRequestModel::kLoginUsernameKey);
}

std::vector<QString> AccountScreenTest::toasts() {
    std::vector<QString> texts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // findChildren() leaves out the widget it is called on, so a toast that is itself
        // top-level needs its own check.
        if (auto* toast = dynamic_cast<QXToastView*>(top))
            texts.push_back(toast->contentLabel()->text());
        for (QWidget* child : top->findChildren<QWidget*>())
            if (auto* toast = dynamic_cast<QXToastView*>(child))
                texts.push_back(toast->contentLabel()->text());
    }
    return texts;
}

bool AccountScreenTest::waitForToast(const QString& text) {
    return pumpUntil([&] {
        for (const QString& t : toasts())
            if (t == text) return true;
        return false;
    });
}

QMenu* AccountScreenTest::shownMenu() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) return menu;
    return nullptr;
}

bool AccountScreenTest::chooseMenuItem(const QString& title) {
    QMenu* menu = shownMenu();
    if (!menu) return false;
    for (QAction* action : menu->actions())
        if (action->text() == title) {
            // The action is triggered before the menu closes. When no title matches, the menu
            // stays open.
            action->trigger();
            menu->close();
            settle();
            return true;
        }
    return false;
}

bool AccountScreenTest::waitForIdle() {
    return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
}

} // namespace qx::test
