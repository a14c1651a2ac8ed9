/*
 * Fills in the sign-up variant of the two-step account page: its texts, the agreement row, the
 * check before the first step, and the two requests. The base class calls these overrides. The
 * code and account go out first, then the password together with a session string.
 */
#include "screens/account/QXRegisterViewController.h"

#include "screens/account/QXAccountPageViews.h"

#include <QCheckBox>
#include <QPushButton>

using namespace qx::accountviews;

QXRegisterViewController::QXRegisterViewController()
    : QXAccountStepViewController("QXRegisterViewController") {}

QString QXRegisterViewController::doneMessage() const {
    return QStringLiteral("注册成功，请登录");
}

QString QXRegisterViewController::firstStepTitle() const {
    return QStringLiteral("第1步：验证账号");
}

// The agreement goes on the first step's view, the contact link on the whole page. The link starts
// at kMargin + 110, exactly where the 110 wide tick box ends.
void QXRegisterViewController::addExtraControls(QWidget* view, QWidget* firstView, int y) {
    agreeBtn = makeAgreeBox(firstView);
    agreeBtn->setGeometry(kMargin, y, 110, 24);
    auto* course = makeLinkButton(firstView, QStringLiteral("《用户协议》"), kThemeColor, "left");
    course->setObjectName("courseBtn");
    course->setGeometry(kMargin + 110, y, 90, 24);
    QObject::connect(course, &QPushButton::clicked, [this] { courseBtnEvent(true); });
    // With y = 200 the agreement row covers 200 to 224 and the button moves to 244.
    nextBtn->move(nextBtn->x(), y + 44); // below the agreement

    auto* contact = makeLinkButton(view, QStringLiteral("联系我们"), "#999999", "right");
    contact->setObjectName("contactUsBtn");
    contact->setGeometry(kMargin + kFieldWidth - 100, kPageHeight - 56, 100, 24);
    QObject::connect(contact, &QPushButton::clicked, [this] { contactUsBtnEvent(); });
}

bool QXRegisterViewController::checkFirstStep() {
    // agreeBtn is a QPointer, so a box not yet made or already destroyed counts as not agreed, and
    // the alert is shown.
    if (agreeBtn && agreeBtn->isChecked()) return true;
    showAlert(QStringLiteral("请先同意用户协议"));
    return false;
}

void QXRegisterViewController::courseBtnEvent(bool on) {
    if (on) openWebPage("/ios_yonghuxieyi.html");
}

void QXRegisterViewController::contactUsBtnEvent() {
    openWebPage("");
}

void QXRegisterViewController::sendVerification(const std::string& code, const std::string& account,
                                                Completion completion, Ended ended) {
    QXLoginRequestModel::loadRegSignup(account, code, std::move(completion), std::move(ended));
}

void QXRegisterViewController::sendPassword(const std::string& password, const std::string& session,
                                            Completion completion, Ended ended) {
    QXLoginRequestModel::loadRegSignupPassword(password, session, std::move(completion),
                                               std::move(ended));
}
