/*
 * Builds the sign-in page and drives it from typing to a finished sign-in. Which of two
 * overlapping input views is hidden is the only record of the mode; validation, the switch link
 * and the request all read it. Each text change re-evaluates the sign-in button, except while a
 * request runs. A successful sign-in closes the window and starts the first sync, a failed one
 * frees the button again.
 */
#include "screens/account/QXLoginViewController.h"

#include "model/ui/QXColorUI.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layer.h"
#include "screens/account/QXAccountPageViews.h"
#include "screens/account/QXPasswordViewController.h"
#include "screens/account/QXRegisterViewController.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/CountDownButton.h"
#include "widgets/QXProgressHUD.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace qx::accountviews;

namespace {
constexpr const char* kSwitchColor = "#8A85E3";
constexpr int kUserAgreementTag = 102, kPrivacyPolicyTag = 103, kAgreeTag = 101;
} // namespace

QXLoginViewController::QXLoginViewController() : QXAccountPageController("QXLoginViewController") {}

QWidget* QXLoginViewController::loadView() {
    auto* view = new QWidget;
    view->resize(kPageWidth, kPageHeight);

    auto* close = makeLinkButton(view, QStringLiteral("✕"), "#999999");
    close->setObjectName("closeBtn");
    close->setGeometry(kPageWidth - 40, 10, 30, 30);
    QObject::connect(close, &QPushButton::clicked, [this] { closeLoginWindowEvent(); });

    auto* title = makeTitle(view, QStringLiteral("欢迎登录"));
    title->setGeometry(kMargin, 56, kFieldWidth, 40);

    user_nameTF = makeField(view, QStringLiteral("请输入手机号/邮箱"));
    user_nameTF->setGeometry(kMargin, 130, kFieldWidth, kFieldHeight);

    passwordView = new QWidget(view);
    passwordView->setObjectName("passwordView");
    passwordView->setGeometry(kMargin, 190, kFieldWidth, kFieldHeight);
    passwordTF = makeField(passwordView, QStringLiteral("请输入密码"), true);
    passwordTF->setGeometry(0, 0, kFieldWidth, kFieldHeight);

    // Lies on the same rectangle as passwordView, so just one of the two may be shown at a time.
    codeView = new QWidget(view);
    codeView->setObjectName("codeView");
    codeView->setGeometry(kMargin, 190, kFieldWidth, kFieldHeight);
    codeTF = makeField(codeView, QStringLiteral("请输入验证码"));
    codeTF->setGeometry(0, 0, kFieldWidth - kCodeButtonWidth - 10, kFieldHeight);
    codeBtn = makeCodeButton(codeView);
    codeBtn->setGeometry(kFieldWidth - kCodeButtonWidth, 0, kCodeButtonWidth, kFieldHeight);
    QObject::connect(codeBtn.data(), &QPushButton::clicked, [this] { getCodeBtnEvent(); });
    // The two views must start with opposite visibility, because switching modes flips both.
    codeView->setHidden(true);

    switchBtn = makeLinkButton(view, QStringLiteral("验证码登录"), kSwitchColor, "left");
    switchBtn->setObjectName("switchBtn");
    switchBtn->setGeometry(kMargin, 246, 100, 24);
    QObject::connect(switchBtn.data(), &QPushButton::clicked, [this] { switchLoginEvent(); });

    auto* forget = makeLinkButton(view, QStringLiteral("忘记密码？"), "#999999", "right");
    forget->setObjectName("forgetBtn");
    forget->setGeometry(kMargin + kFieldWidth - 100, 246, 100, 24);
    QObject::connect(forget, &QPushButton::clicked, [this] { forgetPasswordBtnEvent(); });

    loginBtn = makeMainButton(view, QStringLiteral("登录"));
    loginBtn->setGeometry(kMargin, 296, kFieldWidth, kButtonHeight);
    QObject::connect(loginBtn.data(), &QPushButton::clicked, [this] { loginEvent(); });

    agreeBtn = makeAgreeBox(view);
    agreeBtn->setProperty("tag", kAgreeTag);
    agreeBtn->setGeometry(kMargin, 356, 110, 24);
    auto* userAgreement =
        makeLinkButton(view, QStringLiteral("《用户协议》"), kSwitchColor, "left");
    userAgreement->setObjectName("userAgreementBtn");
    userAgreement->setGeometry(kMargin + 110, 356, 90, 24);
    QObject::connect(userAgreement, &QPushButton::clicked,
                     [this] { agreementBtnEvent(kUserAgreementTag); });
    auto* privacy = makeLinkButton(view, QStringLiteral("《隐私政策》"), kSwitchColor, "left");
    privacy->setObjectName("privacyPolicyBtn");
    privacy->setGeometry(kMargin + 200, 356, 90, 24);
    QObject::connect(privacy, &QPushButton::clicked,
                     [this] { agreementBtnEvent(kPrivacyPolicyTag); });

    auto* registerBtn = makeLinkButton(view, QStringLiteral("注册账号"), kSwitchColor, "left");
    registerBtn->setObjectName("registerBtn");
    registerBtn->setGeometry(kMargin, kPageHeight - 56, 100, 24);
    QObject::connect(registerBtn, &QPushButton::clicked, [this] { registerEvent(); });
    auto* contact = makeLinkButton(view, QStringLiteral("联系我们"), "#999999", "right");
    contact->setObjectName("contactUsBtn");
    contact->setGeometry(kMargin + kFieldWidth - 100, kPageHeight - 56, 100, 24);
    QObject::connect(contact, &QPushButton::clicked, [this] { contactUsEvent(); });
    return view;
}

