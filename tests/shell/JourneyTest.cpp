// Journeys through the whole program: the real delegate, login window, first-sync window and
// home window against the in-process notes server.
#include "ShellFixture.h"

#include "model/QXAccountTools.h"
#include "platform/ui/PendingEdits.h"
#include "screens/account/QXLoginViewController.h"
#include "screens/account/QXLoginWindowController.h"
#include "screens/account/QXRegisterViewController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXPalletCell.h"
#include "shell/QXPalletView.h"
#include "shell/QXSyncDataController.h"
#include "shell/QXSyncDataWindowController.h"
#include "sync/QXHttpsRequest.h"
#include "widgets/CountDownButton.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <algorithm>

using namespace qx::test;

namespace {

// The common notes tab: counts its re-queries.
struct CountingCommon : QXCommonControllerProtocol {
    explicit CountingCommon(int* searches) : searches_(searches) {}
    QWidget* view() override {
        // Built on the first call and returned again afterwards. This struct never deletes it, so
        // the view that takes it in has to.
        if (!view_) view_ = new QWidget();
        return view_;
    }
    void searchCommonData() override { ++*searches_; }
    int* searches_;
    QWidget* view_ = nullptr;
};

// Puts a counting common tab into the shared screen registry for the length of a test. The other
// screens in the registry stay as the base fixture left them.
class Journeys : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // A copy of the whole registry, taken before the factory below replaces one entry.
        saved_ = QXScreenRegistry::shared();
        // The factory captures the fixture and hands out a pointer to its counter, so it must not
        // stay in the shared registry after the test; TearDown puts the copy back.
        QXScreenRegistry::shared().commonController = [this] {
            return std::make_unique<CountingCommon>(&commonSearches);
        };
    }
    void TearDown() override {
        ShellFixture::TearDown();
        QXScreenRegistry::shared() = saved_;
    }
    static void type(QLineEdit* field, const QString& text) {
        // Key clicks add to what the field holds. Without the clear, the sign-up checks that type
        // into the same field several times would join their inputs.
        field->clear();
        QTest::keyClicks(field, text);
    }
    static void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    QXLoginWindowController* login() { return delegate->loginWindowController(); }
    std::vector<QString> alertTexts() {
        std::vector<QString> texts;
        for (QMessageBox* box : visibleAlerts())
            texts.push_back(box->text());
        return texts;
    }
    void pressOnlyAlert(const QString& title) {
        // The count also guards front() below. When it fails, only this helper returns and the
        // test body continues.
        ASSERT_EQ(visibleAlerts().size(), 1u);
        press(visibleAlerts().front(), title);
        settle();
    }
    // Answers the position of the first match at or after `from`, or log.size() when there is
    // none. So "less than log.size()" means the path was requested: in a log of two entries, a
    // missing path gives 2. `from` must not exceed the log's size.
    std::size_t indexOf(const std::vector<std::string>& log, const std::string& path,
                        std::size_t from = 0) {
        auto it = std::find(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), path);
        return static_cast<std::size_t>(it - log.begin());
    }

    int commonSearches = 0;

private:
    QXScreenRegistry saved_;
};

} // namespace

