// Journeys through the login window against the in-process notes server: code sign-in, the
// take-over of another device's session, a refused sign-in, password reset and sign-up, and
// presses repeated while a request runs.
#include "LoginTestFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/UserDefaults.h"
#include "screens/account/QXPasswordViewController.h"
#include "screens/account/QXRegisterViewController.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXServerAddress.h"
#include "widgets/CountDownButton.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace qx;
using namespace qx::test;

namespace {

class LoginJourney : public LoginWindowTest {
protected:
    // Fills the sign-in page for a password sign-in with the agreement ticked.
    void fillPasswordSignIn(const std::string& pass) {
        auto page = login();
        type(page->user_nameTF, QString::fromStdString(username));
        type(page->passwordTF, QString::fromStdString(pass));
        page->agreeBtn->setChecked(true);
    }
    bool signedIn() {
        auto account = QXAccountTools::account();
        return account && account->user_id == server->userIdForUsername(username);
    }
    // Requests a code on a page's code button and answers the code the server made.
    std::string requestCode(CountDownButton* codeBtn, const std::string& account) {
        click(codeBtn);
        if (!waitForIdle()) return {};
        settle();
        return server->lastVerificationCode(account);
    }
};

TEST_F(LoginJourney, CodeSignInStoresTheAccountAndOpensTheFirstSyncOnce) {
    createAccount();
    auto page = login();
    click(page->switchBtn);
    type(page->user_nameTF, QString::fromStdString(username));
    std::string code = requestCode(page->codeBtn, username);
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(toasts(), std::vector<QString>{"发送成功"});
    type(page->codeTF, QString::fromStdString(code));
    page->agreeBtn->setChecked(true);
    ASSERT_TRUE(page->loginBtn->isEnabled());

    QTest::mouseClick(page->loginBtn, Qt::LeftButton);
    EXPECT_FALSE(page->loginBtn->isEnabled()); // while the sign-in runs
    QTest::mouseClick(page->loginBtn, Qt::LeftButton);
    page->loginEvent(); // a direct second press sends nothing either
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncWindows > 0; }));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(delegate->syncWindows, 1);
    EXPECT_EQ(server->requestCount("/code_login"), 1);
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(UserDefaults::objectForKey(QXLoginRequestModel::kLoginUsernameKey).stringOr(),
              username);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(LoginJourney, ARefusedSignInShowsTheServersMessageAndKeepsTheFields) {
    createAccount();
    fillPasswordSignIn("wrong-Pass1");
    auto page = login();
    click(page->loginBtn);
    ASSERT_TRUE(waitForIdle());
    settle();
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_FALSE(toasts()[0].isEmpty());
    EXPECT_EQ(page->user_nameTF->text().toStdString(), username);
    EXPECT_EQ(page->passwordTF->text(), "wrong-Pass1");
    EXPECT_TRUE(page->loginBtn->isEnabled()); // the user can try again
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(delegate->syncWindows, 0);

    // A transport failure shows nothing more and lets the user try again as well.
    server->setFault("/password_login", httpFailure(502));
    click(page->loginBtn);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(page->loginBtn->isEnabled());
    EXPECT_EQ(delegate->syncWindows, 0);
}

class LoginTakeOver : public LoginJourney {
protected:
    void SetUp() override {
        serverOptions.deviceLimit = 1;
        LoginJourney::SetUp();
    }
};