void QXLoginViewController::viewDidLoad() {
    qx::ui::Layer::setBackgroundColor(view(), Qt::white);
    for (QLineEdit* field : {user_nameTF.data(), passwordTF.data(), codeTF.data()})
        QObject::connect(field, &QLineEdit::textChanged, [this] { controlTextDidChange(); });
    // Return signs in, as the page's default button would.
    setReturnAction([this] {
        // The return key bypasses the button, so its enabled state is checked here; invalid input
        // or a running request thus blocks Return as well.
        if (loginBtn->isEnabled()) loginEvent();
    });
    // The fields start empty and no change signal has come yet, so the disabled look is set by
    // hand.
    loginBtn->setEnabled(false);
    qx::ui::Layer::setOpacity(loginBtn, 0.5);
}

// isHidden() reads the view's own flag, so the answer is right even before the window is shown,
// when isVisible() would be false.
bool QXLoginViewController::isPasswordMode() const {
    return passwordView && !passwordView->isHidden();
}

// Only the field of the current mode counts: a valid code left in the hidden view does not make an
// invalid password pass.
bool QXLoginViewController::inputIsValid() const {
    if (!isValidAccount(user_nameTF->text())) return false;
    return isPasswordMode() ? isValidPassword(passwordTF->text()) : isValidCode(codeTF->text());
}

void QXLoginViewController::controlTextDidChange() {
    // A sign-in under way keeps its button disabled until the request ends.
    if (!loginBtn || QXBusyButton::isBusy(loginBtn)) return;
    bool valid = inputIsValid();
    loginBtn->setEnabled(valid);
    qx::ui::Layer::setOpacity(loginBtn, valid ? 1.0 : 0.5);
}

// The mode is switched first, since a hidden password field could not take the focus. Setting and
// clearing the text also fires the change signal, which updates the sign-in button.
void QXLoginViewController::accountWasSet(const QString& account) {
    if (!isPasswordMode()) switchLoginEvent();
    user_nameTF->setText(account);
    passwordTF->clear();
    passwordTF->setFocus();
}

