/*
 * Puts a real login window up for a test, drives it with key and mouse events, and reads back what
 * it shows. SetUp swaps in the shell hooks, the application delegate and the URL opener before it
 * builds the window; TearDown destroys the window before it takes the opener away and puts the
 * earlier hooks back. Toasts and alerts requested through the hooks become widgets, and the
 * finders below search the login window's child widgets for them. The waiting methods hand
 * pumpUntil a condition that looks at the current state afresh each time it is called.
 */
#include "LoginTestFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/URLOpener.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/QXProgressHUD.h"
#include "widgets/QXToastView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <cstdlib>

namespace qx::test {

void QtTestShellHooks::showTipMessageInWindow(const std::string& message) {
    QXToastView::showTipMessageInWindow(QString::fromStdString(message));
}

void QtTestShellHooks::hideHUD() {
    QXProgressHUD::hideHUD();
}

void QtTestShellHooks::showAlertSheet(const QXAlertSheet& sheet,
                                      std::function<void(std::int64_t)> completion) {
    // The hooks keep their alerts: an alert must outlive its box.
    auto alert = std::make_shared<ui::Alert>();
    alerts_.push_back(alert);
    alert->setMessageText(QString::fromStdString(sheet.messageText));
    // Every style other than critical and informational ends up as a warning.
    alert->setAlertStyle(sheet.style == QXAlertStyleCritical ? ui::Alert::Style::Critical
                         : sheet.style == QXAlertStyleInformational
                             ? ui::Alert::Style::Informational
                             : ui::Alert::Style::Warning);
    for (const auto& title : sheet.buttons)
        alert->addButtonWithTitle(QString::fromStdString(title));
    // The completion is captured by value because the answer can come after this function has
    // returned; an empty one is skipped, as calling an empty std::function throws.
    alert->beginSheetModalForWindow(ui::KeyWindow::keyWindow(),
                                    [completion](ui::ModalResponse code) {
                                        if (completion) completion(code);
                                    });
}

void QtTestShellHooks::closeAllWindows() {
    // The list is a copy, so windows leaving the screen do not disturb the walk. close() sends a
    // close event, which a window may refuse.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
}

void QtTestShellHooks::enterLoginWindowController() {
    if (auto d = ui::Application::delegate()) d->enterLoginWindowController();
}

void LoginWindowTest::SetUp() {
    AppTestFixture::SetUp();
    hooks = std::make_shared<QtTestShellHooks>();
    // install answers the hooks it replaces; they are kept so TearDown can put them back.
    previousHooks_ = QXShellHooks::install(hooks);
    delegate = std::make_shared<RecordingAppDelegate>();
    ui::Application::setDelegate(delegate);
    // Answering true reports the URL as opened while no browser starts. The block holds this
    // fixture, so TearDown has to uninstall it before the fixture dies.
    ui::URLOpener::install([this](const std::string& url) {
        openedURLs.push_back(url);
        return true;
    });
    controller = std::make_unique<QXLoginWindowController>();
    controller->showWindow();
    settle();
}

void LoginWindowTest::TearDown() {
    // The window must go first, while the base fixture's set-up and the test hooks are still there
    // for anything it does on its way out.
    controller.reset();
    AppTestFixture::TearDown();
    ui::URLOpener::install(nullptr);
    QXShellHooks::install(previousHooks_);
}

void LoginWindowTest::type(QLineEdit* field, const QString& text) {
    field->clear();
    // Key events make the field emit textEdited as for a user, which setText would not.
    QTest::keyClicks(field, text);
}

void LoginWindowTest::click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

std::vector<QMessageBox*> LoginWindowTest::alerts() {
    std::vector<QMessageBox*> shown;
    // The search covers nested children of the login window only, and a closed box may still be a
    // child, hence the visibility check.
    for (QMessageBox* box : window()->findChildren<QMessageBox*>())
        if (box->isVisible()) shown.push_back(box);
    return shown;
}

std::vector<QString> LoginWindowTest::alertTexts() {
    std::vector<QString> texts;
    for (QMessageBox* box : alerts())
        texts.push_back(box->text());
    return texts;
}

bool LoginWindowTest::pressAlertButton(const QString& title) {
    auto shown = alerts();
    // With two alerts open the choice would be ambiguous, so nothing is pressed. A title that
    // matches no button also answers false.
    if (shown.size() != 1) return false;
    for (QAbstractButton* button : shown[0]->buttons())
        if (button->text() == title) {
            button->click();
            settle();
            return true;
        }
    return false;
}

std::vector<QString> LoginWindowTest::toasts() {
    std::vector<QString> texts;
    // The toast class has no meta-object of its own: tell it apart by its C++ type.
    for (QWidget* child : window()->findChildren<QWidget*>())
        if (auto* toast = dynamic_cast<QXToastView*>(child))
            texts.push_back(toast->contentLabel()->text());
    return texts;
}

bool LoginWindowTest::waitForToast(const QString& text) {
    return pumpUntil([&] {
        for (const QString& t : toasts())
            if (t == text) return true;
        return false;
    });
}

bool LoginWindowTest::waitForIdle() {
    // Already true when nothing has been sent, so the action that starts the request must come
    // before this call.
    return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
}

server::PathFault LoginWindowTest::refusal(const std::string& code, const std::string& msg) {
    server::PathFault fault;
    fault.code = code;
    fault.msg = msg;
    fault.times = 1;
    return fault;
}

// Sets the status and leaves code and msg at their defaults, the reverse of refusal.
server::PathFault LoginWindowTest::httpFailure(int status) {
    server::PathFault fault;
    fault.httpStatus = status;
    fault.times = 1;
    return fault;
}

std::string LoginWindowTest::signInElsewhere() {
    const std::string here = QXDeviceHeaders::deviceId();
    // The login request has to go out under another device id, so the variable is changed before
    // the call and put back once the session has been read.
    setenv(QXDeviceHeaders::kDeviceIdVariable, "test-device-B", 1);
    std::string session;
    bool done = false;
    QXLoginRequestModel::loadLoginPassword(password, username, "on", nullptr, [&] { done = true; });
    pumpUntil([&] { return done; });
    // The session must be read before removeAccount; it stays empty when the sign-in left no
    // account.
    if (auto account = QXAccountTools::account()) session = account->session_id;
    QXAccountTools::removeAccount();
    UserDefaults::removeObjectForKey(QXLoginRequestModel::kLoginUsernameKey);
    setenv(QXDeviceHeaders::kDeviceIdVariable, here.c_str(), 1);
    return session;
}

} // namespace qx::test
