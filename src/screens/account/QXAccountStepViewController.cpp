/*
 * Runs a two-step form in which both steps are built at once and swapped by hiding one and showing
 * the other. The button handlers check the input, mark their button busy and hand the request to
 * the subclass. Step 1's reply passes through showStepTwo, which stores the sessionId that
 * sureBtnEvent later sends with the password. Success there, or cancelling, leads back to
 * nextController.
 */
#include "screens/account/QXAccountStepViewController.h"

#include "model/ui/QXColorUI.h"
#include "platform/foundation/NumberText.h"
#include "platform/ui/Layer.h"
#include "screens/account/QXAccountPageViews.h"
#include "sync/QXServerReply.h"
#include "widgets/CountDownButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace qx::accountviews;

QXAccountStepViewController::QXAccountStepViewController(std::string nibName)
    : QXAccountPageController(std::move(nibName)) {}

QWidget* QXAccountStepViewController::loadView() {
    auto* view = new QWidget;
    view->resize(kPageWidth, kPageHeight);

    // The title comes from a virtual method, which is why it is asked for here and not in the
    // constructor, where the subclass's version could not be reached yet.
    titleLab = makeTitle(view, firstStepTitle());
    titleLab->setGeometry(kMargin, 56, kFieldWidth, 40);

    firstView = new QWidget(view);
    firstView->setObjectName("firstView");
    firstView->setGeometry(0, 120, kPageWidth, 240);
    phoneTF = makeField(firstView, QStringLiteral("请输入手机号/邮箱"));
    phoneTF->setObjectName("phoneTF");
    phoneTF->setGeometry(kMargin, 10, kFieldWidth, kFieldHeight);
    codeTF = makeField(firstView, QStringLiteral("请输入验证码"));
    codeTF->setObjectName("codeTF");
    // The field is 300 - 100 - 10 = 190 wide and spans x 50 to 240; the code button starts at 50 +
    // 300 - 100 = 250, leaving a gap of 10.
    codeTF->setGeometry(kMargin, 70, kFieldWidth - kCodeButtonWidth - 10, kFieldHeight);
    codeBtn = makeCodeButton(firstView);
    codeBtn->setGeometry(kMargin + kFieldWidth - kCodeButtonWidth, 70, kCodeButtonWidth,
                         kFieldHeight);
    QObject::connect(codeBtn.data(), &QPushButton::clicked, [this] { requestPageCode(); });
    nextBtn = makeMainButton(firstView, QStringLiteral("下一步"));
    nextBtn->setObjectName("nextBtn");
    nextBtn->setGeometry(kMargin, 140, kFieldWidth, kButtonHeight);
    QObject::connect(nextBtn.data(), &QPushButton::clicked, [this] { nextBtnEvent(); });

    passwordView = new QWidget(view);
    passwordView->setObjectName("passwordView");
    passwordView->setGeometry(0, 120, kPageWidth, 240);
    passwordTF = makeField(passwordView, QStringLiteral("请输入6至20位密码"), true);
    passwordTF->setObjectName("passwordTF");
    passwordTF->setGeometry(kMargin, 10, kFieldWidth, kFieldHeight);
    sureBtn = makeMainButton(passwordView, QStringLiteral("确定"));
    sureBtn->setObjectName("sureBtn");
    sureBtn->setGeometry(kMargin, 80, kFieldWidth, kButtonHeight);
    QObject::connect(sureBtn.data(), &QPushButton::clicked, [this] { sureBtnEvent(); });
    // passwordView covers the same rectangle as firstView, and its hidden flag is what isStepTwo
    // reads, so it must start hidden explicitly.
    passwordView->setHidden(true);

    auto* cancel = makeLinkButton(view, QStringLiteral("返回登录"), kThemeColor, "left");
    cancel->setObjectName("cancelBtn");
    cancel->setGeometry(kMargin, kPageHeight - 56, 100, 24);
    QObject::connect(cancel, &QPushButton::clicked, [this] { cancelBtnEvent(); });

    // Called last, so the subclass finds nextBtn already placed and can move it. The code field
    // ends at y 110 and nextBtn starts at 140, so controls from 126 on have 14 pixels before they
    // reach the button.
    addExtraControls(view, firstView, 126);
    return view;
}