void QXLoginViewController::switchLoginEvent() {
    passwordView->setHidden(!passwordView->isHidden());
    codeView->setHidden(!codeView->isHidden());
    // The link names the mode it leads to, not the current one: with the password view hidden it
    // offers password sign-in.
    switchBtn->setText(passwordView->isHidden() ? QStringLiteral("密码登录")
                                                : QStringLiteral("验证码登录"));
    setTextColor(switchBtn, kSwitchColor);
    // The other mode's input decides now: invalid input must not stay submittable.
    controlTextDidChange();
}

// The focus moves to the code field before the check, so it ends up there even when the account is
// refused.
void QXLoginViewController::getCodeBtnEvent() {
    codeTF->setFocus();
    if (!isValidAccount(user_nameTF->text())) {
        showAlert(QStringLiteral("请输入正确手机号/邮箱"));
        return;
    }
    requestCode(codeBtn, user_nameTF->text(), [] { showToast(QStringLiteral("发送成功")); });
}

// The agreement is checked before the input, so an unticked box gives its toast first. The request
// starts only after the button has been marked busy.
void QXLoginViewController::loginEvent() {
    if (!agreeBtn->isChecked()) {
        showToast(QStringLiteral("请先阅读并同意协议"));
        return;
    }
    // begin() stands last so that invalid input never marks the button busy.
    if (!inputIsValid() || !QXBusyButton::begin(loginBtn)) return;
    qx::ui::Layer::setOpacity(loginBtn, 0.5);
    QXProgressHUD::showActivityPoint();
    // The callbacks hold the page weakly: a page released during the request is neither kept alive
    // nor touched.
    std::weak_ptr<QXAccountPageController> weak = weakPage();
    // Shared by both callbacks and outliving this function. After a success, completion must have
    // run before ended, which reads the flag to decide whether to free the button.
    auto succeeded = std::make_shared<bool>(false);
    auto completion = [weak, succeeded](const qx::Value&, bool) {
        auto page = weak.lock();
        if (!page) return;
        *succeeded = true;
        // The account is stored: the login window goes and the first sync begins.
        if (QWidget* window = page->hostWindow()) window->close();
        if (auto delegate = qx::ui::Application::delegate())
            delegate->enterSyncDataWindowController();
    };
    // This is the path that makes the page usable again after a failure; without it the button
    // would stay busy.
    auto ended = [weak, succeeded] {
        auto page = std::static_pointer_cast<QXLoginViewController>(weak.lock());
        // After a success the window is closed: the button stays disabled (one first sync).
        if (!page || *succeeded) return;
        // The busy state must end first, because controlTextDidChange() returns early while the
        // button is busy. The second call then restores enabled state and opacity from the fields
        // as they are now.
        QXBusyButton::end(page->loginBtn);
        page->controlTextDidChange();
    };
    std::string account = user_nameTF->text().toStdString();
    // The mode at the moment of pressing picks the request; both requests share the same
    // callbacks.
    if (isPasswordMode())
        QXLoginRequestModel::loadLoginPassword(passwordTF->text().toStdString(), account, "off",
                                               completion, ended);
    else
        QXLoginRequestModel::loadLoginCode(codeTF->text().toStdString(), account, "off", completion,
                                           ended);
}

void QXLoginViewController::agreementBtnEvent(int tag) {
    if (tag == kUserAgreementTag)
        openWebPage("/ios_yonghuxieyi.html");
    else if (tag == kPrivacyPolicyTag)
        openWebPage("/ios_yinsizhengce.html");
}

void QXLoginViewController::contactUsEvent() {
    openWebPage("");
}

// Sign-up and password reset open as pages of their own; accountWasSet() takes over the account
// they hand back.
void QXLoginViewController::registerEvent() {
    presentPage(std::make_shared<QXRegisterViewController>());
}

void QXLoginViewController::forgetPasswordBtnEvent() {
    presentPage(std::make_shared<QXPasswordViewController>());
}

// The window is only hidden, not destroyed, so what was typed is still there if it is shown again.
void QXLoginViewController::closeLoginWindowEvent() {
    if (QWidget* window = hostWindow()) window->hide();
}
