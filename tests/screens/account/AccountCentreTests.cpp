/*
 * Drives the account centre's windows with simulated clicks and keys, then checks the labels, the
 * stored account, the server's request counts and the addresses handed to the URL opener. The base
 * fixture supplies a signed-in user, and this one swaps the opener for a recorder. Tests of the
 * centre itself call open() first, since account() and shownAlert() reach through the window that
 * it stores in mine. The update prompt is built directly by its tests and shown as a sheet over a
 * plain widget. Actions are followed by settle() or a wait where the result arrives through the
 * event loop or a server reply.
 */
#include "AccountScreenFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/URLOpener.h"
#include "screens/account/QXAbountController.h"
#include "screens/account/QXAccountController.h"
#include "screens/account/QXAccountScreens.h"
#include "screens/account/QXMineController.h"
#include "screens/account/QXMineWindowController.h"
#include "screens/account/QXShareWindowController.h"
#include "screens/account/QXUpdateApplicationWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "sync/QXServerAddress.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace qx::test {
namespace {

class AccountCentreTest : public AccountScreenTest {
protected:
    void SetUp() override {
        AccountScreenTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before going on.
        if (HasFatalFailure()) return;
        // The recorder keeps each address in opened and answers true, as if the address had been
        // opened.
        ui::URLOpener::install([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // The window goes first, while the server, hooks and stored account of the base fixture
        // are still in place.
        mine.reset();
        // The installed lambda holds this, so it must be removed before the fixture object is
        // destroyed.
        ui::URLOpener::install(nullptr);
        AccountScreenTest::TearDown();
    }
    // Builds the window through the registry's factory, so the registration is exercised too. The
    // index is set before the window is shown, so the chosen tab is the one it opens with.
    QXMineController* open(std::int64_t index = 0) {
        QXScreenRegistry registry;
        QXRegisterAccountScreens(registry);
        EXPECT_TRUE(registry.mineWindowController);
        auto made = registry.mineWindowController();
        // Ownership passes from the factory's pointer to mine, and reset destroys a window left by
        // an earlier open().
        mine.reset(dynamic_cast<QXMineWindowController*>(made.release()));
        mine->setSelectIndex(index);
        mine->showWindow();
        settle();
        return mine->mineController();
    }
    // Usable only after open(), because it dereferences mine.
    QXAccountController* account() { return mine->mineController()->accountController(); }
    // Hidden boxes are passed over, so an alert already dismissed but still a child of the window
    // is not mistaken for the current one.
    QMessageBox* shownAlert() {
        for (QMessageBox* box : mine->window()->findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    }
    // Takes the result of shownAlert() as it is: a null box fails the test here. The button is
    // matched by its exact text.
    void press(QMessageBox* box, const QString& title) {
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) {
                // The click may close the box, so the function returns after settling without
                // touching the box or its buttons again.
                b->click();
                settle();
                return;
            }
        FAIL() << title.toStdString();
    }
    // Loads the stored account, changes three fields and saves it whole, leaving the rest as
    // sign-in wrote it. Call it before open() so that the page is built from the new values.
    void setAccountFields(const std::string& nickname) {
        auto stored = QXAccountTools::account();
        ASSERT_TRUE(stored);
        stored->nickname = nickname;
        stored->sms_count = "12";
        stored->sms_phonenumber = "13800138000";
        ASSERT_TRUE(QXAccountTools::saveAccount(*stored));
    }

    std::unique_ptr<QXMineWindowController> mine;
    std::vector<std::string> opened;
};

TEST_F(AccountCentreTest, TheAccountPageShowsTheStoredAccount) {
    // With an empty nickname the nickname label falls back to the user name, and the stored count
    // "12" is shown with its unit as "12条".
    setAccountFields("");
    open();
    EXPECT_EQ(account()->phoneLab()->text().toStdString(), username);
    EXPECT_EQ(account()->nicknameLab()->text().toStdString(), username);
    EXPECT_EQ(account()->smsCountLab()->text(), QStringLiteral("12条"));
    EXPECT_EQ(account()->smsPhoneLab()->text(), QStringLiteral("13800138000"));
    // The window is dropped and built again so that the page reads the changed account.
    mine.reset();
    // The quote, percent sign and ampersand must come through saving, loading and display
    // unchanged.
    setAccountFields("小明 ' % &");
    open();
    EXPECT_EQ(account()->nicknameLab()->text(), QStringLiteral("小明 ' % &"));
}

TEST_F(AccountCentreTest, NicknameChangesReachTheServerAndTheStoredAccount) {
    open();
    QTest::mouseClick(account()->nicknameBtn(), Qt::LeftButton);
    settle();
    auto* sheet = account()->nicknameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("修改昵称"));
    auto* form = sheet->addController();
    EXPECT_EQ(form->nameTF()->placeholderText(), QStringLiteral("修改昵称"));
    // Empty: the confirm button stays off and Return sends nothing.
    form->nameTF()->clear();
    EXPECT_FALSE(form->completeBtn()->isEnabled());
    form->nameTF()->setFocus();
    QTest::keyClick(form->nameTF(), Qt::Key_Return);
    settle();
    EXPECT_EQ(server->requestCount("/nickname"), 0);
    // The confirm action itself, sent with the field empty, answers with the message and
    // leaves the sheet open.
    form->completeBtnEvent();
    EXPECT_TRUE(waitForToast(QStringLiteral("请输入昵称")));
    EXPECT_EQ(server->requestCount("/nickname"), 0);
    EXPECT_TRUE(sheet->window()->isVisible());
    // Shift+Return adds a line break instead of confirming, so "ab" becomes "ab\n" and the sheet
    // remains in use.
    QTest::keyClicks(form->nameTF(), "ab");
    QTest::keyClick(form->nameTF(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form->nameTF()->toPlainText(), QStringLiteral("ab\n"));
    form->nameTF()->clear();
    form->nameTF()->insertPlainText(QStringLiteral("新昵称"));
    QTest::mouseClick(form->completeBtn(), Qt::LeftButton);
    // waitForIdle() watches only the number of requests in flight; settle() then lets remaining
    // events run before the label is read.
    ASSERT_TRUE(waitForIdle());
    settle();
    // The count covers the whole test, so one request also proves that the empty attempts and
    // Shift+Return sent nothing.
    EXPECT_EQ(server->requestCount("/nickname"), 1);
    EXPECT_EQ(account()->nicknameLab()->text(), QStringLiteral("新昵称"));
    EXPECT_EQ(QXAccountTools::account()->nickname, "新昵称");
}

// Three spaces are not an empty string, yet they must get the same message and send no request.
TEST_F(AccountCentreTest, AWhitespaceNicknameIsRefused) {
    open();
    account()->updateNicknameEvent();
    auto* form = account()->nicknameSheet()->addController();
    form->nameTF()->clear();
    form->nameTF()->insertPlainText(QStringLiteral("   "));
    form->completeBtnEvent();
    EXPECT_TRUE(waitForToast(QStringLiteral("请输入昵称")));
    EXPECT_EQ(server->requestCount("/nickname"), 0);
    // The sheet stays for a corrected name.
    ASSERT_TRUE(account()->nicknameSheet()->window()->isVisible());
    form->nameTF()->setPlainText(QStringLiteral("小红"));
    form->completeBtnEvent();
    ASSERT_TRUE(waitForIdle());
    settle();
    // Only the corrected name was sent; the refused attempt adds nothing to the count.
    EXPECT_EQ(server->requestCount("/nickname"), 1);
    EXPECT_EQ(account()->nicknameLab()->text(), QStringLiteral("小红"));
}

TEST_F(AccountCentreTest, TheShareTabOpensOneWindowThatClosesWithTheCentre) {
    auto* controller = open();
    QTest::mouseClick(controller->shareBtn(), Qt::LeftButton);
    settle();
    QXShareWindowController* share = controller->shareWindowController();
    ASSERT_NE(share, nullptr);
    QWidget* shareWindow = share->window();
    EXPECT_TRUE(shareWindow->isVisible());
    EXPECT_EQ(shareWindow->parentWidget(), mine->window());
    // A second click must reuse the existing controller instead of making another window.
    QTest::mouseClick(controller->shareBtn(), Qt::LeftButton);
    settle();
    EXPECT_EQ(controller->shareWindowController(), share);
    // This is the colour of an unselected tab: sharing opens a window and does not become the
    // selected page.
    EXPECT_EQ(controller->shareBtn()->property("textColor"), QStringLiteral("#333333"));
    // close() hides the centre without destroying it, so the share window's visibility can still
    // be read afterwards.
    mine->window()->close();
    settle();
    EXPECT_FALSE(shareWindow->isVisible());
}

// The starting index and a later click must both keep the page view and the button colours in
// step, with #6F85FF for the selected tab and #333333 for the others.
TEST_F(AccountCentreTest, TabsSelectPagesAndColourTheirButtons) {
    auto* controller = open(1);
    EXPECT_EQ(controller->tabView()->currentIndex(), 1);
    EXPECT_EQ(controller->tabButton(1)->property("textColor"), QStringLiteral("#6F85FF"));
    EXPECT_EQ(controller->tabButton(0)->property("textColor"), QStringLiteral("#333333"));
    QTest::mouseClick(controller->tabButton(2), Qt::LeftButton);
    EXPECT_EQ(controller->selectIndex(), 2);
    EXPECT_EQ(controller->tabView()->currentIndex(), 2);
    EXPECT_EQ(controller->tabButton(2)->property("textColor"), QStringLiteral("#6F85FF"));
}

TEST_F(AccountCentreTest, TheAboutPageShowsTheVersionAndOpensFiveLinks) {
    auto* about = open(1)->abountController();
    EXPECT_EQ(
        about->versionLab()->text(),
        QStringLiteral("当前版本：%1").arg(QString::fromStdString(QXString::currentVersion())));
    const std::string base = QXServerAddress::webSiteBaseURL();
    // The buttons are found by tags 101 to 105 and clicked in that order. Comparing the whole list
    // checks the order and also that each click opens exactly one address.
    for (int tag = 101; tag <= 105; ++tag)
        QTest::mouseClick(about->linkButton(tag), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::string>{base + "/contact.html", base + "/userHelpMac",
                                                base + "/downloadCenter.html",
                                                base + "/ios_yonghuxieyi.html",
                                                base + "/ios_yinsizhengce.html"}));
}

TEST_F(AccountCentreTest, LogoutAsksAndThenTakesTheApplicationsLogoutOnce) {
    open();
    ASSERT_TRUE(waitForIdle()); // the devices page's list
    // Requests made while the page loaded are dropped, so the empty log at the end speaks only of
    // the logout.
    clearRequestLog();
    QTest::mouseClick(account()->logoutBtn(), Qt::LeftButton);
    settle();
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("是否确定退出当前账号？"));
    // Cancelling must leave both the delegate and the stored account untouched.
    press(box, QStringLiteral("取消"));
    EXPECT_EQ(delegate->logouts, 0);
    EXPECT_TRUE(QXAccountTools::account());
    QTest::mouseClick(account()->logoutBtn(), Qt::LeftButton);
    settle();
    press(shownAlert(), QStringLiteral("确定"));
    EXPECT_EQ(delegate->logouts, 1);
    // The page hands the logout to the application delegate and sends no request of its own.
    EXPECT_TRUE(requestLog().empty());
}

TEST_F(AccountCentreTest, TheDeletionNoticeNamesTheConfiguredNumber) {
    UserDefaults::setObject(Value("021-5555-0101"), QXAccountController::kServicePhoneKey);
    open();
    QTest::mouseClick(account()->deletionBtn(), Qt::LeftButton);
    settle();
    QMessageBox* box = shownAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("请致电客服协助您注销：021-5555-0101，我们将在向您核实后"
                                          "30分钟内为您注销账号并彻底清空数据"));
    // The single button only dismisses the notice: confirming neither logs out nor removes the
    // account.
    EXPECT_EQ(box->buttons().size(), 1);
    press(box, QStringLiteral("确定"));
    EXPECT_EQ(delegate->logouts, 0);
    EXPECT_TRUE(QXAccountTools::account());
    UserDefaults::removeObjectForKey(QXAccountController::kServicePhoneKey);
}