TEST_F(LoginTakeOver, LoginOtherDeviceAsksThenTakesTheSessionOver) {
    createAccount();
    const std::string otherSession = signInElsewhere();
    ASSERT_FALSE(otherSession.empty());
    server->resetRequestCounts();

    fillPasswordSignIn(password);
    auto page = login();
    click(page->loginBtn);
    ASSERT_TRUE(pumpUntil([&] { return alerts().size() == 1; }));
    EXPECT_FALSE(alerts()[0]->text().isEmpty());
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(page->loginBtn->isEnabled()); // the sign-in is not over yet

    ASSERT_TRUE(pressAlertButton("确定"));
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncWindows > 0; }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(delegate->syncWindows, 1);
    EXPECT_EQ(server->requestCount("/password_login"), 2);
    EXPECT_TRUE(signedIn());
    EXPECT_NE(QXAccountTools::account()->session_id, otherSession);

    // The other device's session has ended: a signed request with it is refused.
    bool ended = false, answered = false;
    QXHttpsRequest::get(
        QXServerAddress::NotesServerBaseURL() + "/user", Value(),
        Dictionary{{"SessionId", Value(otherSession)}}, true,
        [&](const Value&) { answered = true; },
        [&](const Error& error) {
            ended = error.code == QXHttpsRequest::SessionEnded;
            answered = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_TRUE(ended);
}

TEST_F(LoginTakeOver, DecliningTheTakeOverSignsNothingIn) {
    createAccount();
    ASSERT_FALSE(signInElsewhere().empty());
    fillPasswordSignIn(password);
    click(login()->loginBtn);
    ASSERT_TRUE(pumpUntil([&] { return alerts().size() == 1; }));
    alerts()[0]->close(); // closed without its button
    settle();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(server->requestCount("/password_login"), 2); // the other device's and ours
    EXPECT_FALSE(signedIn());
    EXPECT_TRUE(login()->loginBtn->isEnabled());
    EXPECT_EQ(delegate->syncWindows, 0);
}

TEST_F(LoginJourney, PasswordResetMakesTheNewPasswordWorkAndTheOldOneFail) {
    createAccount();
    click(window()->findChild<QPushButton*>("forgetBtn"));
    auto reset = shown<QXPasswordViewController>();
    ASSERT_TRUE(reset);
    type(reset->phoneTF, QString::fromStdString(username));
    std::string code = requestCode(reset->codeBtn, username);
    ASSERT_EQ(code.size(), 4u);
    type(reset->codeTF, QString::fromStdString(code));
    reset->nextBtnEvent();
    reset->nextBtnEvent(); // pressed again while verifying: nothing more is sent
    EXPECT_FALSE(reset->nextBtn->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return reset->isStepTwo(); }));
    EXPECT_EQ(reset->titleLab->text(), "第2步：设置密码");
    EXPECT_TRUE(reset->firstView->isHidden());
    EXPECT_FALSE(reset->sessionId.empty());
    type(reset->passwordTF, "n3w-Secret");
    click(reset->sureBtn);
    ASSERT_TRUE(pumpUntil([&] { return shown<QXLoginViewController>() != nullptr; }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(server->requestCount("/password_modification/verify"), 1);
    EXPECT_EQ(server->requestCount("/password_modification/set_password"), 1);

    EXPECT_EQ(login()->user_nameTF->text(), QString::fromStdString(username));
    EXPECT_EQ(toasts().back(), "密码已重置，请用新密码登录");
    fillPasswordSignIn(password); // the old one
    click(login()->loginBtn);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_FALSE(signedIn());
    fillPasswordSignIn("n3w-Secret");
    click(login()->loginBtn);
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncWindows == 1; }));
    EXPECT_TRUE(signedIn());
}