void QXAccountStepViewController::viewDidLoad() {
    // Return presses the step's button, as in any form.
    setReturnAction([this] {
        // This path does not go through a click, so a disabled button has to be respected here.
        // Otherwise Return during a running request would still stop the count-down and could
        // raise alerts.
        if (isStepTwo()) {
            if (sureBtn->isEnabled()) sureBtnEvent();
        } else if (nextBtn->isEnabled()) {
            nextBtnEvent();
        }
    });
    qx::ui::Layer::setBackgroundColor(view(), QXColorUI::hexStringToColor("#FFFFFF"));
    qx::ui::Layer::setCornerRadius(view(), 5.0);
}

bool QXAccountStepViewController::isStepTwo() const {
    // isHidden() reports the view's own flag, whereas isVisible() would also be false while the
    // window is not shown. The null test covers a call before loadView.
    return passwordView && !passwordView->isHidden();
}

void QXAccountStepViewController::requestPageCode() {
    codeTF->setFocus();
    if (!isValidAccount(phoneTF->text())) {
        showAlert(QStringLiteral("请输入正确的手机号或邮箱"));
        return;
    }
    requestCode(codeBtn, phoneTF->text());
}

void QXAccountStepViewController::nextBtnEvent() {
    // The count-down ends first, whatever the checks then say.
    stopCountDown(codeBtn);
    // The checks run in the order account, code, subclass check, and the first to fail ends the
    // step. The button is made busy after them, so refused input does not leave it disabled.
    if (!isValidAccount(phoneTF->text())) {
        showAlert(QStringLiteral("请输入正确的手机号或邮箱"));
        return;
    }
    if (!isValidCode(codeTF->text())) {
        showAlert(QStringLiteral("验证码错误"));
        return;
    }
    if (!checkFirstStep()) return;
    if (!QXBusyButton::begin(nextBtn)) return;
    std::weak_ptr<QXAccountPageController> weak = weakPage();
    // weakPage() yields the base type; the cast is valid because the handle was taken from this
    // object. The result is null once the page is gone.
    auto page = [weak] {
        return std::static_pointer_cast<QXAccountStepViewController>(weak.lock());
    };
    sendVerification(
        codeTF->text().toStdString(), phoneTF->text().toStdString(),
        [page](const qx::Value& reply, bool) {
            if (auto self = page()) self->showStepTwo(reply);
        },
        [page] {
            if (auto self = page()) QXBusyButton::end(self->nextBtn);
        });
}

std::string QXAccountStepViewController::sessionOfReply(const qx::Value& reply) {
    const qx::Value& session = reply["session_id"];
    if (const std::string* text = session.string()) return *text;
    // A Boolean can also be held as a Number, and the test keeps it from passing as a session. A
    // numeric 123 becomes "123".
    if (const qx::Number* number = session.number(); number && !number->isBoolean())
        return qx::numtext::formatInteger(number->int64Value());
    return {};
}

bool QXAccountStepViewController::showStepTwo(const qx::Value& reply) {
    std::string session = sessionOfReply(reply);
    if (session.empty()) {
        // Step 2 cannot go on without a session: the page stays, and says why.
        const std::string message = QXServerReply::msg(reply);
        showToast(QString::fromStdString(message.empty() ? QXServerReply::kInvalidReplyMessage
                                                         : message));
        return false;
    }
    sessionId = std::move(session);
    passwordView->setHidden(false);
    firstView->setHidden(true);
    titleLab->setText(QStringLiteral("第2步：设置密码"));
    // Focus is set last, since hiding firstView can pass the focus on from the control in it that
    // held it.
    passwordTF->setFocus();
    return true;
}

void QXAccountStepViewController::sureBtnEvent() {
    if (!isValidPassword(passwordTF->text())) {
        showAlert(QStringLiteral("请输入6至20位密码"));
        return;
    }
    if (!QXBusyButton::begin(sureBtn)) return;
    std::weak_ptr<QXAccountPageController> weak = weakPage();
    auto page = [weak] {
        return std::static_pointer_cast<QXAccountStepViewController>(weak.lock());
    };
    sendPassword(
        passwordTF->text().toStdString(), sessionId,
        [page](const qx::Value&, bool) {
            // This strong pointer keeps the page alive to the end of the block, although
            // returnToNextController lets the window drop it.
            auto self = page();
            if (!self) return;
            // The sign-in page comes back with the account just used, and says it worked.
            const QString account = self->phoneTF->text();
            const QString done = self->doneMessage();
            auto signIn = self->nextController;
            self->returnToNextController();
            if (signIn) signIn->accountWasSet(account);
            showToast(done);
        },
        [page] {
            if (auto self = page()) QXBusyButton::end(self->sureBtn);
        });
}

void QXAccountStepViewController::cancelBtnEvent() {
    stopCountDown(codeBtn);
    returnToNextController();
}
