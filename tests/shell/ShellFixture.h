#pragma once
#include "model/QXString.h"
#include "ui_support/AppTestFixture.h"

#include "platform/ui/PendingEdits.h"
#include "shell/AppDelegate.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;
class QXShellHooks;

namespace qx::test {

// A screen double that records when it was asked to store its edits, and whether the account
// was still stored at that moment.
class RecordingPendingEdits : public ui::PendingEditsHolder {
public:
    void storePendingEditsLocally() override;
    int calls = 0;
    bool accountStoredAtCall = false;
};

// The shell's tests: the in-process servers and temporary HOME of AppTestFixture, the program's
// Qt shell hooks, and an application delegate set as the shared one (no tray icon or state
// signals: the tests drive the handlers; the quit is recorded).
class ShellFixture : public AppTestFixture {
protected:
    // The store offers this build's own version: no new-version prompt unless a test asks.
    ShellFixture() { serverOptions.storeVersion = QXString::currentVersion(); }
    void SetUp() override;
    void TearDown() override;

    // Replaces the delegate (a tray, or none, as the desktop would have).
    void makeDelegate(bool trayAvailable = true);
    // Makes the server account (once) and signs in through the password sign-in request; the
    // account is then stored. False when anything failed.
    bool signIn();
    std::string storedSession() const;
    // Pumps until no request of the client is under way.
    bool quiesce();
    // Pumps until the home window is shown (a first sync's end).
    bool pumpUntilHome();

    // Visible top-level windows without a parent (what the user sees as windows).
    static std::vector<QWidget*> primaryWindows();
    // The visible message box with this text (nullptr when none); all visible boxes.
    static QMessageBox* visibleAlert(const QString& text);
    static std::vector<QMessageBox*> visibleAlerts();
    // Presses the box's button with this title.
    static void press(QMessageBox* box, const QString& title);
    // The newest toast's text, empty when none.
    static QString toastText();

    std::shared_ptr<AppDelegate> delegate;
    int quitCount = 0;

private:
    std::shared_ptr<QXShellHooks> previousHooks_;
};

} // namespace qx::test