TEST_F(LoginJourney, SignUpByMailReturnsToSignInWithTheNewAccountFilled) {
    const std::string mail = "ann.lee@example.com";
    auto page = login();
    type(page->user_nameTF, "typed-before@example.com");
    type(page->passwordTF, "kept-1234");
    click(window()->findChild<QPushButton*>("registerBtn"));
    auto signUp = shown<QXRegisterViewController>();
    ASSERT_TRUE(signUp);
    EXPECT_TRUE(page->view()->isHidden() || page->view()->parentWidget() != window());

    struct Step {
        const char* account;
        const char* code;
        bool agree;
        const char* alert;
    };
    for (const Step& s : {Step{"ann.lee@example", "1234", true, "请输入正确的手机号或邮箱"},
                          Step{mail.c_str(), "123", true, "验证码错误"},
                          Step{mail.c_str(), "1234", false, "请先同意用户协议"}}) {
        SCOPED_TRACE(s.alert);
        type(signUp->phoneTF, s.account);
        type(signUp->codeTF, s.code);
        signUp->agreeBtn->setChecked(s.agree);
        click(signUp->nextBtn);
        EXPECT_EQ(alertTexts(), std::vector<QString>{s.alert});
        ASSERT_TRUE(pressAlertButton());
    }
    EXPECT_TRUE(requestLog().empty());

    type(signUp->phoneTF, QString::fromStdString(mail));
    std::string code = requestCode(signUp->codeBtn, mail);
    ASSERT_EQ(code.size(), 4u);
    EXPECT_TRUE(toasts().empty()); // the sign-up page sends its code without a toast
    type(signUp->codeTF, QString::fromStdString(code));
    signUp->agreeBtn->setChecked(true);
    click(signUp->nextBtn);
    ASSERT_TRUE(pumpUntil([&] { return signUp->isStepTwo(); }));
    EXPECT_EQ(signUp->titleLab->text(), "第2步：设置密码");

    for (QString bad : {QString("12345"), QString(21, 'a'), QString("has space1")}) {
        type(signUp->passwordTF, bad);
        click(signUp->sureBtn);
        EXPECT_EQ(alertTexts(), std::vector<QString>{"请输入6至20位密码"});
        ASSERT_TRUE(pressAlertButton());
    }
    type(signUp->passwordTF, "n3w-Secret");
    signUp->sureBtnEvent();
    signUp->sureBtnEvent(); // pressed again while it runs: nothing more is sent
    EXPECT_FALSE(signUp->sureBtn->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return shown<QXLoginViewController>() != nullptr; }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(server->requestCount("/signup/set_password"), 1);
    EXPECT_EQ(shown<QXLoginViewController>(), page);
    // The sign-in page comes back with the new account in place of what was typed before, the
    // old password gone, and a toast saying it worked.
    EXPECT_EQ(page->user_nameTF->text(), QString::fromStdString(mail));
    EXPECT_TRUE(page->passwordTF->text().isEmpty());
    EXPECT_TRUE(page->passwordTF->hasFocus() || !window()->isActiveWindow());
    EXPECT_EQ(toasts().back(), "注册成功，请登录");
    EXPECT_TRUE(page->view()->isVisible());
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount()); // signing up signs nobody in

    // Return in the password field signs in.
    username = mail;
    page->agreeBtn->setChecked(true);
    type(page->passwordTF, "n3w-Secret");
    QTest::keyClick(page->passwordTF, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncWindows == 1; }));
    EXPECT_TRUE(signedIn());
}

TEST_F(LoginJourney, CancelReturnsToSignInAndTheDroppedPageIgnoresItsLateReply) {
    click(window()->findChild<QPushButton*>("registerBtn"));
    auto signUp = shown<QXRegisterViewController>();
    ASSERT_TRUE(signUp);
    type(signUp->phoneTF, "ann@example.com");
    click(signUp->codeBtn); // the reply comes after the page is gone
    std::weak_ptr<QXRegisterViewController> weak = signUp;
    signUp.reset();
    click(window()->findChild<QPushButton*>("cancelBtn"));
    EXPECT_TRUE(shown<QXLoginViewController>());
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(login()->view()->isVisible());
}

TEST_F(LoginJourney, AWindowClosedForGoodIgnoresTheReplyOfItsSignIn) {
    createAccount();
    fillPasswordSignIn(password);
    login()->loginEvent(); // no event is handled before the window goes
    std::weak_ptr<QXLoginViewController> page = login();
    controller.reset(); // the shell drops the login window while the sign-in runs
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(page.expired());
    EXPECT_EQ(delegate->syncWindows, 0);
}

// Return anywhere in the form signs in, as a default button would: on the agreement box just
// ticked as well; a link button keeps Return for itself; invalid input sends nothing.
TEST_F(LoginJourney, ReturnSignsInFromTheFieldsAndTheAgreementBox) {
    createAccount();
    auto page = login();
    type(page->user_nameTF, QString::fromStdString(username));
    QTest::keyClick(page->user_nameTF, Qt::Key_Return); // no password yet: the button is off
    settle();
    EXPECT_TRUE(requestLog().empty());
    fillPasswordSignIn(password);
    QTest::keyClick(window()->findChild<QPushButton*>("forgetBtn"), Qt::Key_Return);
    settle();
    EXPECT_TRUE(requestLog().empty());
    EXPECT_EQ(shown<QXLoginViewController>(), page);
    QTest::keyClick(page->agreeBtn, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return delegate->syncWindows == 1; }));
    EXPECT_TRUE(signedIn());
}