// Follows one new user from launch through sign-up, sign-in and first sync to the first refresh of
// home. Each stage uses the state the one before it left, so the order of the steps matters.
TEST_F(Journeys, SignUpByMailThenSignInFromAnEmptyHomeReachesTheCommonTab) {
    const std::string mail = "mei.chen@example.com";
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{login()->window()});
    auto signIn = login()->loginViewController();
    // These values belong to no account. They are there to be replaced: after sign-up the mail
    // field must hold the new account and the password field must be empty.
    type(signIn->user_nameTF, QStringLiteral("typed@example.com"));
    type(signIn->passwordTF, QStringLiteral("typed-1234"));

    // Sign-up: the checks of the first step, then the code the server made.
    click(login()->window()->findChild<QPushButton*>("registerBtn"));
    // The register button swaps the content of the login window. The cast gives null if the swap
    // did not happen, which the assertion below catches.
    auto signUp =
        std::dynamic_pointer_cast<QXRegisterViewController>(login()->contentViewController());
    ASSERT_TRUE(signUp);
    // Each row breaks one rule and meets the others: an incomplete mail domain, a code of two
    // characters, then the agreement left unchecked.
    struct Check {
        const char* account;
        const char* code;
        bool agree;
        const char* alert;
    };
    for (const Check& c : {Check{"mei.chen@example", "1234", true, "请输入正确的手机号或邮箱"},
                           Check{mail.c_str(), "12", true, "验证码错误"},
                           Check{mail.c_str(), "1234", false, "请先同意用户协议"}}) {
        SCOPED_TRACE(c.alert);
        type(signUp->phoneTF, c.account);
        type(signUp->codeTF, c.code);
        signUp->agreeBtn->setChecked(c.agree);
        click(signUp->nextBtn);
        EXPECT_EQ(alertTexts(), std::vector<QString>{c.alert});
        // The alert has to go before the next row, since every round expects exactly one.
        pressOnlyAlert(QStringLiteral("确定"));
    }
    type(signUp->phoneTF, QString::fromStdString(mail));
    click(signUp->codeBtn);
    ASSERT_TRUE(quiesce());
    // The server runs in this process, so the code is read from it directly instead of from a
    // mail.
    const std::string code = server->lastVerificationCode(mail);
    ASSERT_FALSE(code.empty());
    type(signUp->codeTF, QString::fromStdString(code));
    signUp->agreeBtn->setChecked(true);
    click(signUp->nextBtn);
    ASSERT_TRUE(pumpUntil([&] { return signUp->isStepTwo(); }));
    EXPECT_EQ(signUp->titleLab->text(), QStringLiteral("第2步：设置密码"));
    // Five characters, one short of the minimum of six; the ten of the next password pass.
    type(signUp->passwordTF, QStringLiteral("12345"));
    click(signUp->sureBtn);
    EXPECT_EQ(alertTexts(), std::vector<QString>{"请输入6至20位密码"});
    pressOnlyAlert(QStringLiteral("确定"));
    type(signUp->passwordTF, QStringLiteral("m31-Secret"));
    click(signUp->sureBtn);
    // Compares pointers: sign-up must return to the same sign-in controller, not to a new one.
    ASSERT_TRUE(pumpUntil([&] { return login()->contentViewController() == signIn; }));
    ASSERT_TRUE(quiesce());
    // Back on sign-in: the account just made is filled in, the toast says it worked.
    EXPECT_EQ(signIn->user_nameTF->text(), QString::fromStdString(mail));
    EXPECT_TRUE(signIn->passwordTF->text().isEmpty());
    EXPECT_EQ(toastText(), QStringLiteral("注册成功，请登录"));

    // Password sign-in (Return in the password field), the first sync with its bar, then home
    // on the common tab.
    type(signIn->passwordTF, QStringLiteral("m31-Secret"));
    signIn->agreeBtn->setChecked(true);
    // From here the log holds only what the sign-in and the sync send.
    clearRequestLog();
    QTest::keyClick(signIn->passwordTF, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncDataWindowController() != nullptr; }));
    QProgressBar* bar = delegate->syncDataWindowController()->syncDataController()->progressView();
    // Starting with the current value keeps the list from being empty, so back() is valid even if
    // the bar never moves. The values are collected as they come, and the check after home opens
    // does not need the bar itself.
    std::vector<int> barValues{bar->value()};
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { barValues.push_back(v); });
    ASSERT_TRUE(pumpUntilHome());
    ASSERT_TRUE(quiesce());
    settle();
    EXPECT_EQ(barValues.back(), 100);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->homeWindow()});
    QXHomeController* home = delegate->homeWindowController()->homeController();
    EXPECT_EQ(home->selectIndex(), 0);
    EXPECT_EQ(QXAccountTools::account()->user_id, server->userIdForUsername(mail));

    // The server saw the sign-in, then the full download; one second later the refresh chain
    // (pull and folders) runs and the tab re-queries.
    auto log = requestLog();
    const std::size_t download = indexOf(log, "/upgrade/all");
    EXPECT_LT(indexOf(log, "/password_login"), download);
    // Needed beside the check above: with no download in the log, indexOf() gives log.size(), and
    // a sign-in that was found would still compare as less.
    EXPECT_LT(download, log.size());
    EXPECT_EQ(std::count(log.begin(), log.end(), "/upgrade/all"), 1);
    // The tab may have queried already while home opened, so only the increase is checked.
    const int searchesBefore = commonSearches;
    clearRequestLog();
    advance(std::chrono::milliseconds(1000));
    // This wait also ends at once if no refresh ever began. The log and counter checks below are
    // what prove that it ran.
    ASSERT_TRUE(pumpUntil([&] { return !home->isRefreshing(); }));
    log = requestLog();
    EXPECT_LT(indexOf(log, "/common_notes"), log.size()) << "pull";
    EXPECT_LT(indexOf(log, "/timeline_notes"), log.size()) << "pull";
    EXPECT_LT(indexOf(log, "/folders_and_notes"), log.size()) << "folders";
    EXPECT_EQ(commonSearches, searchesBefore + 1);
}

