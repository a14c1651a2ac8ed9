// The sign-in page's input rules: which input enables the sign-in button, the mode switch, the
// code button and its count-down, and the agreement box. Against the in-process notes server.
#include "LoginTestFixture.h"

#include "platform/ui/Layer.h"
#include "screens/account/QXRegisterViewController.h"
#include "sync/QXServerAddress.h"
#include "widgets/CountDownButton.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class LoginInput : public LoginWindowTest {
protected:
    // Also checks that the opacity agrees with the state, 1.0 when enabled and 0.5 when not, so
    // each test that asks for the state tests the look as well.
    bool signInEnabled() {
        auto page = login();
        bool enabled = page->loginBtn->isEnabled();
        double alpha = qx::ui::Layer::opacity(page->loginBtn);
        EXPECT_DOUBLE_EQ(alpha, enabled ? 1.0 : 0.5);
        return enabled;
    }
    void codeMode() {
        // The button toggles between the modes, so pressing it without this check would leave code
        // mode if the page were already in it.
        if (login()->isPasswordMode()) click(login()->switchBtn);
    }
};

TEST_F(LoginInput, TheSignInButtonFollowsAccountAndPassword) {
    EXPECT_FALSE(signInEnabled()); // disabled from the start
    struct Case {
        const char* account;
        QString password;
        bool enabled;
    };
    // The two sides of the upper length limit; "secret" and "secre", with 6 and 5 characters, are
    // the two sides of the lower one.
    const QString twenty(20, 'a'), twentyOne(21, 'a');
    // Each refused row has one fault, in the account or in the password, so a failure points at a
    // single rule.
    const Case cases[] = {
        {"13800138000", "secret", true},
        {"08613800138000", "secret", true}, // "086" and a mobile number
        {"138001380001", "secret", false},  // 12 digits
        {"12800138000", "secret", false},   // second digit 2
        {"ann@example.cn", "secret", true}, // endings of 2, 4 and 5 letters
        {"ann@example.info", "secret", true},
        {"ann@example.infos", "secret", false},
        {"13800138000", "secre", false}, // 5 characters
        {"13800138000", twenty, true},
        {"13800138000", twentyOne, false},
        {"13800138000", "sec ret", false}, // a space
    };
    for (const Case& c : cases) {
        // The parentheses make the first sum a std::string; without them two character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.account + (" / " + c.password.toStdString()));
        // The page is reused from row to row, so the button is also tested going from on to off
        // and back.
        type(login()->user_nameTF, c.account);
        type(login()->passwordTF, c.password);
        EXPECT_EQ(signInEnabled(), c.enabled);
    }
}

TEST_F(LoginInput, InCodeModeTheButtonEnablesAtTheFourthCharacterOnly) {
    codeMode();
    type(login()->user_nameTF, "13800138000");
    // The list's type is deduced from the first element, which is why only that one names
    // std::pair. The codes have 3, 4 and 5 characters.
    for (auto [code, enabled] : {std::pair{"123", false}, {"1234", true}, {"12345", false}}) {
        SCOPED_TRACE(code);
        type(login()->codeTF, code);
        EXPECT_EQ(signInEnabled(), enabled);
    }
}

TEST_F(LoginInput, SwitchingTheModeReEvaluatesTheButtonAndTitlesTheOtherMode) {
    auto page = login();
    type(page->user_nameTF, "13800138000");
    type(page->passwordTF, "secret-1");
    ASSERT_TRUE(signInEnabled());

    click(page->switchBtn); // code mode, no code typed: nothing valid to send
    EXPECT_TRUE(page->passwordView->isHidden());
    EXPECT_FALSE(page->codeView->isHidden());
    EXPECT_EQ(page->switchBtn->text(), "密码登录");
    EXPECT_EQ(page->switchBtn->property("textColor").toString(), "#8A85E3");
    // The hidden password field still holds the valid "secret-1", so the button must be judged by
    // the field of the current mode.
    EXPECT_FALSE(signInEnabled());
    // With the agreement ticked, the missing code is the only thing left that can stop the direct
    // call.
    page->agreeBtn->setChecked(true);
    page->loginEvent(); // even a direct call sends nothing
    settle();
    EXPECT_TRUE(requestLog().empty());

    type(page->codeTF, "1234");
    EXPECT_TRUE(signInEnabled());
    // Typed into the hidden field while code mode is on; it must count only after the switch back,
    // when the three characters are too short.
    type(page->passwordTF, "bad");
    click(page->switchBtn); // back to password mode with a password that fails
    EXPECT_EQ(page->switchBtn->text(), "验证码登录");
    EXPECT_EQ(page->switchBtn->property("textColor").toString(), "#8A85E3");
    EXPECT_FALSE(signInEnabled());
}

TEST_F(LoginInput, AnInvalidAccountAlertsAndRequestsNoCode) {
    codeMode();
    for (const char* account : {"12800138000", "138001380001", "ann@example"}) {
        SCOPED_TRACE(account);
        type(login()->user_nameTF, account);
        click(login()->codeBtn);
        EXPECT_EQ(alertTexts(), std::vector<QString>{"请输入正确手机号/邮箱"});
        // Each alert is dismissed before the next account is tried, so that the check above finds
        // exactly one text in each round.
        EXPECT_TRUE(pressAlertButton());
    }
    EXPECT_TRUE(requestLog().empty());
}