TEST_F(AccountCentreTest, WithoutANumberTheDeletionNoticeSaysWhomToAskAndShowsNoPlaceholder) {
    // The empty entry stands for a missing setting and removes the key, while the blank one is
    // really stored. Both must give the notice without a number.
    for (const char* unset : {"", "   "}) {
        if (*unset)
            UserDefaults::setObject(Value(unset), QXAccountController::kServicePhoneKey);
        else
            UserDefaults::removeObjectForKey(QXAccountController::kServicePhoneKey);
        const QString notice = QXAccountController::deletionNotice();
        EXPECT_EQ(notice, QStringLiteral("请联系客服协助您注销，我们将在向您核实后30分钟内"
                                         "为您注销账号并彻底清空数据"));
        EXPECT_FALSE(notice.contains(QStringLiteral("400-000-0000")));
    }
    UserDefaults::removeObjectForKey(QXAccountController::kServicePhoneKey);
}

TEST_F(AccountCentreTest, TheUpdatePromptOpensTheDownloadTheReplyNamesAndStaysOpen) {
    QWidget home;
    home.resize(600, 400);
    home.show();
    QXUpdateApplicationWindowController prompt;
    prompt.setVersionReply(Value(Dictionary{
        {"resultCount", 1},
        {"results",
         Value(Array{Value(Dictionary{
             {"version", "9.0"},
             {"download_url", "https://notes.example.com/linux/qxnotes-9.0.tar.gz"}})})}}));
    // Collects a code each time the sheet ends, so its size tells whether the prompt is still
    // open.
    std::vector<ui::ModalResponse> ended;
    ui::Sheet::beginSheet(prompt.window(), &home,
                          [&](ui::ModalResponse code) { ended.push_back(code); });
    settle();
    ASSERT_NE(prompt.updateBtn(), nullptr);
    QTest::mouseClick(prompt.updateBtn(), Qt::LeftButton);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://notes.example.com/linux/qxnotes-9.0.tar.gz"}));
    // Opening the download must not end the sheet; only the cancel button below does.
    EXPECT_TRUE(ended.empty());
    QTest::mouseClick(prompt.cancelBtn(), Qt::LeftButton);
    settle();
    EXPECT_EQ(ended.size(), 1u);
}

