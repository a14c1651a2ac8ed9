#pragma once
#include "LoginTestFixture.h"

#include <QString>

#include <string>
#include <vector>

class QMenu;

namespace qx::test {

// A signed-in user over the in-process servers, the test hooks (toasts and alerts are real
// widgets), TZ at Asia/Shanghai: the ground of the tests of the windows this library opens
// after sign-in.
class AccountScreenTest : public AppTestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes an account on the server and signs it in through the request layer.
    bool signInAs(const std::string& name, const std::string& secret);
    // Forgets the signed-in account locally (its session stays on the server).
    static void forgetAccount();

    // Texts of the toasts shown now over any window, oldest first.
    static std::vector<QString> toasts();
    static bool waitForToast(const QString& text);
    // The visible pop-up menu, or nullptr.
    static QMenu* shownMenu();
    // Triggers the item of the visible menu with this title; false when there is none.
    static bool chooseMenuItem(const QString& title);
    static bool waitForIdle();

    std::string userId;
    std::shared_ptr<QtTestShellHooks> hooks;
    std::shared_ptr<RecordingAppDelegate> delegate;

private:
    std::shared_ptr<QXShellHooks> previousHooks_;
    std::string previousTZ_;
    bool hadTZ_ = false;
};

} // namespace qx::test