TEST_F(LoginInput, AMobileNumberWithItsPrefixIsSentAsTyped) {
    codeMode();
    type(login()->user_nameTF, "08613800138000");
    click(login()->codeBtn);
    ASSERT_TRUE(waitForToast("发送成功"));
    EXPECT_EQ(requestLog(), std::vector<std::string>{"/send_sms_code"});
    // The server files the code under the account it was sent. A code for the prefixed number and
    // none for the bare one shows that "086" was not stripped.
    EXPECT_FALSE(server->lastVerificationCode("08613800138000").empty());
    EXPECT_TRUE(server->lastVerificationCode("13800138000").empty());
}

TEST_F(LoginInput, TheCodeButtonCountsDownAfterASentCodeOnly) {
    codeMode();
    auto page = login();
    type(page->user_nameTF, "ann@example.com");
    page->getCodeBtnEvent();
    // No events are handled between the two calls, so the first request is still open and the
    // handler itself has to refuse the second.
    page->getCodeBtnEvent(); // pressed again before the reply: nothing more is sent
    ASSERT_TRUE(waitForToast("发送成功"));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(server->requestCount("/send_email_code"), 1);
    EXPECT_FALSE(page->codeBtn->isEnabled());
    EXPECT_EQ(page->codeBtn->text(), "60s");
    advance(1s);
    EXPECT_EQ(page->codeBtn->text(), "59s");
    // One second has already passed, so 60 - 1 - 58 leaves "1s"; the button must stay disabled
    // until the last second is over.
    advance(58s);
    EXPECT_EQ(page->codeBtn->text(), "1s");
    EXPECT_FALSE(page->codeBtn->isEnabled());
    advance(1s);
    EXPECT_EQ(page->codeBtn->text(), "重新获取");
    EXPECT_TRUE(page->codeBtn->isEnabled());

    // A refused request and a failed one leave the button enabled, with no count-down.
    server->setFault("/send_email_code", refusal("SendFailed", "发送失败"));
    click(page->codeBtn);
    ASSERT_TRUE(waitForToast("发送失败"));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(page->codeBtn->isEnabled());
    EXPECT_EQ(page->codeBtn->text(), "重新获取");
    // A server error, unlike the refusal above, is not expected to bring a toast here, so the test
    // waits only for the requests to end.
    server->setFault("/send_email_code", httpFailure(500));
    click(page->codeBtn);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(page->codeBtn->isEnabled());
    EXPECT_FALSE(page->codeBtn->isCounting());
}

TEST_F(LoginInput, WithoutTheAgreementNothingIsSent) {
    auto page = login();
    type(page->user_nameTF, username.c_str());
    type(page->passwordTF, password.c_str());
    ASSERT_TRUE(signInEnabled());
    // The button is enabled although the box is not ticked: the agreement is checked when the
    // button is pressed, not while typing.
    ASSERT_FALSE(page->agreeBtn->isChecked());
    click(page->loginBtn);
    EXPECT_EQ(toasts(), std::vector<QString>{"请先阅读并同意协议"});
    EXPECT_TRUE(requestLog().empty());
    EXPECT_EQ(delegate->syncWindows, 0);
}

TEST_F(LoginInput, SignUpNextStopsTheCountDownEvenWhenTheChecksFail) {
    click(window()->findChild<QPushButton*>("registerBtn"));
    auto page = shown<QXRegisterViewController>();
    ASSERT_TRUE(page);
    type(page->phoneTF, "ann@example.com");
    click(page->codeBtn);
    ASSERT_TRUE(waitForIdle());
    settle();
    // Proves that the count-down was running; otherwise the checks for its stop would pass without
    // testing anything.
    ASSERT_EQ(page->codeBtn->text(), "60s");
    advance(2s);
    type(page->codeTF, "12"); // fails its check
    click(page->nextBtn);
    EXPECT_EQ(alertTexts(), std::vector<QString>{"验证码错误"});
    // The alert shows that the code was rejected, yet the count-down is over and the button is
    // back to its retry title, as after a full 60 seconds.
    EXPECT_FALSE(page->codeBtn->isCounting());
    EXPECT_EQ(page->codeBtn->text(), "重新获取");
    EXPECT_TRUE(page->codeBtn->isEnabled());
    // A timer left running would put a number of seconds back on the button within this time.
    advance(3s); // no tick comes back
    EXPECT_EQ(page->codeBtn->text(), "重新获取");
}

TEST_F(LoginInput, LinksOpenTheSitePagesAndCloseOnlyHides) {
    auto page = login();
    const std::string base = QXServerAddress::webSiteBaseURL();
    page->agreementBtnEvent(101);
    page->agreementBtnEvent(102);
    page->agreementBtnEvent(103);
    page->agreementBtnEvent(7);
    page->contactUsEvent();
    // Five calls are made but three addresses are expected, in call order, so two of the calls
    // must open nothing.
    EXPECT_EQ(openedURLs, (std::vector<std::string>{base + "/ios_yonghuxieyi.html",
                                                    base + "/ios_yinsizhengce.html", base}));
    click(window()->findChild<QPushButton*>("closeBtn"));
    EXPECT_FALSE(window()->isVisible());
    // Closing must not unload the window or replace its page: the same page object is still there
    // afterwards.
    EXPECT_TRUE(controller->isWindowLoaded());
    EXPECT_EQ(login(), page);
}

} // namespace