TEST_F(AccountCentreTest, TheUpdateAddressComesFromTheReplyOrTheSettingsAndMustBeOpenable) {
    auto reply = [](const char* url) {
        return Value(Dictionary{
            {"results",
             Value(Array{Value(Dictionary{{"version", "9.0"}, {"download_url", url}})})}});
    };
    struct Case {
        Value reply;
        const char* configured;
        std::string expected;
    };
    const Case cases[] = {
        {reply("https://a.example/x"), "", "https://a.example/x"},
        {reply("https://a.example/x"), "https://b.example/y", "https://a.example/x"},
        {reply("javascript:alert(1)"), "https://b.example/y", "https://b.example/y"},
        {Value(Dictionary{{"results", Value(Array{})}}), "http://b.example/y",
         "http://b.example/y"},
        {Value(), "file:///etc/passwd", ""},
        {reply("https://"), "", ""},
        {Value("spoiled"), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.description() + " / " + c.configured);
        // An empty setting is tested as an absent key, which also clears the value left by the
        // previous case.
        if (*c.configured)
            UserDefaults::setObject(Value(c.configured),
                                    QXUpdateApplicationWindowController::kDownloadURLKey);
        else
            UserDefaults::removeObjectForKey(QXUpdateApplicationWindowController::kDownloadURLKey);
        EXPECT_EQ(QXUpdateApplicationWindowController::downloadURL(c.reply), c.expected);
    }
    UserDefaults::removeObjectForKey(QXUpdateApplicationWindowController::kDownloadURLKey);
}