// Chooses quit twice in one session: cancelling must leave the account, the window and the open
// editor alone, and confirming must store the edits, drop the account and return to the login
// window.
TEST_F(Journeys, SettingsQuitAsksThenLogsOutWithoutAWordToTheServer) {
    ASSERT_TRUE(ShellFixture::signIn());
    delegate->applicationDidFinishLaunching();
    // The launch's version check ends with the store's lookup, which leaves only after the notes
    // server answered (nothing is in flight in between): wait for it, so no request of the
    // launch reaches the log the logout is checked against.
    ASSERT_TRUE(pumpUntil([&] {
        const auto log = requestLog();
        return std::count(log.begin(), log.end(), "/lookup") == 1 &&
               QXHttpsRequest::requestsInFlight() == 0;
    }));
    settle();
    QXHomeController* home = delegate->homeWindowController()->homeController();
    auto editor = std::make_shared<RecordingPendingEdits>();
    qx::ui::PendingEdits::add(editor);
    clearRequestLog();

    // Opens the settings list and clicks the quit row as a user would, leaving its question on
    // screen for the caller to answer.
    auto chooseQuit = [&] {
        home->setEvent();
        settle();
        QXPalletView* pallet = home->palletView();
        ASSERT_NE(pallet, nullptr);
        int row = 0;
        // Finds the row by its title, so the order of the list may change. With no match, row ends
        // at numberOfRows() and the assertion below stops before cellAt() is called.
        while (row < pallet->numberOfRows() && pallet->listArray()[row].title != "退出")
            ++row;
        ASSERT_LT(row, pallet->numberOfRows());
        // The row may lie below the visible part of the list, so it is scrolled into view before
        // the click.
        pallet->scrollView()->ensureWidgetVisible(pallet->cellAt(row));
        settle();
        QTest::mouseClick(pallet->cellAt(row), Qt::LeftButton, {}, QPoint(30, 20));
        settle();
        EXPECT_EQ(alertTexts(), std::vector<QString>{"是否确定退出当前账号？"});
    };

    chooseQuit();
    pressOnlyAlert(QStringLiteral("取消"));
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->homeWindow()});
    // Edits are stored only once the logout is confirmed, not when the question appears.
    EXPECT_EQ(editor->calls, 0);

    advance(std::chrono::milliseconds(500));
    // Cleared after the clock has moved, so the empty log expected at the end covers only the
    // second choice and the logout.
    clearRequestLog();
    chooseQuit();
    pressOnlyAlert(QStringLiteral("确定"));
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(editor->calls, 1);
    // The editor must be called while the account is still stored; the order would be wrong if the
    // account were removed first.
    EXPECT_TRUE(editor->accountStoredAtCall);
    // The home window's controller is gone, so `home` and chooseQuit() must not be used from here
    // on.
    EXPECT_EQ(delegate->homeWindowController(), nullptr);
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{login()->window()});
    // Lets work queued by the logout run first, so that a late request would show in the log.
    settle();
    EXPECT_EQ(requestLog(), std::vector<std::string>{});
    // Leaving the account leads back to sign-in; it must not quit the program.
    EXPECT_EQ(quitCount, 0);
}
