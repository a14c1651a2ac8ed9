#pragma once
#include "ui_support/AppTestFixture.h"

#include "platform/ui/Application.h"
#include "screens/account/QXLoginViewController.h"
#include "screens/account/QXLoginWindowController.h"
#include "sync/QXShellHooks.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QMessageBox;

namespace qx::ui {
class Alert;
}

namespace qx::test {

// The application delegate of these tests: counts the routes taken.
class RecordingAppDelegate : public ui::ApplicationDelegate {
public:
    int loginWindows = 0, syncWindows = 0, homeWindows = 0, logouts = 0;
    void enterLoginWindowController() override { ++loginWindows; }
    void enterSyncDataWindowController() override { ++syncWindows; }
    void enterHomeWindowController() override { ++homeWindows; }
    QWidget* homeWindow() override { return nullptr; }
    void logout() override { ++logouts; }
};

// The request layer's screen hooks over the real widgets: toasts are QXToastViews and alerts
// QMessageBoxes over the key window, so tests find them where the user would.
class QtTestShellHooks : public QXShellHooks {
public:
    void showTipMessageInWindow(const std::string& message) override;
    void hideHUD() override;
    void showAlertSheet(const QXAlertSheet& alert,
                        std::function<void(std::int64_t)> completion) override;
    void setPasteboardString(const std::string&) override {}
    void closeAllWindows() override;
    void enterLoginWindowController() override;

private:
    std::vector<std::shared_ptr<ui::Alert>> alerts_;
};

// A login window shown over the in-process notes server, with the hooks above, a recording
// delegate and a recording URL opener.
class LoginWindowTest : public AppTestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    QWidget* window() { return controller->window(); }
    std::shared_ptr<QXLoginViewController> login() { return controller->loginViewController(); }
    // The page shown now, as the given class (nullptr when another page is shown).
    template <class Page> std::shared_ptr<Page> shown() {
        return std::dynamic_pointer_cast<Page>(controller->contentViewController());
    }

    // Replaces the field's text by typing it.
    static void type(QLineEdit* field, const QString& text);
    static void click(QAbstractButton* button);

    // Alerts over the login window that are shown now.
    std::vector<QMessageBox*> alerts();
    std::vector<QString> alertTexts();
    // Presses the button of the one alert shown; false when not exactly one is shown.
    bool pressAlertButton(const QString& title = QStringLiteral("确定"));
    // Texts of the toasts over the login window, oldest first.
    std::vector<QString> toasts();
    // Pumps until a toast with the text is shown.
    bool waitForToast(const QString& text);
    // Pumps until every request has ended.
    bool waitForIdle();

    // One-time faults of a path: a refusal with the code and message, or an HTTP failure.
    static server::PathFault refusal(const std::string& code, const std::string& msg);
    static server::PathFault httpFailure(int status);

    // Signs the account in from another device through the request layer, then forgets it
    // here (the other device keeps its session); answers that session.
    std::string signInElsewhere();

    std::unique_ptr<QXLoginWindowController> controller;
    std::shared_ptr<RecordingAppDelegate> delegate;
    std::shared_ptr<QtTestShellHooks> hooks;
    std::vector<std::string> openedURLs;

private:
    std::shared_ptr<QXShellHooks> previousHooks_;
};

} // namespace qx::test