// Nothing to open: no "更新" that cannot work, one button that closes.
TEST_F(AccountCentreTest, WithoutADownloadAddressThePromptOnlyTellsAndCloses) {
    QWidget home;
    home.resize(600, 400);
    home.show();
    QXUpdateApplicationWindowController prompt;
    // The reply has a version but no download_url; trackViewUrl must not be taken as a substitute.
    prompt.setVersionReply(Value(Dictionary{
        {"results", Value(Array{Value(Dictionary{{"version", "9.0"}, {"trackViewUrl", "x"}})})}}));
    std::vector<ui::ModalResponse> ended;
    ui::Sheet::beginSheet(prompt.window(), &home,
                          [&](ui::ModalResponse code) { ended.push_back(code); });
    settle();
    EXPECT_EQ(prompt.updateBtn(), nullptr);
    // Searches the window's buttons as well, since a null updateBtn() alone would not show that no
    // such button is displayed.
    for (QPushButton* button : prompt.window()->findChildren<QPushButton*>())
        EXPECT_NE(button->text(), QStringLiteral("更新"));
    ASSERT_NE(prompt.cancelBtn(), nullptr);
    EXPECT_EQ(prompt.cancelBtn()->text(), QStringLiteral("知道了"));
    QTest::mouseClick(prompt.cancelBtn(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(ended.size(), 1u);
}

} // namespace
} // namespace qx::test
