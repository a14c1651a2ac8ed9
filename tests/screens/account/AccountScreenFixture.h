#pragma once
#include "LoginTestFixture.h"

#include <QString>

#include <string>
#include <vector>

class QMenu;

namespace qx::test {

// The test hooks with the pasteboard kept.
class RecordingShellHooks : public QtTestShellHooks {
public:
    void setPasteboardString(const std::string& text) override { pasteboard.push_back(text); }
    std::vector<std::string> pasteboard;
};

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

    // The time of both the program and the server, in microseconds since 1970, when a test
    // sets useFixedTime before SetUp (moving it moves both); otherwise both run on real time.
    bool useFixedTime = false;
    std::int64_t nowMicroseconds = 1796090400LL * 1000000; // 2026-12-01 10:00 in Shanghai

    std::string userId;
    std::shared_ptr<RecordingShellHooks> hooks;
    std::shared_ptr<RecordingAppDelegate> delegate;

private:
    std::shared_ptr<QXShellHooks> previousHooks_;
    std::string previousTZ_;
    bool hadTZ_ = false;
};

} // namespace qx::test
