/*
 * Builds and takes down the shell around each test, and offers helpers to sign in, wait for
 * windows and read what the user would see. SetUp installs the Qt hooks and then a delegate whose
 * quit merely counts, so a test survives a quit. The waiting helpers pump events until a condition
 * holds and return whether it did, so callers should check the result. The window and alert
 * helpers read the live widget lists at each call and keep nothing.
 */
#include "ShellFixture.h"

#include "model/QXAccountTools.h"
#include "platform/ui/Application.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSyncDataController.h"
#include "shell/QXSyncDataWindowController.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/QXToastView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

namespace qx::test {

void RecordingPendingEdits::storePendingEditsLocally() {
    ++calls;
    accountStoredAtCall = QXAccountTools::shouldHaveAccount();
}

void ShellFixture::SetUp() {
    AppTestFixture::SetUp();
    previousHooks_ = QXShellHooks::install(std::make_shared<QXQtShellHooks>());
    makeDelegate();
}

void ShellFixture::TearDown() {
    // Boxes still open are ended first and their events settled while the delegate and hooks are
    // in place. The delegate is then unset before it is released, and the earlier hooks come back
    // last.
    for (QMessageBox* box : visibleAlerts())
        box->done(0);
    settle();
    ui::Application::setDelegate(nullptr);
    delegate.reset();
    AppTestFixture::TearDown();
    QXShellHooks::install(previousHooks_);
}

void ShellFixture::makeDelegate(bool trayAvailable) {
    AppDelegate::Options options;
    options.quit = [this] { ++quitCount; };
    options.trayAvailable = trayAvailable;
    // Left unattached here; tests that need the real signals or the end of the loop build their
    // own delegate with this set to true.
    options.attachToApplication = false;
    delegate = std::make_shared<AppDelegate>(std::move(options));
    ui::Application::setDelegate(delegate);
}

bool ShellFixture::signIn() {
    // The account is created only when the server does not know the username, so a test may sign
    // in again after a logout.
    if (server->userIdForUsername(username).empty() && createAccount().empty()) return false;
    bool done = false;
    QXLoginRequestModel::loadLoginPassword(password, username, "on",
                                           [&](const Value&, bool) { done = true; });
    // The callback's own result is ignored: success means that it ran and an account is now
    // stored.
    return pumpUntil([&] { return done; }) && QXAccountTools::account() != nullptr;
}

std::string ShellFixture::storedSession() const {
    auto account = QXAccountTools::account();
    // An empty string stands for no stored account.
    return account ? account->session_id : std::string();
}

bool ShellFixture::quiesce() {
    return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
}

bool ShellFixture::pumpUntilHome() {
    return pumpUntil([this] {
        // The first-sync window holds its full bar a moment on the (manual) clock.
        if (auto* sync = delegate->syncDataWindowController();
            sync && sync->syncDataController() && sync->syncDataController()->isFinished())
            clock->advance(QXSyncDataController::kEndHold);
        QWidget* home = delegate->homeWindow();
        return home && home->isVisible();
    });
}

std::vector<QWidget*> ShellFixture::primaryWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->parentWidget()) shown.push_back(w);
    return shown;
}

std::vector<QMessageBox*> ShellFixture::visibleAlerts() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

QMessageBox* ShellFixture::visibleAlert(const QString& text) {
    for (QMessageBox* box : visibleAlerts())
        if (box->text() == text) return box;
    return nullptr;
}

void ShellFixture::press(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) return button->click();
    ADD_FAILURE() << "no button " << title.toStdString();
}

QString ShellFixture::toastText() {
    QXToastView* toast = QXToastView::current();
    return toast && toast->contentLabel() ? toast->contentLabel()->text() : QString();
}

} // namespace qx::test