// A step-1 reply that says "OperationSuccess" without a session cannot lead anywhere: it is
// refused (the page stays at step 1 with what was typed, a toast says the reply was faulty),
// and the next try with a sound reply goes on to step 2.
TEST_F(LoginJourney, AStepOneReplyWithoutSessionIsRefused) {
    createAccount();
    struct Case {
        const char* button;
        const char* path;
        std::string account;
        bool agree;
    };
    for (const Case& c : {Case{"registerBtn", "/signup/verify", "ann.lee@example.com", true},
                          Case{"forgetBtn", "/password_modification/verify", username, false}}) {
        SCOPED_TRACE(c.path);
        click(window()->findChild<QPushButton*>(c.button));
        auto page = std::dynamic_pointer_cast<QXAccountStepViewController>(
            controller->contentViewController());
        ASSERT_TRUE(page);
        type(page->phoneTF, QString::fromStdString(c.account));
        if (auto* agree = page->view()->findChild<QCheckBox*>()) agree->setChecked(c.agree);
        // A code serves one verification: each try gets a new one.
        std::string code;
        auto freshCode = [&] {
            code = requestCode(page->codeBtn, c.account);
            type(page->codeTF, QString::fromStdString(code));
            return code.size() == 4u;
        };
        for (auto how : {server::ReplyCorruption::MissingKey, server::ReplyCorruption::WrongType}) {
            ASSERT_TRUE(freshCode());
            server->corruptNextReply(c.path, "session_id", how);
            click(page->nextBtn);
            ASSERT_TRUE(waitForIdle());
            settle();
            EXPECT_FALSE(page->isStepTwo());
            EXPECT_TRUE(page->sessionId.empty());
            EXPECT_EQ(toasts().back(), "服务器返回的数据有误，请稍后重试");
            EXPECT_EQ(page->phoneTF->text(), QString::fromStdString(c.account));
            EXPECT_EQ(page->codeTF->text(), QString::fromStdString(code));
            EXPECT_TRUE(page->nextBtn->isEnabled()) << "the user can try again";
        }
        ASSERT_TRUE(freshCode());
        QTest::keyClick(page->codeTF, Qt::Key_Return); // Return goes on, as the button does
        ASSERT_TRUE(pumpUntil([&] { return page->isStepTwo(); }));
        EXPECT_FALSE(page->sessionId.empty());
        click(window()->findChild<QPushButton*>("cancelBtn"));
    }
}

// A success without a session reaching the page itself (whatever the request layer let through)
// leaves it at step 1 with a word: the reply's message, else the faulty-reply text.
TEST_F(LoginJourney, AStepOneSuccessWithoutSessionShowsWhyThePageStays) {
    for (const char* button : {"registerBtn", "forgetBtn"}) {
        SCOPED_TRACE(button);
        click(window()->findChild<QPushButton*>(button));
        auto page = std::dynamic_pointer_cast<QXAccountStepViewController>(
            controller->contentViewController());
        ASSERT_TRUE(page);
        const std::pair<Value, std::string> cases[] = {
            {Value(Dictionary{{"code", Value("OperationSuccess")}, {"msg", Value("验证码已过期")}}),
             "验证码已过期"},
            {Value(Dictionary{{"code", Value("OperationSuccess")}, {"session_id", Value("")}}),
             "服务器返回的数据有误，请稍后重试"},
            {Value(), "服务器返回的数据有误，请稍后重试"},
        };
        for (const auto& [reply, said] : cases) {
            EXPECT_FALSE(page->showStepTwo(reply));
            settle();
            EXPECT_FALSE(page->isStepTwo());
            EXPECT_TRUE(page->sessionId.empty());
            ASSERT_FALSE(toasts().empty());
            EXPECT_EQ(toasts().back(), QString::fromStdString(said));
        }
        click(window()->findChild<QPushButton*>("cancelBtn"));
    }
}

// The session of step 1 is taken as text; a number becomes its digits; anything else is none.
TEST(StepSession, TheSessionOfAReply) {
    using Step = QXAccountStepViewController;
    EXPECT_EQ(Step::sessionOfReply(Value(Dictionary{{"session_id", Value("s-1")}})), "s-1");
    EXPECT_EQ(Step::sessionOfReply(Value(Dictionary{{"session_id", Value(std::int64_t(42))}})),
              "42");
    EXPECT_EQ(Step::sessionOfReply(Value(Dictionary{{"session_id", Value("")}})), "");
    EXPECT_EQ(Step::sessionOfReply(Value(Dictionary{{"session_id", Value(true)}})), "");
    EXPECT_EQ(Step::sessionOfReply(Value(Dictionary{})), "");
    EXPECT_EQ(Step::sessionOfReply(Value()), "");
}

} // namespace
